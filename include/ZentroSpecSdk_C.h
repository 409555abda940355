/** @file
 * The C interface of the Zentro spec SDK (valid C99 and C++).
 *
 * Conventions:
 * - Client handles (SpecSDKHandle) and callback handles
 *   (SpecCallbackSDKHandle) are opaque. Each is made by one create function
 *   and released by its delete function. Apart from the delete functions,
 *   which ignore null, no function accepts a null or deleted handle.
 * - Texts are NUL-terminated UTF-8. Unless a function says otherwise, a null
 *   text argument counts as the empty text. A text that the layer hands back (an
 *   Invoke response, a notify id, a reply body) is a fresh buffer owned by
 *   the caller, released with SpecFreeBuffer (C++ callers may use delete[]).
 * - Texts returned by the callback getters are lent: they stay valid while the
 *   callback handle lives and must not be freed.
 * - Header arrays (SpecHeaderArray) are opaque in C: made with
 *   SpecHeaderArrayNew, filled with SpecHeaderArraySet or
 *   SpecHeaderArrayAppend, read with SpecHeaderArrayCount, SpecHeaderArrayKey
 *   and SpecHeaderArrayValue, and released with SpecHeaderArrayFree. For C++
 *   the layout of the two structs is public: the item array is allocated
 *   with new[] and released with delete[], the record itself with delete.
 * - Status codes are the SPEC_* constants below, with the values of the C++
 *   constants of ZentroSpecSdk.h (0 for success); SpecStatusTextC describes
 *   each.
 * - No C++ exception crosses this interface: a failed allocation inside a
 *   call is reported as described for each function.
 *
 * Thread safety: as in C++, client and callback handles are read-only after
 * they are made, so one handle may serve several threads at once (Invoke on
 * one client handle, the getters of one callback handle). A handle must not be
 * deleted while another thread still uses it. Debug mode may be opened and
 * options applied at any time, also while other threads are invoking APIs;
 * each call reads them once, at its start. Header arrays and options records
 * are plain data owned by the caller: a thread that changes one must not
 * share it with another thread at the same time. The functions that take no
 * handle (texts, version, notify ids, the log) may be called from any thread.
 */
#ifndef ZENTRO_SPEC_SDK_C_H_
#define ZENTRO_SPEC_SDK_C_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "zentro_export.h"
#include "zentro_version.h"

#ifdef __cplusplus
#include <string>

/** One header of a callback request or reply. */
struct SpecHeaderItem {
  std::string key;    /**< the header name */
  std::string value;  /**< the header value */
};

/** A list of headers: |items| points to |count| items allocated with new[],
 * or is null when no array was allocated. */
struct SpecHeaderArray {
  SpecHeaderItem* items; /**< the first of |count| items, or null */
  int32_t count;         /**< the number of items */
};

extern "C" {
#else
typedef struct SpecHeaderItem SpecHeaderItem;
typedef struct SpecHeaderArray SpecHeaderArray;
#endif

/** An opaque client handle: SpecSdk1 to SpecSdk4 make one, DeleteSpecSDK
 * releases it. */
typedef struct SpecSDKCell* SpecSDKHandle;
/** An opaque callback handle: SpecCallbackSDK makes one,
 * DeleteSpecCallbackSDK releases it. */
typedef struct SpecCallbackSDKCell* SpecCallbackSDKHandle;

/* ---- Status codes ------------------------------------------------------ */

/** The status codes, with the values of the C++ constants (kSpecErrSecret is
 * SPEC_ERR_SECRET, and so on). SpecStatusTextC gives the short text quoted
 * first in each comment. The entries are generated from the library's one
 * list of codes (the target update_readme rewrites them; a test fails when
 * they are stale). */
enum SpecStatusC {
/* <!-- generated: c-status-enum --> */
  /* Codes of the library. */
  /** "success": The call succeeded, or the callback was verified, decrypted
   * and parsed. */
  SPEC_OK = 0,
  /** "secret record incomplete, or request not encrypted": The secret
   * record in use is incomplete: the key file is missing, unreadable or not
   * one line of four fields, or the debug token decoded to an incomplete
   * line. Also returned when the request body could not be encrypted, and
   * by every Invoke of a client handle made from a rejected callback; on a
   * callback, nothing was checked. */
  SPEC_ERR_SECRET = -10001,
  /** "no response from the gateway": No HTTP answer arrived: connecting,
   * the TLS handshake, sending or receiving failed or timed out, or the
   * call's total deadline passed. */
  SPEC_ERR_NO_RESPONSE = -10002,
  /** "gateway answered with an HTTP status other than 200": The gateway
   * answered, but not with status 200; the body was not read as an answer.
   * In debug mode the answer's headers and body are logged. */
  SPEC_ERR_HTTP_STATUS = -10003,
  /** "body could not be decrypted": The body of an answer or of a callback
   * is not Base64, or does not decrypt with the record's AES key. */
  SPEC_ERR_UNPACK = -10004,
  /** "signature missing or wrong": The "zt-signature" header of an answer
   * or a callback is missing or does not match the message signed with the
   * record's key, or a signed header ("zt-timestamp", "zt-nonce",
   * "zt-secret-ver", "zt-signature") comes more than once, in any letter
   * case. */
  SPEC_ERR_SIGNATURE = -10005,
  /** "API name not in the route table": The API name is not one of the
   * names the library knows (names are exact and case-sensitive). Nothing
   * was sent. */
  SPEC_ERR_UNKNOWN_API = -10006,
  /** "secret version missing or different": The "zt-secret-ver" header of
   * an answer or a callback is missing or differs from the version of the
   * record in use. */
  SPEC_ERR_SECRET_VER = -10008,
  /** "callback is not a JSON object": A callback passed its checks and
   * decrypted, but the text is not valid JSON or its root is not an object. */
  SPEC_ERR_NOT_JSON = -10009,
  /** "timestamp missing or outside the allowed age": With a maximum age set
   * in the options, the signed "zt-timestamp" of an answer or a callback is
   * missing, not plain decimal, or further from the local clock than that
   * age, in either direction. */
  SPEC_ERR_TIMESTAMP = -10010,
  /** "callback already accepted once": With replay rejection on, a callback
   * whose signature was already accepted within the callback's maximum age
   * came again. The memory keys on the signature, so two genuine callbacks
   * with the same body, second and nonce count as one (very rare, but seen
   * under fast callbacks with equal bodies). */
  SPEC_ERR_REPLAYED = -10011,
  /** "options refused": The options were refused and nothing changed:
   * replay rejection without a callback maximum age, a CA file or folder
   * that cannot be read, a replay store URL that does not parse, or a
   * replay store URL and a store function at once. */
  SPEC_ERR_INVALID_OPTIONS = -10012,
  /** "answer larger than the library accepts": The answer's body passed the
   * library's size cap (64 MiB as shipped); nothing past the cap was read.
   * The server did handle the request. */
  SPEC_ERR_ANSWER_TOO_LARGE = -10013,
  /** "replay memory unreachable": The replay memory is a store shared by
   * several replicas (a Redis server, or a store function of the program),
   * and it did not answer within its timeout, refused the password or
   * answered with an error. A callback with this code passed its signature
   * and age checks but was not decrypted; SpecRememberOnce remembered
   * nothing. */
  SPEC_ERR_REPLAY_STORE_UNREACHABLE = -10014,
  /** "async queue full or shut down": An asynchronous call was refused and
   * nothing will be called for it: as many calls as the async_queue_limit
   * option allows were waiting for a worker already, or SpecAsyncShutdown
   * was called (from then on every asynchronous call of the process is
   * refused), or the process is exiting. Nothing was sent. */
  SPEC_ERR_ASYNC_REFUSED = -10015,
  /** "call not carried out: memory or a system resource ran out": The C
   * interface (and Java through it) could not carry out the call: memory
   * was exhausted, or a resource the call needed (a lock, the random
   * device) failed; one ERR line names it. The request may or may not have
   * been sent. C++ callers get the exception itself. */
  SPEC_ERR_OUT_OF_RESOURCES = -10016,
  /* Codes of the Java classes. */
  /** "Java handle closed or never made": The Java object's native handle is
   * gone: the object was closed, or its callback was closed before the
   * client was made from it. */
  SPEC_ERR_JAVA_NOT_INIT = -910001,
  /** "Java request is null": SpecSDK.Invoke was given a null request.
   * Nothing was sent. */
  SPEC_ERR_JAVA_MISSING_REQUEST = -910002,
  /** "Java API name is null": SpecSDK.Invoke was given a null API name.
   * Nothing was sent. */
  SPEC_ERR_JAVA_MISSING_API_NAME = -910003,
  /** "Java object has no field "response"": The call succeeded, but the
   * calling object's class has no String field "response" to take the
   * answer (a shrunk or altered class). The request was sent. */
  SPEC_ERR_JAVA_NO_RESPONSE_FIELD = -910004,
  /** "no answer text for Java": The call succeeded but no answer text could
   * be handed to Java (native memory exhausted); a Java error may be
   * pending as well. */
  SPEC_ERR_JAVA_NULL_RESPONSE = -910007,
  /** "Java callback method is null": A SpecCallbackSDK was made with a null
   * HTTP method; no callback object exists. */
  SPEC_ERR_JAVA_MISSING_METHOD = -920001,
  /** "Java callback headers are null": A SpecCallbackSDK was made with a
   * null header map; no callback object exists. */
  SPEC_ERR_JAVA_MISSING_HEADERS = -920002,
  /** "Java callback body is null": A SpecCallbackSDK was made with a null
   * body; no callback object exists. */
  SPEC_ERR_JAVA_MISSING_BODY = -920003
/* <!-- end of generated: c-status-enum --> */
};

/** A short static text for |code| ("success" for 0, "unknown status code" for
 * a code the library does not know). Never null; never freed by the caller. */
ZENTRO_EXPORT const char* SpecStatusTextC(int32_t code);

/** The version of the running library, e.g. "1.4.0" (static text). Compare
 * with ZENTRO_SPEC_SDK_VERSION, the version of this header. */
ZENTRO_EXPORT const char* SpecVersionC(void);

/* ---- Client handles ---------------------------------------------------- */

/** @{ */
/** SpecSdk1 to SpecSdk3 make a client handle for an identity; a missing
 * ability id or job info is the empty string. SpecSdk4 makes one from a
 * decoded callback (its identity and request id); a handle made from a
 * rejected callback returns -10001 from every Invoke without sending. All
 * return null only when memory is exhausted. Release with DeleteSpecSDK. */
ZENTRO_EXPORT SpecSDKHandle SpecSdk1(const char* corpid, uint32_t agentid);
ZENTRO_EXPORT SpecSDKHandle SpecSdk2(const char* corpid, uint32_t agentid,
                                     const char* ability_id);
ZENTRO_EXPORT SpecSDKHandle SpecSdk3(const char* corpid, uint32_t agentid,
                                     const char* ability_id,
                                     const char* job_info);
ZENTRO_EXPORT SpecSDKHandle SpecSdk4(SpecCallbackSDKHandle callback);
/** @} */

/** The handle's request id (lent, valid while the handle lives): empty for a
 * handle made by SpecSdk1 to SpecSdk3 (each request then gets a fresh id),
 * the callback's request id for one made by SpecSdk4. */
ZENTRO_EXPORT const char* GetReqId(SpecSDKHandle handle);

/** Invoke calls the API |api_name| with the JSON text |request|. On success it
 * stores a fresh response buffer (caller frees it) in |*response| and returns
 * 0; on failure it returns the negative status and leaves |*response|
 * untouched. With a null |response| the call is made all the same and the
 * answer is dropped. A call that cannot be carried out at all (memory
 * exhausted) returns SPEC_ERR_OUT_OF_RESOURCES. Logs one line with the
 * elapsed milliseconds; a failed call's line names the status and, only when
 * a system call of this call failed (a network failure), its errno. */
ZENTRO_EXPORT int32_t Invoke(SpecSDKHandle handle, const char* api_name,
                             const char* request, char** response);

/* ---- Call reports -------------------------------------------------------- */

/** What one call did and where its time went: an opaque record, read with
 * SpecCallReportGet and the two text getters. Phases are in microseconds,
 * each its own span (resolving the name, connecting, the TLS handshake,
 * from the request's start to the head of the answer), so their sum is at
 * most the total; a phase that did not happen (a kept connection served the
 * call, or it ended before) is 0. Bytes are those that crossed the socket,
 * TLS records included. */
typedef struct SpecCallReportC SpecCallReportC;

/** The numbers of a call report, for SpecCallReportGet. Later versions may
 * add fields at the end. */
enum SpecReportField {
  SPEC_REPORT_STATUS = 0,         /**< what the call returned */
  SPEC_REPORT_HTTP_STATUS = 1,    /**< the answer's HTTP status, 0 for none */
  SPEC_REPORT_ATTEMPTS = 2,       /**< POSTs begun (2 after a retried kept connection) */
  SPEC_REPORT_REUSED = 3,         /**< 1 when a kept connection served the call */
  SPEC_REPORT_BYTES_SENT = 4,
  SPEC_REPORT_BYTES_RECEIVED = 5,
  SPEC_REPORT_RESOLVE_US = 6,
  SPEC_REPORT_CONNECT_US = 7,
  SPEC_REPORT_TLS_US = 8,
  SPEC_REPORT_FIRST_BYTE_US = 9,
  SPEC_REPORT_TOTAL_US = 10       /**< the whole call */
};

/** The value of |field| (a SpecReportField) in |report|; -1 for a field
 * this version does not know or a null report. */
ZENTRO_EXPORT int64_t SpecCallReportGet(const SpecCallReportC* report, int field);
/** The request id the call was sent with ("" when nothing was sent), lent
 * while |report| lives; "" for a null report. */
ZENTRO_EXPORT const char* SpecCallReportReqId(const SpecCallReportC* report);
/** The API name as given to the call, lent while |report| lives; "" for a
 * null report. */
ZENTRO_EXPORT const char* SpecCallReportApiName(const SpecCallReportC* report);
/** Invoke that also stores a fresh report of the call in |*report| (may be
 * null: none is made), whatever the outcome; the caller releases it with
 * SpecCallReportFree. Returns and logs as Invoke. When memory runs out
 * before the call is made, returns SPEC_ERR_OUT_OF_RESOURCES and stores
 * null. */
ZENTRO_EXPORT int32_t InvokeWithReport(SpecSDKHandle handle, const char* api_name,
                                       const char* request, char** response,
                                       SpecCallReportC** report);
/** Releases a report made by InvokeWithReport; null is ignored. Reports
 * shown to a call observer are lent and must not be released. */
ZENTRO_EXPORT void SpecCallReportFree(SpecCallReportC* report);

/* ---- Asynchronous calls -------------------------------------------------- */

/** Called once with the result of an asynchronous call, on one of the
 * library's worker threads: the status, the answer (|response_length| bytes
 * followed by a NUL) when the status is 0 and "" otherwise, the call's
 * report, and the context given to InvokeAsync. The answer and the report
 * are lent for the duration of the call: copy what you keep. */
typedef void (*SpecInvokeDone)(int32_t status, const char* response, size_t response_length,
                               const SpecCallReportC* report, void* context);

/** Queues a call of the API |api_name| with the JSON text |request| and
 * returns 0 once it is accepted: |done| (may be null: the result is
 * dropped) is then called exactly once, on a worker thread, never on the
 * calling thread inside InvokeAsync. The call copies the handle's values
 * and both texts, so the handle may be deleted as soon as this returns.
 * Returns SPEC_ERR_ASYNC_REFUSED when the queue holds async_queue_limit
 * waiting calls already, after SpecAsyncShutdown, or while the process
 * exits: |done| is not called. SPEC_ERR_OUT_OF_RESOURCES when memory or a
 * thread could not be had: nothing is called either. |done| may queue
 * further calls but must not wait for one. Each finished call logs the
 * line Invoke logs, on the worker. See InvokeAsync in ZentroSpecSdk.h for
 * the workers, the limits and the order calls may rely on. */
ZENTRO_EXPORT int32_t InvokeAsync(SpecSDKHandle handle, const char* api_name,
                                  const char* request, SpecInvokeDone done, void* context);

/** Ends the asynchronous calls of the process: every later InvokeAsync is
 * refused with SPEC_ERR_ASYNC_REFUSED; waits up to |timeout_ms| for those
 * queued and running and returns how many had not finished (they still
 * call their done later). See SpecAsyncShutdown in ZentroSpecSdk.h, whose
 * C++ twin bears the same name. */
ZENTRO_EXPORT int32_t SpecAsyncShutdown(uint32_t timeout_ms);

/** Destroys a client handle. A null handle is ignored. */
ZENTRO_EXPORT void DeleteSpecSDK(SpecSDKHandle handle);

/* ---- Callbacks --------------------------------------------------------- */

/** SpecCallbackSDK decodes the callback request made of |method|, |headers|
 * (names in any letter case; a later item replaces an earlier one of the
 * same name, except that "zt-timestamp", "zt-nonce", "zt-secret-ver" or
 * "zt-signature" twice, in any mix of cases, refuses the request with
 * SPEC_ERR_SIGNATURE; null or a count of 0 is an empty set) and |body|. The
 * handle is made whether or not the request is valid: ask IsOk. |headers| is
 * only read. Release with DeleteSpecCallbackSDK. Returns null only when
 * memory is exhausted.
 *
 * The name is also that of the C++ class Velmora::Zentro::SpecCallbackSDK. A
 * C++ file that includes both headers and writes `using namespace
 * Velmora::Zentro;` must call this function as ::SpecCallbackSDK and name the
 * class in full. */
ZENTRO_EXPORT SpecCallbackSDKHandle SpecCallbackSDK(const char* method,
                                                    const SpecHeaderArray* headers,
                                                    const char* body);

/** True when the callback was verified, decrypted and parsed. */
ZENTRO_EXPORT bool IsOk(SpecCallbackSDKHandle handle);

/** Why the callback was rejected: 0 when IsOk is true, else the status code
 * (SPEC_ERR_SECRET, SPEC_ERR_SECRET_VER, SPEC_ERR_SIGNATURE, SPEC_ERR_UNPACK,
 * SPEC_ERR_NOT_JSON, or with the options that check them SPEC_ERR_TIMESTAMP or
 * SPEC_ERR_REPLAYED). */
ZENTRO_EXPORT int32_t GetStatus(SpecCallbackSDKHandle handle);

/* The callback's fields: the members of the JSON object its body decrypts
 * to. Each member is optional; one that is missing or holds another JSON
 * type (an object for "data", "7" for "agentid") reads as "", 0 or false,
 * and the callback is still accepted. On a rejected callback every field
 * reads so. The texts are lent (valid while the handle lives). */

/** "corpid" (JSON string): the corporation the callback is for. */
ZENTRO_EXPORT const char* GetCorpId(SpecCallbackSDKHandle handle);
/** "agentid" (JSON integer, 0 to 4294967295): the agent id. */
ZENTRO_EXPORT uint32_t GetAgentId(SpecCallbackSDKHandle handle);
/** "call_type" (JSON integer, 0 to 4294967295): the kind of callback. */
ZENTRO_EXPORT uint32_t GetCallType(SpecCallbackSDKHandle handle);
/** "data" (JSON string): the payload as a text; a structured payload arrives
 * as JSON inside this string, for the caller to parse. */
ZENTRO_EXPORT const char* GetData(SpecCallbackSDKHandle handle);
/** "is_async" (JSON true or false). */
ZENTRO_EXPORT bool GetIsAsync(SpecCallbackSDKHandle handle);
/** "job_info" (JSON string): sent on by a client handle made from the
 * callback (SpecSdk4). */
ZENTRO_EXPORT const char* GetJobInfo(SpecCallbackSDKHandle handle);
/** "ability_id" (JSON string): likewise sent on. */
ZENTRO_EXPORT const char* GetAbilityId(SpecCallbackSDKHandle handle);
/** "notify_id" (JSON string): the notify id the program put into the request
 * this callback answers (see GenerateNotifyId); key business events on such
 * ids of the program's own (see SPEC_ERR_REPLAYED). */
ZENTRO_EXPORT const char* GetNotifyId(SpecCallbackSDKHandle handle);

/** Destroys a callback handle. A null handle is ignored. */
ZENTRO_EXPORT void DeleteSpecCallbackSDK(SpecCallbackSDKHandle handle);

/** BuildResponseHeaderBody builds the reply to the callback. |headers| is a
 * header array made by SpecHeaderArrayNew (SpecHeaderArrayNew(0) will do):
 * its items are replaced by the reply's headers, in ascending order of name.
 * |*body| receives a fresh body buffer; a buffer it held before is released
 * first, so |*body| must be null or a buffer made by this interface. The
 * caller releases both (SpecHeaderArrayFree, SpecFreeBuffer). A null
 * |headers| or |body| drops that part of the reply. When memory is
 * exhausted nothing is written.
 *
 * Send the reply with HTTP status 200, the body as it is, and the headers
 * whose names begin with "zt-" (the reply's signature covers them). The
 * array also holds "Content-Length" and "Content-Type" ("text/plain"), which
 * a web server sets itself for the body it sends: copying them as well
 * would clash with its own (send the body as text/plain). */
ZENTRO_EXPORT void BuildResponseHeaderBody(SpecCallbackSDKHandle handle,
                                           const char* response,
                                           SpecHeaderArray* headers,
                                           char** body);

/* ---- Process-wide functions -------------------------------------------- */

/** Opens debug mode (see SpecOpenDebugMode in ZentroSpecSdk.h). A null token
 * counts as empty. The log line shows only the lengths of both tokens. False
 * also when memory is exhausted. */
ZENTRO_EXPORT bool SpecOpenDebugModeNative(const char* debug_token,
                                           const char* access_token);

/** @{ */
/** SpecLogC and SpecLogCWithReqId write |message| verbatim (it is not a format)
 * under the caller's |file| and |line|. |level| is 'E', 'I' or 'D'; any other
 * character drops the message and logs "undefined log level: <code>". A null
 * message writes nothing. */
ZENTRO_EXPORT void SpecLogC(char level, const char* file, int32_t line,
                            const char* message);
ZENTRO_EXPORT void SpecLogCWithReqId(const char* req_id, char level,
                                     const char* file, int32_t line,
                                     const char* message);
/** @} */

/** Returns a fresh notify id buffer (32 hexadecimal characters); the caller
 * frees it. Returns null only when memory is exhausted. */
ZENTRO_EXPORT char* GenerateNotifyId(void);

/** Remembers |key| (a null key counts as empty) for |ttl_seconds|: returns 0
 * the first time the key comes within that time, -10011 when it is remembered
 * already, -10014 when the replay memory shared by the program's replicas does
 * not answer in time or the call cannot be carried out (memory exhausted);
 * nothing is remembered then. See SpecRememberOnce in ZentroSpecSdk.h. */
ZENTRO_EXPORT int32_t SpecRememberOnceC(const char* key, uint32_t ttl_seconds);

/* ---- Options ----------------------------------------------------------- */

/** An options record (see SpecOptions in ZentroSpecSdk.h for what each option
 * does). SpecOptionsCreate makes one holding the protocol's defaults (null
 * only when memory is exhausted); the setters change the record only.
 * SpecApplyOptions puts the whole record in force for the process;
 * SpecUpdateOptionsC only the options whose setters were called on it.
 * Release with SpecOptionsDestroy (null is ignored). Setters ignore a null
 * record; a null text counts as empty.
 *
 * The log sink's contract: it is called on the thread that logs, possibly on
 * several threads at once, while the library holds its options lock shared
 * (SpecApplyOptions and SpecUpdateOptionsC wait for the sink calls in
 * progress). It must not unwind (no C++ exception, no longjmp out of it),
 * must not wait for a lock that a logging thread may hold, and should return
 * quickly. Lines it logs itself are dropped, and an options change made from
 * inside it is refused with -10012. */
typedef struct SpecOptionsC SpecOptionsC;

/** A new options record holding the protocol's defaults, or null when memory
 * is exhausted. */
ZENTRO_EXPORT SpecOptionsC* SpecOptionsCreate(void);
/** Releases an options record; null is ignored. */
ZENTRO_EXPORT void SpecOptionsDestroy(SpecOptionsC* options);

/* One setter per row of the library's options table, generated from it
 * (zentro-docgen, target update_readme): edit the table, not these. */
/* <!-- generated: options-c --> */
/** Sets verify_server_certificate: Verify the gateway's certificate chain and
 * host name. A server that fails the check gets no byte of the request, and
 * the call returns -10002. Off: any certificate is accepted. Non-zero turns it
 * on. */
ZENTRO_EXPORT void SpecOptionsSetVerifyServerCertificate(
    SpecOptionsC* options, int on);
/** Sets ca_file: PEM bundle of trusted certificates for the certificate check;
 * with neither a CA file nor a CA folder, the system store. A file that cannot
 * be read or holds no PEM certificate is refused with -10012. A null text
 * counts as empty. */
ZENTRO_EXPORT void SpecOptionsSetCaFile(
    SpecOptionsC* options, const char* text);
/** Sets ca_dir: Hashed folder of trusted certificates (as `openssl rehash`
 * makes it) for the certificate check, used beside the CA file. A folder that
 * does not open is refused with -10012. A null text counts as empty. */
ZENTRO_EXPORT void SpecOptionsSetCaDir(SpecOptionsC* options, const char* text);
/** Sets connect_timeout_ms: Bound in milliseconds on connecting and the TLS
 * handshake; 0 keeps the built-in 300 s. */
ZENTRO_EXPORT void SpecOptionsSetConnectTimeoutMs(
    SpecOptionsC* options, uint32_t value);
/** Sets read_timeout_ms: Longest silence in milliseconds while reading the
 * answer; 0 keeps the built-in 30 s. */
ZENTRO_EXPORT void SpecOptionsSetReadTimeoutMs(
    SpecOptionsC* options, uint32_t value);
/** Sets deadline_ms: Bound in milliseconds on the whole call, however slowly
 * the server sends; 0 keeps the transport's built-in deadline. */
ZENTRO_EXPORT void SpecOptionsSetDeadlineMs(
    SpecOptionsC* options, uint32_t value);
/** Sets answer_max_age_seconds: Largest distance in seconds, either way,
 * between the local clock and the signed "zt-timestamp" of an answer. An
 * answer outside it, or whose timestamp is missing or not plain decimal, gives
 * -10010; checked after the signature, before decryption. 0: not checked. */
ZENTRO_EXPORT void SpecOptionsSetAnswerMaxAgeSeconds(
    SpecOptionsC* options, uint32_t value);
/** Sets callback_max_age_seconds: The same for callbacks: -10010 and the reply
 * "zt-status" "2". It also bounds how long replay rejection remembers a
 * signature. 0: not checked. */
ZENTRO_EXPORT void SpecOptionsSetCallbackMaxAgeSeconds(
    SpecOptionsC* options, uint32_t value);
/** Sets reject_replayed_callbacks: Refuse a callback whose signature was
 * already accepted, with -10011 and the reply "zt-status" "2". Needs a
 * callback max age (refused with -10012 without one). At most 65536 signatures
 * are remembered (about 4 MiB); past that the oldest are forgotten early and
 * one WARN line says so. The memory keys on the signature: two genuine
 * callbacks with the same body, second and nonce count as one, so key business
 * events on their own ids, not on this. Non-zero turns it on. */
ZENTRO_EXPORT void SpecOptionsSetRejectReplayedCallbacks(
    SpecOptionsC* options, int on);
/** Sets reuse_connections: Keep idle connections open for later calls to the
 * same host, port and TLS settings. Off: one connection per call. Non-zero
 * turns it on. */
ZENTRO_EXPORT void SpecOptionsSetReuseConnections(
    SpecOptionsC* options, int on);
/** Sets proxy: HTTP proxy for every call, as http://[USER:PASSWORD@]HOST:PORT
 * (a bracketed IPv6 address for HOST; USER and PASSWORD percent-encoded where
 * needed); empty: none. Calls reach the gateway through a CONNECT tunnel; the
 * credentials go on the CONNECT alone, and the certificate check is made
 * against the gateway's name. Any other scheme, or a URL that does not parse,
 * is refused with -10012. The password never appears in a log line; the
 * options line shows the credentials as ***. A null text counts as empty. */
ZENTRO_EXPORT void SpecOptionsSetProxy(SpecOptionsC* options, const char* text);
/** Sets no_proxy: Hosts reached directly although a proxy is set: a
 * comma-separated list of exact names, domain suffixes (.example.com or
 * example.com also match their subdomains), IPv4 or IPv6 addresses, or * for
 * all. A null text counts as empty. */
ZENTRO_EXPORT void SpecOptionsSetNoProxy(
    SpecOptionsC* options, const char* text);
/** Sets use_environment_proxy: Take the proxy from the environment when the
 * proxy option is empty: https_proxy, else HTTPS_PROXY (never HTTP_PROXY); and
 * the no-proxy list from no_proxy, else NO_PROXY, when that option is empty.
 * Read at every call. Off (the default): the environment is never read for
 * proxies. A variable that does not parse fails the call with -10002. Non-zero
 * turns it on. */
ZENTRO_EXPORT void SpecOptionsSetUseEnvironmentProxy(
    SpecOptionsC* options, int on);
/** Sets log_min_level: Lines of a less severe level than this are dropped
 * before they are formatted; the lowest level, debug, writes every line. Any
 * other level is refused with -10012. 'E', 'I' or 'D' (the default); any other
 * character makes SpecApplyOptions and SpecUpdateOptionsC refuse the record. */
ZENTRO_EXPORT void SpecOptionsSetLogMinLevel(SpecOptionsC* options, char level);
/** Sets log_sink: Receives each finished line, with the context given, instead
 * of standard output; null: standard output. Once the options that replace a
 * sink are in force, it is not called again, so its context may be freed. See
 * the log sink's contract for what a sink may do. |context| is passed to each
 * call. */
ZENTRO_EXPORT void SpecOptionsSetLogSink(
    SpecOptionsC* options, void (*sink)(const char* line, size_t length, void* context), void* context);
/** Sets replay_store: Where replay rejection and SpecRememberOnce remember what
 * they saw: empty, this process's memory;
 * `redis://[:PASSWORD@]HOST[:PORT][/DB]` or `unix:///PATH[?db=N]`, a Redis
 * server shared by every replica of the program. A URL that does not parse is
 * refused with -10012. The password shows as `***` in the "options set" line
 * and never in an error text. A null text counts as empty. */
ZENTRO_EXPORT void SpecOptionsSetReplayStore(
    SpecOptionsC* options, const char* text);
/** Sets replay_store_timeout_ms: Bound in milliseconds on connecting to the
 * replay store and on each of its commands; 0 keeps 200. */
ZENTRO_EXPORT void SpecOptionsSetReplayStoreTimeoutMs(
    SpecOptionsC* options, uint32_t value);
/** Sets replay_store_fail_open: What a callback gets while the replay store
 * cannot answer in time. Off: refused with -10014 and the reply "zt-status"
 * "2", nothing decrypted. On: accepted as if unseen. Either way one ERR line
 * per outage, not per callback. Non-zero turns it on. */
ZENTRO_EXPORT void SpecOptionsSetReplayStoreFailOpen(
    SpecOptionsC* options, int on);
/** Sets replay_store_function: A replay store of the program's own instead of a
 * URL (not both: -10012): called with each key, its lifetime in milliseconds
 * and the context given, from the thread that checks the callback or calls
 * SpecRememberOnce; answers 0 (new: remembered now), 1 (seen before) or a
 * negative value (cannot answer, handled as the fail-open option says). Check
 * and insert must be one step. Null: no function. |context| is passed to each
 * call. */
ZENTRO_EXPORT void SpecOptionsSetReplayStoreFunction(
    SpecOptionsC* options, int (*store)(const char* key, size_t key_length, uint32_t ttl_ms, void* context), void* context);
/** Sets call_observer: Shown the report of every API call once, after the call,
 * on the thread that made it, with the context given; null: none. Same
 * contract as the log sink, except that a call reads it when it starts: a call
 * begun before the options that replace it still shows it its report, so keep
 * its context until such calls have returned. |context| is passed to each
 * call. */
ZENTRO_EXPORT void SpecOptionsSetCallObserver(
    SpecOptionsC* options, void (*observer)(const SpecCallReportC* report, void* context), void* context);
/** Sets async_threads: Workers that carry out asynchronous calls (InvokeAsync).
 * 0: four per CPU that the process may use (its CPU affinity, and the CPU
 * quota of its cgroup, v2 cpu.max or v1 cpu.cfs_quota_us, rounded up), at
 * least 4 and at most 64. At most 1024 are started. Read once, by the first
 * asynchronous call of the process (of a forked child: its own first): the
 * workers are shared by every handle and a later change does not resize them.
 * No worker is started before the first asynchronous call. */
ZENTRO_EXPORT void SpecOptionsSetAsyncThreads(
    SpecOptionsC* options, uint32_t value);
/** Sets async_queue_limit: Asynchronous calls that may wait for a worker, in
 * the whole process; a call that finds this many waiting is refused with
 * -10015 and nothing is called for it. Calls being carried out do not count.
 * Read by each asynchronous call as it is queued; 0 keeps 1024. */
ZENTRO_EXPORT void SpecOptionsSetAsyncQueueLimit(
    SpecOptionsC* options, uint32_t value);
/* <!-- end of generated: options-c --> */

/** Puts every option of |options| in force, whether its setter was called or
 * not, and returns 0; or returns -10012 and changes nothing (see
 * SpecSetOptions; also for a null record, or one a setter could not fill for
 * lack of memory). The record stays the caller's. */
ZENTRO_EXPORT int32_t SpecApplyOptions(const SpecOptionsC* options);

/** Changes only the options whose setters were called on |options|, in one
 * step, and keeps the others as they are in force (see SpecUpdateOptions);
 * returns 0, or -10012 with nothing changed, as SpecApplyOptions. A thread
 * that replaces only the log sink this way cannot undo another thread's
 * change of a timeout, nor the other way round. The record stays the
 * caller's. */
ZENTRO_EXPORT int32_t SpecUpdateOptionsC(const SpecOptionsC* options);

/* ---- Buffers and header arrays for C callers --------------------------- */

/** Releases a buffer handed out by this interface. Null is ignored. */
ZENTRO_EXPORT void SpecFreeBuffer(char* buffer);

/** Makes a header array of |count| empty items (count <= 0: no items).
 * Returns null when memory is exhausted. */
ZENTRO_EXPORT SpecHeaderArray* SpecHeaderArrayNew(int32_t count);

/** Sets item |index| to |key| and |value|. Returns 0, or -1 for an index out
 * of range or a null argument. */
ZENTRO_EXPORT int32_t SpecHeaderArraySet(SpecHeaderArray* array, int32_t index,
                                         const char* key, const char* value);

/** Adds an item |key| = |value| after the last one, as a web server's walk
 * over its request headers needs. Returns 0, or -1 for a null argument or
 * when memory is exhausted (the array is then unchanged). */
ZENTRO_EXPORT int32_t SpecHeaderArrayAppend(SpecHeaderArray* array,
                                            const char* key, const char* value);

/** @{ */
/** The number of items (0 for null), and the key and value of item |index|
 * (lent; null when the index is out of range). */
ZENTRO_EXPORT int32_t SpecHeaderArrayCount(const SpecHeaderArray* array);
ZENTRO_EXPORT const char* SpecHeaderArrayKey(const SpecHeaderArray* array,
                                             int32_t index);
ZENTRO_EXPORT const char* SpecHeaderArrayValue(const SpecHeaderArray* array,
                                               int32_t index);
/** @} */

/** Releases the item array and the record. Null is ignored. */
ZENTRO_EXPORT void SpecHeaderArrayFree(SpecHeaderArray* array);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* ZENTRO_SPEC_SDK_C_H_ */
