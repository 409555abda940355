/// @file
/// The C++ interface of the Zentro spec SDK: client handles that invoke the
/// platform's server APIs, callback objects that verify and answer the
/// platform's callbacks, debug mode, notify ids and the line log.
///
/// Status codes: every operation that can fail returns a signed 32-bit status,
/// 0 for success and one of the negative codes below otherwise. Protocol
/// failures are never thrown; only the standard library's own exceptions
/// (memory exhaustion, an unusable random device, a mutex that cannot be
/// locked) can leave an operation.
///
/// Thread safety: handles and callback objects are read-only after
/// construction, so one object may serve several threads at once. Debug mode
/// may be opened at any time, also while other threads are invoking APIs.
#ifndef ZENTRO_SPEC_SDK_H_
#define ZENTRO_SPEC_SDK_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "zentro_export.h"
#include "zentro_version.h"

/// The outer namespace of the SDK.
namespace Velmora {
/// The SDK's C++ interface.
namespace Zentro {

/// Status codes. SpecStatusText() gives a short text for each; the README's
/// table of status codes says what each means and what a caller should do.
enum SpecStatus : int32_t {
  kSpecOk = 0,                  ///< success
  kSpecErrSecret = -10001,      ///< secret record incomplete, or body not packed
  kSpecErrNoResponse = -10002,  ///< no HTTP response (connect, TLS, timeout,
                                ///< the call's total deadline)
  kSpecErrHttpStatus = -10003,  ///< an HTTP status other than 200
  kSpecErrUnpack = -10004,      ///< a body could not be decrypted
  kSpecErrSignature = -10005,   ///< "zt-signature" missing or wrong
  kSpecErrUnknownApi = -10006,  ///< the API name is not in the route table
  kSpecErrSecretVer = -10008,   ///< "zt-secret-ver" missing or different
  kSpecErrNotJson = -10009,     ///< a decrypted callback is not a JSON object
  kSpecErrTimestamp = -10010,   ///< an answer or callback whose signed
                                ///< "zt-timestamp" is missing, not plain
                                ///< decimal, or outside the allowed age (only
                                ///< with a max age set, see SpecOptions)
  kSpecErrReplayed = -10011,    ///< a callback whose signature was already
                                ///< accepted (only with replay rejection on)
  kSpecErrInvalidOptions = -10012,  ///< SpecSetOptions refused the options;
                                    ///< nothing was changed
  kSpecErrAnswerTooLarge = -10013,  ///< the answer passed the library's size
                                    ///< cap (64 MiB unless built otherwise);
                                    ///< nothing past the cap was read
  kSpecErrReplayStoreUnreachable = -10014,  ///< the shared replay memory
                                            ///< did not answer in time (a
                                            ///< callback: nothing decrypted)

  // Codes of the Java classes (com.velmora.zentro), listed here so that one
  // table and SpecStatusText cover every code a program can meet.
  kSpecErrJavaNotInit = -910001,         ///< the Java object's handle is closed
  kSpecErrJavaMissingRequest = -910002,  ///< Invoke: request is null
  kSpecErrJavaMissingApiName = -910003,  ///< Invoke: API name is null
  kSpecErrJavaNoResponseField = -910004,  ///< no String field "response"
  kSpecErrJavaNullResponse = -910007,    ///< no answer text could be made
  kSpecErrJavaMissingMethod = -920001,   ///< callback: method is null
  kSpecErrJavaMissingHeaders = -920002,  ///< callback: header map is null
  kSpecErrJavaMissingBody = -920003,     ///< callback: body is null
};

/// SpecStatusText returns a short English text for |code| ("success" for 0),
/// or "unknown status code" for a code the library does not know. The text is
/// static: it lives for the whole process and must not be freed.
ZENTRO_EXPORT const char* SpecStatusText(int32_t code);

/// SpecVersion returns the version of the library that is running, e.g.
/// "1.4.0". It may differ from ZENTRO_SPEC_SDK_VERSION, the version of the
/// header the program was compiled against.
ZENTRO_EXPORT std::string SpecVersion();

///@{
/// The API gateway base URL ("https://" followed by the gateway host name) and
/// the path of the secret key file. Both are fixed when the library is built.
ZENTRO_EXPORT extern const char* const API_HOST;
ZENTRO_EXPORT extern const char* const SECRET_KEY_FILE_PATH;
///@}

/// Log levels of SpecLog.
enum LogLevel : int { LOG_ERR = 1, LOG_INFO = 2, LOG_DBG = 3 };

/// SpecLog writes one flushed line to standard output:
///   1,<pid,tid>,YYYY-MM-DD hh:mm:ss.mmm,LEVEL,req_id,file,line,message
/// |file| is the caller's source path (only its base name is printed; null
/// prints an empty name). Line feeds in the message become spaces, and every
/// other control character (bytes below 0x20 and 0x7F) of the message, the
/// request id and the file name is written as "\xHH", so one call is always
/// one line whatever the texts hold. The message is cut at 32767 bytes. A null
/// |format| writes nothing. The logger filters nothing: callers decide
/// whether a debug line is written.
ZENTRO_EXPORT void SpecLog(LogLevel level, const char* file, int line,
                           const char* format, ...)
    __attribute__((format(printf, 4, 5)));

/// As above, with |req_id| printed in the request id field (null prints an
/// empty field).
ZENTRO_EXPORT void SpecLog(const char* req_id, LogLevel level, const char* file,
                           int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// ---- Options ---------------------------------------------------------------
//
// One process-wide set of options that a program turns on deliberately. A
// default-constructed SpecOptions is the protocol's own behaviour, so a
// program that never calls SpecSetOptions behaves exactly as without them.

/// A log sink receives each finished line (|length| bytes, the same bytes that
/// would go to standard output, ending with its line feed; line[length] is a
/// NUL) instead of standard output, together with the |context| given with it.
/// It may be called from several threads at once and must not block for long.
/// Lines that the sink itself logs are dropped rather than fed back to it.
using SpecLogSink = void (*)(const char* line, size_t length, void* context);

/// The process-wide options (see SpecSetOptions). A default-constructed
/// record is the protocol's own behaviour.
struct SpecOptions {
  /// Verify the gateway's certificate chain and host name; a failure is
  /// kSpecErrNoResponse. Off: any certificate is accepted.
  bool verify_server_certificate = false;
  ///@{
  /// PEM bundle and hashed folder of trusted certificates for the check
  /// above; both empty means the system store.
  std::string ca_file;
  std::string ca_dir;
  ///@}
  ///@{
  /// Transport limits in milliseconds; 0 keeps the built-in value (300 s to
  /// connect, 30 s of silence while reading, the transport's own generous
  /// deadline for the whole call). The deadline bounds the whole call,
  /// however slowly the server sends.
  uint32_t connect_timeout_ms = 0;
  uint32_t read_timeout_ms = 0;
  uint32_t deadline_ms = 0;
  ///@}
  ///@{
  /// Largest distance in seconds, either way, between the local clock and the
  /// signed "zt-timestamp" of an answer or a callback. A message outside it,
  /// or whose timestamp is missing or not plain decimal, is refused with
  /// kSpecErrTimestamp (a callback is answered with "zt-status" "2"). The
  /// check comes after the signature and before decryption. 0: not checked.
  uint32_t answer_max_age_seconds = 0;
  uint32_t callback_max_age_seconds = 0;
  ///@}
  /// Refuse a callback whose signature was already accepted, with
  /// kSpecErrReplayed (reply "zt-status" "2"). Needs callback_max_age_seconds,
  /// which bounds how long a signature is remembered. At most 65536 signatures
  /// are remembered (about 4 MiB); past that the oldest are forgotten early
  /// (a replay of those would pass) and one WARN line says so when that
  /// starts.
  bool reject_replayed_callbacks = false;
  /// Keep idle connections to the same host, port and TLS settings open for
  /// later calls. Off: one connection per call.
  bool reuse_connections = false;
  /// Lines of a less severe level than this (LOG_DBG lines below LOG_INFO,
  /// for example) are not even formatted. LOG_DBG writes every line.
  LogLevel log_min_level = LOG_DBG;
  ///@{
  /// Where lines go instead of standard output; null: standard output.
  SpecLogSink log_sink = nullptr;
  void* log_sink_context = nullptr;
  ///@}
};

/// SpecSetOptions replaces the process's options with |options| and returns 0,
/// or refuses them with kSpecErrInvalidOptions and changes nothing: replay
/// rejection without a callback max age, a CA file or folder that cannot be
/// read (or a file without a PEM certificate), a log level other than LOG_ERR,
/// LOG_INFO or LOG_DBG, or a call from inside a log sink. Safe while other
/// threads use the library: each call and each callback reads the options once
/// at its start, as one snapshot, so none sees half an update. Once it returns,
/// a replaced log sink receives no further line.
ZENTRO_EXPORT int32_t SpecSetOptions(const SpecOptions& options);

/// A copy of the options in force.
ZENTRO_EXPORT SpecOptions SpecGetOptions();

/// SpecOpenDebugMode switches the process to debug mode: |debug_token| is the
/// Base64 form of a secret line ("ver,sign_key,aes_key,program_id") and
/// |access_token| is appended unescaped to the debug-transfer path. Returns true
/// when the decoded record is complete; from then on new handles use it and
/// every request takes the debug route. An empty |access_token| returns false
/// and changes nothing; otherwise the access token is replaced even when the
/// record is rejected. Debug mode is never switched off.
///
/// Safe to call while other threads use the library: the record and the token
/// are published as immutable snapshots, so a request reads either the old or
/// the new values, never a half-written one. A request reads the record once at
/// its start and uses that snapshot for signing, encryption and verification.
ZENTRO_EXPORT bool SpecOpenDebugMode(const std::string& debug_token,
                                     const std::string& access_token);

/// GenerateNotifyId returns a fresh 32-character lower-case hexadecimal id for
/// the caller's own request JSON. Throws only if the random device fails.
ZENTRO_EXPORT std::string GenerateNotifyId();

/// SpecRememberOnce remembers |key| for |ttl_seconds| and returns 0 the first
/// time the key comes within that time, kSpecErrReplayed when it is
/// remembered already, or kSpecErrReplayStoreUnreachable (nothing remembered)
/// when the replay memory shared by the program's replicas does not answer
/// in time. Check and insert are one step, across threads and, with a shared
/// replay memory, across replicas: of concurrent calls with one key exactly
/// one gets 0. Meant for events that the platform may deliver twice with
/// fresh signatures, which replay rejection cannot tell apart: key them on
/// the program's own ids. Keys live apart from callback signatures and are
/// the program's own (its program id is part of the stored key); any bytes
/// may form one. Without a shared store, keys are kept in this process, at
/// most 65536 at a time: past that, those closest to their end are forgotten
/// first and one WARN line says so. A |ttl_seconds| of 0 remembers nothing
/// and returns 0. Safe from any thread.
ZENTRO_EXPORT int32_t SpecRememberOnce(const std::string& key, uint32_t ttl_seconds);

class SpecSDKImpl;
class SpecCallbackSDKImpl;

/// SpecCallbackSDK verifies, decrypts and decodes one callback request of the
/// platform at construction, and builds the reply.
class ZENTRO_EXPORT SpecCallbackSDK {
 public:
  /// Decodes the request made of |method|, |headers| (exact, case-sensitive
  /// names) and |body|. The headers and body are read only during the
  /// constructor; the caller may destroy them afterwards. Construction never
  /// fails on bad input: the outcome is reported by IsOk().
  SpecCallbackSDK(const std::string& method,
                  const std::map<std::string, std::string>& headers,
                  const std::string& body);
  /// Releases the decoded fields. Client handles made from this callback
  /// keep working: they hold copies.
  ~SpecCallbackSDK();

  SpecCallbackSDK(const SpecCallbackSDK&) = delete;
  SpecCallbackSDK& operator=(const SpecCallbackSDK&) = delete;

  /// True when the callback was verified, decrypted and parsed.
  bool IsOk() const;

  /// Why the callback was rejected: 0 when IsOk() is true, else
  /// kSpecErrSecret, kSpecErrSecretVer, kSpecErrSignature, kSpecErrUnpack,
  /// kSpecErrNotJson (or, with the options that check them,
  /// kSpecErrTimestamp, kSpecErrReplayed or, with a replay memory shared by
  /// replicas, kSpecErrReplayStoreUnreachable). Fixed at construction.
  int32_t GetStatus() const;

  ///@{
  /// The callback's fields. Members the JSON lacks (or holds with another
  /// type) read as empty strings, 0 or false. On a rejected callback every
  /// accessor returns those empty values, except GetReqId(), which returns the
  /// request id of the callback, so calling them is always safe. The request
  /// id is taken from "zt-req-id" when that is a non-empty text of printable
  /// ASCII (0x20 to 0x7E); otherwise a fresh one is generated, because the
  /// header is not signed and the id travels into request headers and log
  /// lines. References live as long as this object.
  const std::string& GetCorpId() const;
  uint32_t GetAgentId() const;
  uint32_t GetCallType() const;
  const std::string& GetData() const;
  bool GetIsAsync() const;
  const std::string& GetJobInfo() const;
  const std::string& GetAbilityId() const;
  const std::string& GetNotifyId() const;
  const std::string& GetReqId() const;
  ///@}

  /// Builds the reply: for an accepted callback, |response| is encrypted into
  /// |*body| and the signed "zt-" headers are added to |*headers|; a rejected
  /// callback gets "zt-status" "1" (secret version mismatch) or "2" and an
  /// empty body. Entries already in |*headers| keep their values. A null
  /// |headers| or |body| drops that part of the reply. Returns 0.
  int BuildResponseHeaderBody(const std::string& response,
                              std::map<std::string, std::string>* headers,
                              std::string* body);

 private:
  friend class SpecSDK;
  SpecCallbackSDKImpl* impl_;
};

/// SpecSDK is a client handle for one identity. It binds to the secret record
/// at construction (the debug record when debug mode is on, else the record of
/// the secret key file, read once per process) and sends API requests.
class ZENTRO_EXPORT SpecSDK {
 public:
  /// A handle for an explicit identity. Construction never fails on a missing
  /// or invalid secret: Invoke reports it as kSpecErrSecret.
  SpecSDK(const std::string& corpid, uint32_t agentid,
          const std::string& ability_id, const std::string& job_info);

  /// A handle for the identity and request id of a decoded callback. The
  /// handle copies what it needs, so |callback| may be destroyed first. A
  /// handle made from a rejected callback (IsOk() false) never sends anything:
  /// its Invoke returns kSpecErrSecret.
  explicit SpecSDK(const SpecCallbackSDK& callback);
  /// Releases the handle. It must not be destroyed while another thread is
  /// inside its Invoke.
  ~SpecSDK();

  SpecSDK(const SpecSDK&) = delete;
  SpecSDK& operator=(const SpecSDK&) = delete;

  /// The handle's request id: empty for an identity handle (each request then
  /// gets a fresh random id), the callback's id for a callback handle.
  const std::string& GetReqId() const;

  /// Invoke sends |request| to the server API named |api_name| and, on
  /// success, replaces |*response| with the decrypted answer and returns 0. On
  /// any failure it returns a negative status (see SpecStatus) and leaves
  /// |*response| untouched. With a null |response| the call is made and
  /// checked all the same, and the answer is dropped. Safe to call from several
  /// threads on one handle.
  int32_t Invoke(const std::string& api_name, const std::string& request,
                 std::string* response);

 private:
  SpecSDKImpl* impl_;
};

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_SPEC_SDK_H_
