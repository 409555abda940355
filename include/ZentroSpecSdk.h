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
#include <functional>
#include <future>
#include <map>
#include <string>

#include "zentro_export.h"
#include "zentro_version.h"

/// The representation of a call report; C programs see it as an opaque
/// record (ZentroSpecSdk_C.h), C++ programs through SpecCallReport.
struct SpecCallReportC;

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
  kSpecErrAsyncRefused = -10015,  ///< an asynchronous call refused: its
                                  ///< queue was full, or the process is
                                  ///< shutting its calls down or exiting
  kSpecErrOutOfResources = -10016,  ///< C and Java only: the call could not
                                    ///< be carried out (memory exhausted or
                                    ///< a failing system resource)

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
///
/// <syslog.h> defines LOG_ERR and LOG_INFO as macros (3 and 6), and the names
/// here cannot change. In a file that includes both, include <syslog.h>
/// after this header, or \#undef LOG_ERR and LOG_INFO before naming these
/// levels there; inside this namespace, Velmora::Zentro::LogLevel(1) and
/// LogLevel(2) also say LOG_ERR and LOG_INFO without the macro names.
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
///
/// The sink's contract. It is called on the thread that logs, possibly on
/// several threads at once, while the library holds its options lock shared:
/// SpecSetOptions and SpecUpdateOptions take that lock exclusively, so they
/// wait for the sink calls in progress, and a sink they replaced is not called
/// after they return. Therefore a sink
/// - must not throw: it is called from C and JNI frames that cannot unwind;
/// - must not wait for a lock that a logging thread may hold: that thread may
///   be waiting to log behind an options change, which waits for the sink;
/// - should return quickly, since the thread that logs waits for it.
/// Lines that the sink itself logs are dropped rather than fed back to it,
/// and SpecSetOptions or SpecUpdateOptions called from inside a sink is
/// refused with kSpecErrInvalidOptions.
using SpecLogSink = void (*)(const char* line, size_t length, void* context);

/// A replay store of the program's own (SpecOptions::set_replay_store_function):
/// remembers |key| (|key_length| bytes, followed by a NUL) for |ttl_ms|
/// milliseconds unless it is remembered already, in one step, and answers 0
/// (new: remembered now), 1 (seen before) or a negative value (cannot
/// answer). Called from the thread that checks a callback or calls
/// SpecRememberOnce, possibly from several threads at once; it must not throw.
using SpecReplayStoreFunction = int (*)(const char* key, size_t key_length, uint32_t ttl_ms,
                                        void* context);
/// What one Invoke did and where its time went. Every Invoke can fill one
/// (the overload taking a report), whatever its outcome, and the call
/// observer (SpecOptions::set_call_observer) is shown one after every call.
///
/// Phases are in microseconds, each its own span, so that their sum is at
/// most total_us(): resolving the name, connecting, the TLS handshake, and
/// from the request's start until the head of the answer arrived. A phase
/// that did not happen reports 0: no connection was made (a kept one served
/// the call), or the call ended before it. When a kept connection failed
/// before the request went out and the call was retried on a new one, the
/// phases are the new connection's and attempts() is 2. Bytes are those that
/// crossed the socket, TLS records included, over all attempts.
///
/// The object holds one pointer to its values, so its size stays the same
/// when later versions add fields; copies are deep and may allocate
/// (std::bad_alloc).
class ZENTRO_EXPORT SpecCallReport {
 public:
  /// An empty report: no call, every number 0.
  SpecCallReport();
  /// A copy of |report| as the observer is shown it (null: empty).
  explicit SpecCallReport(const SpecCallReportC* report);
  /// A deep copy of |other|.
  SpecCallReport(const SpecCallReport& other);
  /// Makes this report a deep copy of |other|.
  SpecCallReport& operator=(const SpecCallReport& other);
  /// Releases the values.
  ~SpecCallReport();

  /// The request id the call was sent with ("" when nothing was sent).
  const std::string& req_id() const;
  /// The API name as the caller gave it.
  const std::string& api_name() const;
  /// What Invoke returned.
  int32_t status() const;
  /// The HTTP status of the answer; 0 when none came.
  int32_t http_status() const;
  /// POSTs begun: 0 when the call was refused before sending, 2 after a
  /// kept connection was retried on a new one.
  uint32_t attempts() const;
  /// Whether the answer came on a kept connection.
  bool reused_connection() const;
  /// Bytes written to the socket, TLS records included.
  uint64_t bytes_sent() const;
  /// Bytes read from the socket, TLS records included.
  uint64_t bytes_received() const;
  /// Resolving the gateway's name (0 on a kept connection).
  int64_t resolve_us() const;
  /// Connecting, once the name was resolved (0 on a kept connection).
  int64_t connect_us() const;
  /// The TLS handshake (0 on a kept connection).
  int64_t tls_us() const;
  /// From the request's start until the head of the answer arrived (0 when
  /// none came).
  int64_t first_byte_us() const;
  /// The whole call, from Invoke's start to its return.
  int64_t total_us() const;

 private:
  friend class CallReportAccess;
  SpecCallReportC* rep_;
};

/// The call observer, for metrics: shown the report of every Invoke once,
/// after the call and on the thread that made it (SpecCallReport(report)
/// copies it for C++). The report is lent for the duration of the call. The
/// observer's contract is the log sink's: it must not throw, must not wait
/// for a lock that a calling thread may hold, and should return quickly.
/// Unlike the sink, a call reads it from the options in force when the call
/// starts.
using SpecCallObserver = void (*)(const SpecCallReportC* report, void* context);

/// The process-wide options (see SpecSetOptions and SpecUpdateOptions). A
/// default-constructed object holds the protocol's own behaviour.
///
/// Each option has a setter that returns the object, so that calls chain
/// (`o.set_reuse_connections(true).set_deadline_ms(5000)`), and a getter.
/// The object also remembers which setters were called on it, for
/// SpecUpdateOptions; a copy takes that along, and SpecGetOptions returns an
/// object on which none was called.
///
/// The object holds one pointer to its values, so its size stays the same
/// when later versions add options. Copies are deep. Construction and
/// copying allocate and throw std::bad_alloc when memory is exhausted. An
/// object is plain data: a thread that changes one must not share it with
/// another thread at the same time.
class ZENTRO_EXPORT SpecOptions {
 public:
  /// The protocol's defaults; no setter called.
  SpecOptions();
  /// A deep copy of |other|, including which of its setters were called.
  SpecOptions(const SpecOptions& other);
  /// Makes this object a deep copy of |other|; unchanged if that throws.
  SpecOptions& operator=(const SpecOptions& other);
  /// Releases the values.
  ~SpecOptions();

  // One setter and getter per row of the library's options table, generated
  // from it (zentro-docgen, target update_readme): edit the table, not these.
  // <!-- generated: options-cpp -->
  ///@{
  /// Verify the gateway's certificate chain and host name. A server that fails
  /// the check gets no byte of the request, and the call returns -10002. Off:
  /// any certificate is accepted. Default: off.
  SpecOptions& set_verify_server_certificate(bool on);
  bool verify_server_certificate() const;
  ///@}
  ///@{
  /// PEM bundle of trusted certificates for the certificate check; with neither
  /// a CA file nor a CA folder, the system store. A file that cannot be read or
  /// holds no PEM certificate is refused with -10012. Default: empty.
  SpecOptions& set_ca_file(const std::string& value);
  const std::string& ca_file() const;
  ///@}
  ///@{
  /// Hashed folder of trusted certificates (as `openssl rehash` makes it) for
  /// the certificate check, used beside the CA file. A folder that does not
  /// open is refused with -10012. Default: empty.
  SpecOptions& set_ca_dir(const std::string& value);
  const std::string& ca_dir() const;
  ///@}
  ///@{
  /// Bound in milliseconds on connecting and the TLS handshake; 0 keeps the
  /// built-in 300 s. Default: 0.
  SpecOptions& set_connect_timeout_ms(uint32_t value);
  uint32_t connect_timeout_ms() const;
  ///@}
  ///@{
  /// Longest silence in milliseconds while reading the answer; 0 keeps the
  /// built-in 30 s. Default: 0.
  SpecOptions& set_read_timeout_ms(uint32_t value);
  uint32_t read_timeout_ms() const;
  ///@}
  ///@{
  /// Bound in milliseconds on the whole call, however slowly the server sends;
  /// 0 keeps the transport's built-in deadline. Default: 0.
  SpecOptions& set_deadline_ms(uint32_t value);
  uint32_t deadline_ms() const;
  ///@}
  ///@{
  /// Largest distance in seconds, either way, between the local clock and the
  /// signed "zt-timestamp" of an answer. An answer outside it, or whose
  /// timestamp is missing or not plain decimal, gives -10010; checked after the
  /// signature, before decryption. 0: not checked. Default: 0.
  SpecOptions& set_answer_max_age_seconds(uint32_t value);
  uint32_t answer_max_age_seconds() const;
  ///@}
  ///@{
  /// The same for callbacks: -10010 and the reply "zt-status" "2". It also
  /// bounds how long replay rejection remembers a signature. 0: not checked.
  /// Default: 0.
  SpecOptions& set_callback_max_age_seconds(uint32_t value);
  uint32_t callback_max_age_seconds() const;
  ///@}
  ///@{
  /// Refuse a callback whose signature was already accepted, with -10011 and
  /// the reply "zt-status" "2". Needs a callback max age (refused with -10012
  /// without one). At most 65536 signatures are remembered (about 4 MiB); past
  /// that the oldest are forgotten early and one WARN line says so. The memory
  /// keys on the signature: two genuine callbacks with the same body, second
  /// and nonce count as one, so key business events on their own ids, not on
  /// this. Default: off.
  SpecOptions& set_reject_replayed_callbacks(bool on);
  bool reject_replayed_callbacks() const;
  ///@}
  ///@{
  /// Keep idle connections open for later calls to the same host, port and TLS
  /// settings. Off: one connection per call. Default: off.
  SpecOptions& set_reuse_connections(bool on);
  bool reuse_connections() const;
  ///@}
  ///@{
  /// HTTP proxy for every call, as http://[USER:PASSWORD@]HOST:PORT (a
  /// bracketed IPv6 address for HOST; USER and PASSWORD percent-encoded where
  /// needed); empty: none. Calls reach the gateway through a CONNECT tunnel;
  /// the credentials go on the CONNECT alone, and the certificate check is made
  /// against the gateway's name. Any other scheme, or a URL that does not
  /// parse, is refused with -10012. The password never appears in a log line;
  /// the options line shows the credentials as ***. Default: empty.
  SpecOptions& set_proxy(const std::string& value);
  const std::string& proxy() const;
  ///@}
  ///@{
  /// Hosts reached directly although a proxy is set: a comma-separated list of
  /// exact names, domain suffixes (.example.com or example.com also match their
  /// subdomains), IPv4 or IPv6 addresses, or * for all. Default: empty.
  SpecOptions& set_no_proxy(const std::string& value);
  const std::string& no_proxy() const;
  ///@}
  ///@{
  /// Take the proxy from the environment when the proxy option is empty:
  /// https_proxy, else HTTPS_PROXY (never HTTP_PROXY); and the no-proxy list
  /// from no_proxy, else NO_PROXY, when that option is empty. Read at every
  /// call. Off (the default): the environment is never read for proxies. A
  /// variable that does not parse fails the call with -10002. Default: off.
  SpecOptions& set_use_environment_proxy(bool on);
  bool use_environment_proxy() const;
  ///@}
  ///@{
  /// Lines of a less severe level than this are dropped before they are
  /// formatted; the lowest level, debug, writes every line. Any other level is
  /// refused with -10012. Default: LOG_DBG.
  SpecOptions& set_log_min_level(LogLevel level);
  LogLevel log_min_level() const;
  ///@}
  ///@{
  /// Receives each finished line, with the context given, instead of standard
  /// output; null: standard output. Once the options that replace a sink are in
  /// force, it is not called again, so its context may be freed. See the log
  /// sink's contract for what a sink may do. Default: none.
  SpecOptions& set_log_sink(SpecLogSink function, void* context);
  SpecLogSink log_sink() const;
  void* log_sink_context() const;
  ///@}
  ///@{
  /// Where replay rejection and SpecRememberOnce remember what they saw: empty,
  /// this process's memory; `redis://[:PASSWORD@]HOST[:PORT][/DB]` or
  /// `unix:///PATH[?db=N]`, a Redis server shared by every replica of the
  /// program. A URL that does not parse is refused with -10012. The password
  /// shows as `***` in the "options set" line and never in an error text.
  /// Default: empty.
  SpecOptions& set_replay_store(const std::string& value);
  const std::string& replay_store() const;
  ///@}
  ///@{
  /// Bound in milliseconds on connecting to the replay store and on each of its
  /// commands; 0 keeps 200. Default: 200.
  SpecOptions& set_replay_store_timeout_ms(uint32_t value);
  uint32_t replay_store_timeout_ms() const;
  ///@}
  ///@{
  /// What a callback gets while the replay store cannot answer in time. Off:
  /// refused with -10014 and the reply "zt-status" "2", nothing decrypted. On:
  /// accepted as if unseen. Either way one ERR line per outage, not per
  /// callback. Default: off.
  SpecOptions& set_replay_store_fail_open(bool on);
  bool replay_store_fail_open() const;
  ///@}
  ///@{
  /// A replay store of the program's own instead of a URL (not both: -10012):
  /// called with each key, its lifetime in milliseconds and the context given,
  /// from the thread that checks the callback or calls SpecRememberOnce;
  /// answers 0 (new: remembered now), 1 (seen before) or a negative value
  /// (cannot answer, handled as the fail-open option says). Check and insert
  /// must be one step. Null: no function. Default: none.
  SpecOptions& set_replay_store_function(
      SpecReplayStoreFunction function, void* context);
  SpecReplayStoreFunction replay_store_function() const;
  void* replay_store_function_context() const;
  ///@}
  ///@{
  /// Shown the report of every API call once, after the call, on the thread
  /// that made it, with the context given; null: none. Same contract as the log
  /// sink, except that a call reads it when it starts: a call begun before the
  /// options that replace it still shows it its report, so keep its context
  /// until such calls have returned. Default: none.
  SpecOptions& set_call_observer(SpecCallObserver function, void* context);
  SpecCallObserver call_observer() const;
  void* call_observer_context() const;
  ///@}
  ///@{
  /// Workers that carry out asynchronous calls (InvokeAsync). 0: four per CPU
  /// that the process may use (its CPU affinity, and the CPU quota of its
  /// cgroup, v2 cpu.max or v1 cpu.cfs_quota_us, rounded up), at least 4 and at
  /// most 64. At most 1024 are started. Read once, by the first asynchronous
  /// call of the process (of a forked child: its own first): the workers are
  /// shared by every handle and a later change does not resize them. No worker
  /// is started before the first asynchronous call. Default: 0.
  SpecOptions& set_async_threads(uint32_t value);
  uint32_t async_threads() const;
  ///@}
  ///@{
  /// Asynchronous calls that may wait for a worker, in the whole process; a
  /// call that finds this many waiting is refused with -10015 and nothing is
  /// called for it. Calls being carried out do not count. Read by each
  /// asynchronous call as it is queued; 0 keeps 1024. Default: 1024.
  SpecOptions& set_async_queue_limit(uint32_t value);
  uint32_t async_queue_limit() const;
  ///@}
  // <!-- end of generated: options-cpp -->

 private:
  friend class OptionsAccess;
  struct Rep;
  Rep* rep_;
};

/// SpecSetOptions replaces the process's options with |options|, every one of
/// them whether its setter was called or not, and returns 0; or refuses them
/// with kSpecErrInvalidOptions and changes nothing: replay rejection without
/// a callback max age, a CA file or folder that cannot be read (or a file
/// without a PEM certificate), a log level other than LOG_ERR, LOG_INFO or
/// LOG_DBG, or a call from inside a log sink. Safe while other threads use
/// the library: each call and each callback reads the options once at its
/// start, as one snapshot, so none sees half an update. Once it returns, a
/// replaced log sink receives no further line.
ZENTRO_EXPORT int32_t SpecSetOptions(const SpecOptions& options);

/// SpecUpdateOptions changes only the options whose setters were called on
/// |options| and keeps the others as they are in force, in one step under
/// the options lock: two threads that update different options both see
/// their change land, and neither puts back what the other replaced (such as
/// a log sink whose context was freed). Returns 0, or refuses the result as
/// SpecSetOptions does, with kSpecErrInvalidOptions and nothing changed.
ZENTRO_EXPORT int32_t SpecUpdateOptions(const SpecOptions& options);

/// A copy of the options in force, on which no setter counts as called.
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

/// The outcome of one asynchronous call (SpecSDK::InvokeAsync): its status,
/// the answer and the call's report. Made by the library; a program reads
/// and copies it.
///
/// The object holds one pointer to its values, so its size stays the same
/// when later versions add fields; copies are deep and may allocate
/// (std::bad_alloc).
class ZENTRO_EXPORT SpecResult {
 public:
  /// A deep copy of |other|.
  SpecResult(const SpecResult& other);
  /// Makes this result a deep copy of |other|.
  SpecResult& operator=(const SpecResult& other);
  /// Releases the values.
  ~SpecResult();

  /// What the call returned: 0, or a negative status (SpecStatus);
  /// kSpecErrAsyncRefused for a call that was refused and never made.
  int32_t status() const;
  /// The decrypted answer when status() is 0, else empty.
  const std::string& response() const;
  /// What the call did and where its time went, whatever its outcome.
  const SpecCallReport& report() const;

 private:
  friend class SpecResultAccess;
  SpecResult();
  struct Rep;
  Rep* rep_;
};

/// SpecAsyncShutdown ends the asynchronous calls of the process: from its
/// start every InvokeAsync is refused with kSpecErrAsyncRefused, for the
/// rest of the process (a child forked later starts afresh). It waits up to
/// |timeout_ms| milliseconds for the calls queued and running, and returns
/// how many had not finished then (0: all are done). Those still finish and
/// call their done later; the workers end once nothing is left. Called from
/// inside a done, that call is neither waited for nor counted. Safe from
/// any thread, also more than once.
///
/// The C interface has a function of the same name and signature; a C++
/// file that includes both headers and says `using namespace
/// Velmora::Zentro;` writes this one in full or the C one as
/// ::SpecAsyncShutdown.
ZENTRO_EXPORT int32_t SpecAsyncShutdown(uint32_t timeout_ms);

class SpecSDKImpl;
class SpecCallbackSDKImpl;

/// SpecCallbackSDK verifies, decrypts and decodes one callback request of the
/// platform at construction, and builds the reply.
///
/// The callback's body decrypts to one JSON object. The library reads these
/// members, each optional, and ignores any other (a member given twice
/// counts once, the first time):
///
/// | Member | JSON type | Getter |
/// |---|---|---|
/// | "corpid" | string | GetCorpId() |
/// | "agentid" | integer 0 to 4294967295 | GetAgentId() |
/// | "data" | string (a JSON text inside a string, when structured) | GetData() |
/// | "call_type" | integer 0 to 4294967295 | GetCallType() |
/// | "is_async" | true or false | GetIsAsync() |
/// | "job_info" | string | GetJobInfo() |
/// | "ability_id" | string | GetAbilityId() |
/// | "notify_id" | string | GetNotifyId() |
///
/// A member that is missing, or holds another JSON type (an object for
/// "data", "7" for "agentid", 1 for "is_async"), reads as "", 0 or false
/// without an error: the callback is still accepted.
///
/// The C interface (ZentroSpecSdk_C.h) has a function of the same name. A
/// C++ file that includes both headers and says `using namespace
/// Velmora::Zentro;` gets an ambiguous name: write the class as
/// Velmora::Zentro::SpecCallbackSDK (or bring in only the names it uses,
/// `using Velmora::Zentro::SpecSDK;`).
class ZENTRO_EXPORT SpecCallbackSDK {
 public:
  /// Decodes the request made of |method|, |headers| and |body|. Header
  /// names are matched in any letter case, as web servers hand them over
  /// ("Zt-secret-ver" works as "zt-secret-ver"); a request that carries
  /// "zt-timestamp", "zt-nonce", "zt-secret-ver" or "zt-signature" twice, in
  /// any mix of cases, is refused with kSpecErrSignature. The headers and
  /// body are read only during the constructor; the caller may destroy them
  /// afterwards. Construction never fails on bad input: the outcome is
  /// reported by IsOk(), and a refused request is logged with its reason.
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

  // The callback's fields (see the table of members above). A member the
  // JSON lacks, or holds with another type, reads as "", 0 or false. On a
  // rejected callback every getter returns those empty values, except
  // GetReqId(), so calling them is always safe. References live as long as
  // this object.

  /// "corpid" (JSON string): the corporation the callback is for.
  const std::string& GetCorpId() const;
  /// "agentid" (JSON integer, 0 to 4294967295): the agent id.
  uint32_t GetAgentId() const;
  /// "call_type" (JSON integer, 0 to 4294967295): the kind of callback.
  uint32_t GetCallType() const;
  /// "data" (JSON string): the payload as a text; a structured payload
  /// arrives as JSON inside this string, for the caller to parse. Cut at an
  /// escaped NUL.
  const std::string& GetData() const;
  /// "is_async" (JSON true or false).
  bool GetIsAsync() const;
  /// "job_info" (JSON string): the job info a client handle made from this
  /// callback sends on.
  const std::string& GetJobInfo() const;
  /// "ability_id" (JSON string): the ability id, likewise sent on.
  const std::string& GetAbilityId() const;
  /// "notify_id" (JSON string): the notify id that the program put into the
  /// request this callback answers (see GenerateNotifyId): one of the
  /// program's own ids to key business events on (see kSpecErrReplayed).
  const std::string& GetNotifyId() const;
  /// The request id: the "zt-req-id" header when that is a non-empty text
  /// of printable ASCII (0x20 to 0x7E), else a freshly generated one,
  /// because the header is not signed and the id travels into request
  /// headers and log lines. Set also on a rejected callback.
  const std::string& GetReqId() const;

  /// Builds the reply: for an accepted callback, |response| is encrypted into
  /// |*body| and the signed "zt-" headers are added to |*headers|; a rejected
  /// callback gets "zt-status" "1" (secret version mismatch) or "2" and an
  /// empty body. Entries already in |*headers| keep their values. A null
  /// |headers| or |body| drops that part of the reply. Returns 0.
  ///
  /// Send the reply with HTTP status 200, |*body| as it is, and the headers
  /// whose names begin with "zt-". |*headers| also gets "Content-Length" and
  /// "Content-Type" ("text/plain"), which a web server sets itself for the
  /// body it sends: copying them as well would clash with its own.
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
  /// inside its Invoke; asynchronous calls queued on it hold copies of what
  /// they need and are not affected.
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

  /// Invoke as above that also fills |*report| (may be null) with what the
  /// call did, whatever its outcome. The "TRACE invoke" line is the same.
  int32_t Invoke(const std::string& api_name, const std::string& request,
                 std::string* response, SpecCallReport* report) const;

  // ---- Asynchronous calls ------------------------------------------------
  //
  // An asynchronous call is carried out by one of the library's workers,
  // threads it starts with the first such call of the process (a program
  // that never makes one runs none), so a program can keep many calls in
  // flight without a thread of its own for each. The call copies what it
  // needs of the handle, the API name and the request before it returns:
  // all three may be destroyed at once. It is carried out exactly as Invoke
  // (the options in force when a worker starts it, its deadline and
  // timeouts, the kept connections shared with synchronous calls, SIGPIPE
  // kept away), and its report is shown to the call observer on the worker.
  //
  // Back-pressure: the calls waiting for a worker are limited by the option
  // async_queue_limit (SpecOptions), and the workers by async_threads,
  // both process-wide (see them for which values count). A call finding
  // the queue full, or made after SpecAsyncShutdown or during exit, is
  // refused with kSpecErrAsyncRefused and nothing is called for it.
  //
  // Order: calls start in the order they were accepted, across all handles
  // and threads of the process, but run side by side on several workers, so
  // nothing may be assumed about the order in which they finish. With
  // async_threads 1 in force at the first call, the one worker carries them
  // out, and calls their done, one at a time in the order accepted.
  //
  // At exit (exit() or a return from main), calls still queued are dropped
  // without their done, and those running are waited for up to a second;
  // call SpecAsyncShutdown first to see every call finish.

  /// Queues the call and returns 0 once accepted; |done| is then called
  /// exactly once with the result, on a worker, never on the calling thread
  /// inside InvokeAsync. Returns kSpecErrAsyncRefused when the call was
  /// refused: |done| is destroyed without being called. An empty |done| is
  /// allowed (the result is dropped). |done| may itself queue calls (a
  /// refused one just gets kSpecErrAsyncRefused), but must not wait for
  /// another asynchronous call: the worker it holds may be the one that
  /// call needs. An exception leaving |done| is caught and logged (one ERR
  /// line naming the API and request id), and the worker goes on. Throws
  /// std::bad_alloc, or std::system_error when no worker can be started.
  int32_t InvokeAsync(const std::string& api_name, const std::string& request,
                      std::function<void(const SpecResult&)> done) const;

  /// Queues the call as above and returns a future of its result, made
  /// ready on a worker. A refused call's future is ready at once, with
  /// status kSpecErrAsyncRefused. Do not wait for the future inside a
  /// done of another asynchronous call (see above).
  std::future<SpecResult> InvokeAsync(const std::string& api_name,
                                      const std::string& request) const;

 private:
  SpecSDKImpl* impl_;
};

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_SPEC_SDK_H_
