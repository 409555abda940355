// The C face of the process-wide options: an opaque record that collects
// the settings, and the calls that put them in force. The setters are
// generated from the options table (spec_options.inc).
#include <exception>
#include <new>
#include <string>

#include "ZentroSpecSdk.h"
#include "ZentroSpecSdk_C.h"
#include "common/spec_log.h"

namespace zt = ::Velmora::Zentro;

struct SpecOptionsC {
  zt::SpecOptions options;
  // Set when a setter could not store its text (memory exhausted): applying
  // such a record would quietly drop a setting, so it is refused instead.
  bool incomplete = false;
};

namespace {

using TextSetter = zt::SpecOptions& (zt::SpecOptions::*)(const std::string&);
using BoolSetter = zt::SpecOptions& (zt::SpecOptions::*)(bool);
using NumberSetter = zt::SpecOptions& (zt::SpecOptions::*)(uint32_t);
using LevelSetter = zt::SpecOptions& (zt::SpecOptions::*)(zt::LogLevel);

void Set(SpecOptionsC* record, TextSetter set, const char* text) {
  if (record == nullptr) return;
  try {
    (record->options.*set)(text != nullptr ? text : "");
  } catch (const std::exception&) {
    record->incomplete = true;
  }
}

void Set(SpecOptionsC* record, BoolSetter set, int on) {
  if (record != nullptr) (record->options.*set)(on != 0);
}

void Set(SpecOptionsC* record, NumberSetter set, uint32_t value) {
  if (record != nullptr) (record->options.*set)(value);
}

void Set(SpecOptionsC* record, LevelSetter set, char level) {
  if (record == nullptr) return;
  switch (level) {
    case 'E':
      (record->options.*set)(zt::LOG_ERR);
      break;
    case 'I':
      (record->options.*set)(zt::LOG_INFO);
      break;
    case 'D':
      (record->options.*set)(zt::LOG_DBG);
      break;
    default:
      // Kept as a level no line has, so that the record is refused.
      (record->options.*set)(static_cast<zt::LogLevel>(0));
      break;
  }
}

// Applies |record| with |apply| (replace everything, or only what was set).
int32_t Apply(const SpecOptionsC* record, int32_t (*apply)(const zt::SpecOptions&),
              const char* what) {
  if (record == nullptr || record->incomplete) return zt::kSpecErrInvalidOptions;
  try {
    return apply(record->options);
  } catch (const std::exception& e) {
    // Only memory exhaustion gets here; the options in force stay as they were.
    try {
      ZT_LOG(zt::LOG_ERR, "C interface %s failed: %s", what, e.what());
    } catch (...) {
    }
    return zt::kSpecErrInvalidOptions;
  }
}

}  // namespace

// The C parameter of each kind of option (see spec_options.inc).
#define ZT_OPTION_C_TEXT const char*
#define ZT_OPTION_C_BOOL int
#define ZT_OPTION_C_UINT32 uint32_t
#define ZT_OPTION_C_LEVEL char

extern "C" {

SpecOptionsC* SpecOptionsCreate(void) {
  try {
    return new SpecOptionsC();
  } catch (const std::exception&) {
    return nullptr;
  }
}

void SpecOptionsDestroy(SpecOptionsC* options) { delete options; }

#define ZT_OPTION(kind, name, c_name, ...)                                  \
  void SpecOptionsSet##c_name(SpecOptionsC* options, ZT_OPTION_C_##kind value) { \
    Set(options, &zt::SpecOptions::set_##name, value);                       \
  }
#define ZT_OPTION_FUNCTION(name, type, c_name, ...)                              \
  void SpecOptionsSet##c_name(SpecOptionsC* options, zt::type function, void* context) { \
    if (options != nullptr) options->options.set_##name(function, context);     \
  }
#include "common/spec_options.inc"
#undef ZT_OPTION
#undef ZT_OPTION_FUNCTION

int32_t SpecApplyOptions(const SpecOptionsC* options) {
  return Apply(options, zt::SpecSetOptions, "SpecApplyOptions");
}

int32_t SpecUpdateOptionsC(const SpecOptionsC* options) {
  return Apply(options, zt::SpecUpdateOptions, "SpecUpdateOptionsC");
}

}  // extern "C"
