// The C face of the process-wide options: an opaque record that collects
// the settings, and one call that puts them in force.
#include <exception>
#include <new>
#include <string>

#include "ZentroSpecSdk.h"
#include "ZentroSpecSdk_C.h"
#include "spec_log.h"

namespace zt = ::Velmora::Zentro;

struct SpecOptionsC {
  zt::SpecOptions options;
  // Set when a setter could not store its text (memory exhausted): applying
  // such a record would quietly drop a setting, so it is refused instead.
  bool incomplete = false;
};

namespace {

void SetText(SpecOptionsC* record, const char* text, std::string zt::SpecOptions::*field) {
  if (record == nullptr) return;
  try {
    record->options.*field = text != nullptr ? text : "";
  } catch (const std::exception&) {
    record->incomplete = true;
  }
}

}  // namespace

extern "C" {

SpecOptionsC* SpecOptionsCreate(void) { return new (std::nothrow) SpecOptionsC(); }

void SpecOptionsDestroy(SpecOptionsC* options) { delete options; }

void SpecOptionsSetVerifyServerCertificate(SpecOptionsC* options, int on) {
  if (options != nullptr) options->options.verify_server_certificate = on != 0;
}

void SpecOptionsSetCaFile(SpecOptionsC* options, const char* path) {
  SetText(options, path, &zt::SpecOptions::ca_file);
}

void SpecOptionsSetCaDir(SpecOptionsC* options, const char* path) {
  SetText(options, path, &zt::SpecOptions::ca_dir);
}

void SpecOptionsSetConnectTimeoutMs(SpecOptionsC* options, uint32_t ms) {
  if (options != nullptr) options->options.connect_timeout_ms = ms;
}

void SpecOptionsSetReadTimeoutMs(SpecOptionsC* options, uint32_t ms) {
  if (options != nullptr) options->options.read_timeout_ms = ms;
}

void SpecOptionsSetDeadlineMs(SpecOptionsC* options, uint32_t ms) {
  if (options != nullptr) options->options.deadline_ms = ms;
}

void SpecOptionsSetAnswerMaxAgeSeconds(SpecOptionsC* options, uint32_t seconds) {
  if (options != nullptr) options->options.answer_max_age_seconds = seconds;
}

void SpecOptionsSetCallbackMaxAgeSeconds(SpecOptionsC* options, uint32_t seconds) {
  if (options != nullptr) options->options.callback_max_age_seconds = seconds;
}

void SpecOptionsSetRejectReplayedCallbacks(SpecOptionsC* options, int on) {
  if (options != nullptr) options->options.reject_replayed_callbacks = on != 0;
}

void SpecOptionsSetReuseConnections(SpecOptionsC* options, int on) {
  if (options != nullptr) options->options.reuse_connections = on != 0;
}

void SpecOptionsSetLogMinLevel(SpecOptionsC* options, char level) {
  if (options == nullptr) return;
  switch (level) {
    case 'E':
      options->options.log_min_level = zt::LOG_ERR;
      break;
    case 'I':
      options->options.log_min_level = zt::LOG_INFO;
      break;
    case 'D':
      options->options.log_min_level = zt::LOG_DBG;
      break;
    default:
      // Kept as a level no line has, so that SpecApplyOptions refuses it.
      options->options.log_min_level = static_cast<zt::LogLevel>(0);
      break;
  }
}

void SpecOptionsSetLogSink(SpecOptionsC* options,
                           void (*sink)(const char* line, size_t length,
                                        void* context),
                           void* context) {
  if (options == nullptr) return;
  options->options.log_sink = sink;
  options->options.log_sink_context = context;
}

int32_t SpecApplyOptions(const SpecOptionsC* options) {
  if (options == nullptr || options->incomplete) return zt::kSpecErrInvalidOptions;
  try {
    return zt::SpecSetOptions(options->options);
  } catch (const std::exception& e) {
    // Only memory exhaustion gets here; the options in force stay as they were.
    try {
      ZT_LOG(zt::LOG_ERR, "C interface SpecApplyOptions failed: %s", e.what());
    } catch (...) {
    }
    return zt::kSpecErrInvalidOptions;
  }
}

}  // extern "C"
