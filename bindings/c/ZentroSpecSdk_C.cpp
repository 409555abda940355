// The C interface: opaque handle cells over SpecSDK and SpecCallbackSDK,
// caller-owned buffers, and the C-level log entry points. Every entry point
// catches what the C++ layer may throw (memory exhaustion, a failed mutex, an
// unusable random device) and turns it into its documented failure result
// with one ERR line, because an exception must never unwind into C or JNI
// frames.
#include "ZentroSpecSdk_C.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "ZentroSpecSdk.h"
#include "c_buffers.h"
#include "client/call_report.h"
#include "common/spec_log.h"

namespace zt = ::Velmora::Zentro;

// The C constants are checked against the one list of codes, so a constant
// that drifts from the documented value does not compile.
#define ZT_STATUS(code, cpp_name, c_name, java_name, text, meaning, action) \
  static_assert(c_name == (code), #c_name " differs from the list");
#include "common/status_codes.inc"
#undef ZT_STATUS

// A handle is a heap cell holding one pointer to the object, so the JNI
// layer can keep it as a Java long and the object's address stays private.
struct SpecSDKCell {
  zt::SpecSDK* sdk;
};

struct SpecCallbackSDKCell {
  zt::SpecCallbackSDK* callback;
};

namespace Velmora {
namespace Zentro {

char* CopyToCBuffer(const std::string& text) {
  // The value-initialised array is all NUL; copy only up to the first NUL of
  // |text|, which is where a C reader stops anyway.
  char* buffer = new char[text.size() + 1]();
  std::memcpy(buffer, text.data(), std::strlen(text.c_str()));
  return buffer;
}

std::string RedactToken(const char* token) {
  if (token == nullptr) return "(null)";
  // Only the length: the leading Base64 characters of a debug token decode
  // to the secret line's first bytes (its version and the signing key).
  return "(len=" + std::to_string(std::strlen(token)) + ")";
}

}  // namespace Zentro
}  // namespace Velmora

namespace {

// The status Invoke reports when the call could not be carried out at all
// (an exception inside the layers below: memory, a lock, the random device).
// Not a network failure, so not kSpecErrNoResponse, whose advice (retry with
// back-off) would mislead.
constexpr int32_t kInvokeFailedStatus = zt::kSpecErrOutOfResources;

void LogBoundaryFailure(const char* api, const char* what) noexcept {
  try {
    ZT_LOG(zt::LOG_ERR, "C interface %s failed: %s", api, what);
  } catch (...) {
    // Nothing more can be reported.
  }
}

bool IsSignatureName(const std::string& name) {
  for (const char* signed_name : {"zt-timestamp", "zt-nonce", "zt-secret-ver", "zt-signature"}) {
    if (strcasecmp(name.c_str(), signed_name) == 0) return true;
  }
  return false;
}

// Later items replace earlier ones of the same name, except for the names
// the signature stands on: a repeat of one of those is kept beside the first,
// under the name with its first letter in the other case, so the core
// refuses the request as it refuses a repeat in mixed case from C++ or Java
// (where a map cannot hold the same name twice). When that spelling is taken
// already, the name is there twice anyway.
void AddCallbackHeader(const SpecHeaderItem& item, std::map<std::string, std::string>* map) {
  if (map->emplace(item.key, item.value).second) return;
  if (!IsSignatureName(item.key)) {
    (*map)[item.key] = item.value;
    return;
  }
  std::string other = item.key;
  const unsigned char first = static_cast<unsigned char>(other[0]);
  other[0] = static_cast<char>(std::islower(first) ? std::toupper(first) : std::tolower(first));
  map->emplace(other, item.value);
}

// Runs |body| and returns its result, or |on_failure| after logging when it
// throws.
template <typename R, typename F>
R Guarded(const char* api, R on_failure, F&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    LogBoundaryFailure(api, e.what());
  } catch (...) {
    LogBoundaryFailure(api, "unknown exception");
  }
  return on_failure;
}

template <typename F>
void GuardedVoid(const char* api, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    LogBoundaryFailure(api, e.what());
  } catch (...) {
    LogBoundaryFailure(api, "unknown exception");
  }
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

SpecSDKHandle NewSdkHandle(const char* api, const char* corpid,
                           uint32_t agentid, const char* ability_id,
                           const char* job_info) {
  return Guarded<SpecSDKHandle>(api, nullptr, [&]() -> SpecSDKHandle {
    SpecSDKCell* cell = new SpecSDKCell{nullptr};
    try {
      cell->sdk = new zt::SpecSDK(OrEmpty(corpid), agentid,
                                  OrEmpty(ability_id), OrEmpty(job_info));
    } catch (...) {
      delete cell;
      throw;
    }
    return cell;
  });
}

// True for an errno that names why a system call failed. A non-blocking
// connect leaves EINPROGRESS behind even when it is refused later (the
// refusal is read with getsockopt, not through errno), and EAGAIN and EINTR
// only mean "again": shown, they would send the reader the wrong way.
bool IsFailureErrno(int err) {
  return err != 0 && err != EINPROGRESS && err != EAGAIN &&
         err != EWOULDBLOCK && err != EINTR;
}

// The line each finished call of the C interface logs: its cost, and for a
// failure the status and, when a system call of the call failed, |err|.
void LogInvokeOutcome(const std::string& req_id, const std::string& name, int32_t status,
                      int cost, int err) {
  if (status == 0) {
    ZT_LOG_ID(req_id, zt::LOG_INFO, "Invoke api %s ret %d cost %d ms", name.c_str(), status,
              cost);
  } else if (status == zt::kSpecErrNoResponse && IsFailureErrno(err)) {
    // Only a call that failed on the network ends in a failed system call;
    // every other status is a verdict on data, where errno means nothing.
    char text[256];
    const char* message = strerror_r(err, text, sizeof(text));
    ZT_LOG_ID(req_id, zt::LOG_ERR,
              "Invoke error, api %s ret = %d (%s), cost %d ms system errno = %d, "
              "errmsg = %s",
              name.c_str(), status, zt::SpecStatusText(status), cost, err, message);
  } else {
    ZT_LOG_ID(req_id, zt::LOG_ERR, "Invoke error, api %s ret = %d (%s), cost %d ms",
              name.c_str(), status, zt::SpecStatusText(status), cost);
  }
}

zt::LogLevel LevelOf(char level, bool* known) {
  *known = true;
  switch (level) {
    case 'E':
      return zt::LOG_ERR;
    case 'I':
      return zt::LOG_INFO;
    case 'D':
      return zt::LOG_DBG;
    default:
      *known = false;
      return zt::LOG_ERR;
  }
}

}  // namespace

extern "C" {

SpecSDKHandle SpecSdk1(const char* corpid, uint32_t agentid) {
  return NewSdkHandle("SpecSdk1", corpid, agentid, "", "");
}

SpecSDKHandle SpecSdk2(const char* corpid, uint32_t agentid,
                       const char* ability_id) {
  return NewSdkHandle("SpecSdk2", corpid, agentid, ability_id, "");
}

SpecSDKHandle SpecSdk3(const char* corpid, uint32_t agentid,
                       const char* ability_id, const char* job_info) {
  return NewSdkHandle("SpecSdk3", corpid, agentid, ability_id, job_info);
}

SpecSDKHandle SpecSdk4(SpecCallbackSDKHandle callback) {
  return Guarded<SpecSDKHandle>("SpecSdk4", nullptr, [&]() -> SpecSDKHandle {
    SpecSDKCell* cell = new SpecSDKCell{nullptr};
    try {
      cell->sdk = new zt::SpecSDK(*callback->callback);
    } catch (...) {
      delete cell;
      throw;
    }
    return cell;
  });
}

int32_t Invoke(SpecSDKHandle handle, const char* api_name, const char* request,
               char** response) {
  return InvokeWithReport(handle, api_name, request, response, nullptr);
}

int32_t InvokeWithReport(SpecSDKHandle handle, const char* api_name, const char* request,
                         char** response, SpecCallReportC** report) {
  if (report != nullptr) *report = nullptr;
  return Guarded<int32_t>("Invoke", kInvokeFailedStatus, [&]() -> int32_t {
    zt::SpecSDK* sdk = handle->sdk;
    const std::string name(OrEmpty(api_name));
    // A monotonic clock, so a wall-clock step cannot produce a negative or
    // absurd cost in the log.
    auto start = std::chrono::steady_clock::now();
    std::string result;
    // Cleared first, so that what the line below shows is what this call's
    // system calls left, not what the caller's last failure did.
    errno = 0;
    std::unique_ptr<zt::SpecCallReport> made;
    if (report != nullptr) made = std::make_unique<zt::SpecCallReport>();
    int32_t status = sdk->Invoke(name, OrEmpty(request), &result, made.get());
    const int err = errno;
    int cost = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start)
            .count());
    LogInvokeOutcome(sdk->GetReqId(), name, status, cost, err);
    if (status == 0 && response != nullptr) *response = zt::CopyToCBuffer(result);
    if (report != nullptr) {
      // The record moves out of its C++ wrapper to the caller.
      *report = new SpecCallReportC(*zt::CallReportAccess::Rep(*made));
    }
    return status;
  });
}

int32_t InvokeAsync(SpecSDKHandle handle, const char* api_name, const char* request,
                    SpecInvokeDone done, void* context) {
  return Guarded<int32_t>("InvokeAsync", kInvokeFailedStatus, [&]() -> int32_t {
    zt::SpecSDK* sdk = handle->sdk;
    std::string name(OrEmpty(api_name));
    return sdk->InvokeAsync(
        name, OrEmpty(request),
        [done, context, name, req_id = sdk->GetReqId()](const zt::SpecResult& result) {
          // errno on a worker says nothing certain about this call's
          // system calls, so the line names none.
          LogInvokeOutcome(req_id, name, result.status(),
                           static_cast<int>(result.report().total_us() / 1000), 0);
          if (done == nullptr) return;
          done(result.status(), result.response().c_str(), result.response().size(),
               zt::CallReportAccess::Rep(result.report()), context);
        });
  });
}

int32_t SpecAsyncShutdown(uint32_t timeout_ms) {
  return Guarded<int32_t>("SpecAsyncShutdown", kInvokeFailedStatus,
                          [&]() -> int32_t { return zt::SpecAsyncShutdown(timeout_ms); });
}

int64_t SpecCallReportGet(const SpecCallReportC* report, int field) {
  if (report == nullptr) return -1;
  switch (field) {
    case SPEC_REPORT_STATUS: return report->status;
    case SPEC_REPORT_HTTP_STATUS: return report->http_status;
    case SPEC_REPORT_ATTEMPTS: return report->attempts;
    case SPEC_REPORT_REUSED: return report->reused ? 1 : 0;
    case SPEC_REPORT_BYTES_SENT: return static_cast<int64_t>(report->bytes_sent);
    case SPEC_REPORT_BYTES_RECEIVED: return static_cast<int64_t>(report->bytes_received);
    case SPEC_REPORT_RESOLVE_US: return report->resolve_us;
    case SPEC_REPORT_CONNECT_US: return report->connect_us;
    case SPEC_REPORT_TLS_US: return report->tls_us;
    case SPEC_REPORT_FIRST_BYTE_US: return report->first_byte_us;
    case SPEC_REPORT_TOTAL_US: return report->total_us;
    default: return -1;
  }
}

const char* SpecCallReportReqId(const SpecCallReportC* report) {
  return report != nullptr ? report->req_id.c_str() : "";
}

const char* SpecCallReportApiName(const SpecCallReportC* report) {
  return report != nullptr ? report->api_name.c_str() : "";
}

void SpecCallReportFree(SpecCallReportC* report) { delete report; }



const char* GetReqId(SpecSDKHandle handle) {
  return handle->sdk->GetReqId().c_str();
}

void DeleteSpecSDK(SpecSDKHandle handle) {
  if (handle == nullptr) return;
  delete handle->sdk;
  delete handle;
}

SpecCallbackSDKHandle SpecCallbackSDK(const char* method,
                                      const SpecHeaderArray* headers,
                                      const char* body) {
  return Guarded<SpecCallbackSDKHandle>(
      "SpecCallbackSDK", nullptr, [&]() -> SpecCallbackSDKHandle {
        std::map<std::string, std::string> map;
        if (headers != nullptr && headers->items != nullptr) {
          for (int32_t i = 0; i < headers->count; ++i) {
            AddCallbackHeader(headers->items[i], &map);
          }
        }
        SpecCallbackSDKCell* cell = new SpecCallbackSDKCell{nullptr};
        try {
          cell->callback =
              new zt::SpecCallbackSDK(OrEmpty(method), map, OrEmpty(body));
        } catch (...) {
          delete cell;
          throw;
        }
        return cell;
      });
}

bool IsOk(SpecCallbackSDKHandle handle) { return handle->callback->IsOk(); }

int32_t GetStatus(SpecCallbackSDKHandle handle) {
  return handle->callback->GetStatus();
}

const char* GetCorpId(SpecCallbackSDKHandle handle) {
  return handle->callback->GetCorpId().c_str();
}

uint32_t GetAgentId(SpecCallbackSDKHandle handle) {
  return handle->callback->GetAgentId();
}

uint32_t GetCallType(SpecCallbackSDKHandle handle) {
  return handle->callback->GetCallType();
}

const char* GetData(SpecCallbackSDKHandle handle) {
  return handle->callback->GetData().c_str();
}

bool GetIsAsync(SpecCallbackSDKHandle handle) {
  return handle->callback->GetIsAsync();
}

const char* GetJobInfo(SpecCallbackSDKHandle handle) {
  return handle->callback->GetJobInfo().c_str();
}

const char* GetAbilityId(SpecCallbackSDKHandle handle) {
  return handle->callback->GetAbilityId().c_str();
}

const char* GetNotifyId(SpecCallbackSDKHandle handle) {
  return handle->callback->GetNotifyId().c_str();
}

void DeleteSpecCallbackSDK(SpecCallbackSDKHandle handle) {
  if (handle == nullptr) return;
  delete handle->callback;
  delete handle;
}

void BuildResponseHeaderBody(SpecCallbackSDKHandle handle, const char* response,
                             SpecHeaderArray* headers, char** body) {
  GuardedVoid("BuildResponseHeaderBody", [&]() {
    std::map<std::string, std::string> map;
    std::string text;
    handle->callback->BuildResponseHeaderBody(OrEmpty(response), &map, &text);

    // Build everything first, so a failed allocation leaves the caller's
    // record and body pointer as they were. A null destination drops that
    // part of the reply.
    SpecHeaderItem* items = nullptr;
    char* buffer = nullptr;
    try {
      if (headers != nullptr) {
        items = new SpecHeaderItem[map.size()];
        size_t i = 0;
        for (const auto& entry : map) {
          items[i].key = entry.first;
          items[i].value = entry.second;
          ++i;
        }
      }
      if (body != nullptr) buffer = zt::CopyToCBuffer(text);
    } catch (...) {
      delete[] items;
      throw;
    }
    if (headers != nullptr) {
      delete[] headers->items;
      headers->items = items;
      headers->count = static_cast<int32_t>(map.size());
    }
    if (body != nullptr) {
      delete[] *body;
      *body = buffer;
    }
  });
}

bool SpecOpenDebugModeNative(const char* debug_token, const char* access_token) {
  return Guarded<bool>("SpecOpenDebugModeNative", false, [&]() -> bool {
    // The debug token is a whole secret line in Base64 and the access token
    // opens the debug route: the log shows neither.
    ZT_LOG(zt::LOG_INFO, "open debug mode C, debug_token: %s, access_token: %s",
           zt::RedactToken(debug_token).c_str(),
           zt::RedactToken(access_token).c_str());
    return zt::SpecOpenDebugMode(OrEmpty(debug_token), OrEmpty(access_token));
  });
}

void SpecLogC(char level, const char* file, int32_t line, const char* message) {
  SpecLogCWithReqId("", level, file, line, message);
}

void SpecLogCWithReqId(const char* req_id, char level, const char* file,
                       int32_t line, const char* message) {
  GuardedVoid("SpecLogCWithReqId", [&]() {
    bool known = false;
    zt::LogLevel log_level = LevelOf(level, &known);
    if (!known) {
      ZT_LOG(zt::LOG_ERR, "undefined log level: %d",
             static_cast<int>(static_cast<signed char>(level)));
      return;
    }
    if (message == nullptr) return;
    // The message is the caller's text, not a format: a '%' in it must not
    // make the logger read arguments that were never passed.
    zt::SpecLog(OrEmpty(req_id), log_level, OrEmpty(file), line, "%s",
                message);
  });
}

char* GenerateNotifyId(void) {
  return Guarded<char*>("GenerateNotifyId", nullptr, []() -> char* {
    std::string id = zt::GenerateNotifyId();
    ZT_LOG(zt::LOG_INFO, "generate notify id: %s", id.c_str());
    return zt::CopyToCBuffer(id);
  });
}

int32_t SpecRememberOnceC(const char* key, uint32_t ttl_seconds) {
  // Nothing is remembered when the call cannot be carried out, which is what
  // an unreachable store means to the caller too.
  return Guarded<int32_t>("SpecRememberOnceC", zt::kSpecErrReplayStoreUnreachable,
                          [&]() { return zt::SpecRememberOnce(OrEmpty(key), ttl_seconds); });
}

const char* SpecStatusTextC(int32_t code) { return zt::SpecStatusText(code); }

const char* SpecVersionC(void) { return ZENTRO_SPEC_SDK_VERSION; }

void SpecFreeBuffer(char* buffer) { delete[] buffer; }

SpecHeaderArray* SpecHeaderArrayNew(int32_t count) {
  return Guarded<SpecHeaderArray*>(
      "SpecHeaderArrayNew", nullptr, [&]() -> SpecHeaderArray* {
        SpecHeaderArray* array = new SpecHeaderArray{nullptr, 0};
        if (count > 0) {
          try {
            array->items = new SpecHeaderItem[static_cast<size_t>(count)];
          } catch (...) {
            delete array;
            throw;
          }
          array->count = count;
        }
        return array;
      });
}

int32_t SpecHeaderArraySet(SpecHeaderArray* array, int32_t index,
                           const char* key, const char* value) {
  if (array == nullptr || array->items == nullptr || key == nullptr ||
      value == nullptr || index < 0 || index >= array->count) {
    return -1;
  }
  return Guarded<int32_t>("SpecHeaderArraySet", -1, [&]() -> int32_t {
    // Assign through temporaries so a failed allocation leaves the item
    // unchanged rather than half set.
    std::string new_key(key);
    std::string new_value(value);
    array->items[index].key.swap(new_key);
    array->items[index].value.swap(new_value);
    return 0;
  });
}

int32_t SpecHeaderArrayAppend(SpecHeaderArray* array, const char* key,
                              const char* value) {
  if (array == nullptr || key == nullptr || value == nullptr ||
      array->count < 0 || array->count == INT32_MAX) {
    return -1;
  }
  return Guarded<int32_t>("SpecHeaderArrayAppend", -1, [&]() -> int32_t {
    // A new item array, one longer; the old one is released only once the
    // new one is complete, so a failed allocation changes nothing. Headers
    // are few, so copying on each append costs nothing that matters.
    const int32_t count = SpecHeaderArrayCount(array);
    SpecHeaderItem* items = new SpecHeaderItem[static_cast<size_t>(count) + 1];
    try {
      for (int32_t i = 0; i < count; ++i) {
        items[i].key = array->items[i].key;
        items[i].value = array->items[i].value;
      }
      items[count].key = key;
      items[count].value = value;
    } catch (...) {
      delete[] items;
      throw;
    }
    delete[] array->items;
    array->items = items;
    array->count = count + 1;
    return 0;
  });
}

int32_t SpecHeaderArrayCount(const SpecHeaderArray* array) {
  return array != nullptr && array->items != nullptr ? array->count : 0;
}

const char* SpecHeaderArrayKey(const SpecHeaderArray* array, int32_t index) {
  if (array == nullptr || array->items == nullptr || index < 0 ||
      index >= array->count) {
    return nullptr;
  }
  return array->items[index].key.c_str();
}

const char* SpecHeaderArrayValue(const SpecHeaderArray* array, int32_t index) {
  if (array == nullptr || array->items == nullptr || index < 0 ||
      index >= array->count) {
    return nullptr;
  }
  return array->items[index].value.c_str();
}

void SpecHeaderArrayFree(SpecHeaderArray* array) {
  if (array == nullptr) return;
  delete[] array->items;
  delete array;
}

}  // extern "C"
