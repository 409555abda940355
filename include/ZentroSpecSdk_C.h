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
 * - Header arrays (SpecHeaderArray) are made with SpecHeaderArrayNew, filled
 *   with SpecHeaderArraySet and released with SpecHeaderArrayFree. For C++ the
 *   layout of the two structs is public: the item array is allocated with
 *   new[] and released with delete[], the record itself with delete.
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
 * SPEC_ERR_SECRET, and so on). SpecStatusTextC gives a short text for each. */
enum SpecStatusC {
  SPEC_OK = 0, /**< success */
  /** Codes of the library. */
  SPEC_ERR_SECRET = -10001,        /**< secret record incomplete, or body not packed */
  SPEC_ERR_NO_RESPONSE = -10002,   /**< no HTTP response (connect, TLS, timeout) */
  SPEC_ERR_HTTP_STATUS = -10003,   /**< an HTTP status other than 200 */
  SPEC_ERR_UNPACK = -10004,        /**< a body could not be decrypted */
  SPEC_ERR_SIGNATURE = -10005,     /**< "zt-signature" missing or wrong */
  SPEC_ERR_UNKNOWN_API = -10006,   /**< the API name is not in the route table */
  SPEC_ERR_SECRET_VER = -10008,    /**< "zt-secret-ver" missing or different */
  SPEC_ERR_NOT_JSON = -10009,      /**< a decrypted callback is not a JSON object */
  SPEC_ERR_TIMESTAMP = -10010,         /**< "zt-timestamp" missing or outside the max age */
  SPEC_ERR_REPLAYED = -10011,      /**< a callback that was already accepted once */
  SPEC_ERR_INVALID_OPTIONS = -10012, /**< options refused; nothing changed */
  SPEC_ERR_ANSWER_TOO_LARGE = -10013, /**< the answer passed the size cap */
  SPEC_ERR_REPLAY_STORE_UNREACHABLE = -10014, /**< the shared replay memory did not answer */
  /** Codes of the Java classes. */
  SPEC_ERR_JAVA_NOT_INIT = -910001,         /**< the Java object's handle is closed */
  SPEC_ERR_JAVA_MISSING_REQUEST = -910002,  /**< Invoke: request is null */
  SPEC_ERR_JAVA_MISSING_API_NAME = -910003, /**< Invoke: API name is null */
  SPEC_ERR_JAVA_NO_RESPONSE_FIELD = -910004, /**< no String field "response" */
  SPEC_ERR_JAVA_NULL_RESPONSE = -910007,    /**< no answer text could be made */
  SPEC_ERR_JAVA_MISSING_METHOD = -920001,   /**< callback: method is null */
  SPEC_ERR_JAVA_MISSING_HEADERS = -920002,  /**< callback: header map is null */
  SPEC_ERR_JAVA_MISSING_BODY = -920003      /**< callback: body is null */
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
 * answer is dropped. A call that cannot be carried out at all (memory exhausted)
 * returns -10002. Logs one line with the elapsed milliseconds. */
ZENTRO_EXPORT int32_t Invoke(SpecSDKHandle handle, const char* api_name,
                             const char* request, char** response);

/** Destroys a client handle. A null handle is ignored. */
ZENTRO_EXPORT void DeleteSpecSDK(SpecSDKHandle handle);

/* ---- Callbacks --------------------------------------------------------- */

/** SpecCallbackSDK decodes the callback request made of |method|, |headers|
 * (a later item replaces an earlier one of the same name; null or a count of
 * 0 is an empty set) and |body|. The handle is made whether or not the request
 * is valid: ask IsOk. |headers| is only read. Release with
 * DeleteSpecCallbackSDK. Returns null only when memory is exhausted. */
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

/** @{ */
/** The callback's fields. On a rejected callback they are empty texts, 0 and
 * false. The texts are lent (valid while the handle lives). */
ZENTRO_EXPORT const char* GetCorpId(SpecCallbackSDKHandle handle);
ZENTRO_EXPORT uint32_t GetAgentId(SpecCallbackSDKHandle handle);
ZENTRO_EXPORT uint32_t GetCallType(SpecCallbackSDKHandle handle);
ZENTRO_EXPORT const char* GetData(SpecCallbackSDKHandle handle);
ZENTRO_EXPORT bool GetIsAsync(SpecCallbackSDKHandle handle);
ZENTRO_EXPORT const char* GetJobInfo(SpecCallbackSDKHandle handle);
ZENTRO_EXPORT const char* GetAbilityId(SpecCallbackSDKHandle handle);
ZENTRO_EXPORT const char* GetNotifyId(SpecCallbackSDKHandle handle);
/** @} */

/** Destroys a callback handle. A null handle is ignored. */
ZENTRO_EXPORT void DeleteSpecCallbackSDK(SpecCallbackSDKHandle handle);

/** BuildResponseHeaderBody builds the reply to the callback: |headers| receives
 * a fresh item array (ascending header names; any item array it held before
 * is released first, so |headers->items| must be null or an array made by
 * this interface) and |*body| a fresh body buffer (likewise, a buffer it held
 * before is released first, so |*body| must be null or a buffer made by this
 * interface). The caller releases both (SpecHeaderArrayFree or delete[] of
 * the items, SpecFreeBuffer). A null |headers| or |body| drops that part of
 * the reply. When memory is exhausted nothing is written. */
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
 * only when memory is exhausted); the setters change the record only, and
 * SpecApplyOptions puts the whole record in force for the process. Release
 * with SpecOptionsDestroy (null is ignored). Setters ignore a null record; a
 * null text counts as empty. */
typedef struct SpecOptionsC SpecOptionsC;

/** A new options record holding the protocol's defaults, or null when memory
 * is exhausted. */
ZENTRO_EXPORT SpecOptionsC* SpecOptionsCreate(void);
/** Releases an options record; null is ignored. */
ZENTRO_EXPORT void SpecOptionsDestroy(SpecOptionsC* options);

/** Non-zero turns the option on. */
ZENTRO_EXPORT void SpecOptionsSetVerifyServerCertificate(SpecOptionsC* options,
                                                         int on);
/** @{ */
/** PEM bundle and hashed folder of trusted certificates; both empty means the
 * system store. */
ZENTRO_EXPORT void SpecOptionsSetCaFile(SpecOptionsC* options, const char* path);
ZENTRO_EXPORT void SpecOptionsSetCaDir(SpecOptionsC* options, const char* path);
/** @} */
/** @{ */
/** Transport limits in milliseconds; 0 keeps the built-in value. */
ZENTRO_EXPORT void SpecOptionsSetConnectTimeoutMs(SpecOptionsC* options,
                                                  uint32_t ms);
ZENTRO_EXPORT void SpecOptionsSetReadTimeoutMs(SpecOptionsC* options,
                                               uint32_t ms);
ZENTRO_EXPORT void SpecOptionsSetDeadlineMs(SpecOptionsC* options, uint32_t ms);
/** @} */
/** @{ */
/** Largest age (either way) of a signed "zt-timestamp"; 0: not checked.
 * Outside it: -10010. */
ZENTRO_EXPORT void SpecOptionsSetAnswerMaxAgeSeconds(SpecOptionsC* options,
                                                     uint32_t seconds);
ZENTRO_EXPORT void SpecOptionsSetCallbackMaxAgeSeconds(SpecOptionsC* options,
                                                       uint32_t seconds);
/** @} */
/** Non-zero refuses a callback seen before with -10011; needs a callback max
 * age. */
ZENTRO_EXPORT void SpecOptionsSetRejectReplayedCallbacks(SpecOptionsC* options,
                                                         int on);
/** Non-zero keeps idle connections open for later calls to the same host,
 * port and TLS settings. */
ZENTRO_EXPORT void SpecOptionsSetReuseConnections(SpecOptionsC* options, int on);
/** 'E', 'I' or 'D' (the default, every line); lines of a less severe level
 * are dropped. Any other character makes SpecApplyOptions refuse the
 * record. */
ZENTRO_EXPORT void SpecOptionsSetLogMinLevel(SpecOptionsC* options, char level);
/** |sink| receives each finished line (|length| bytes ending with the line
 * feed, NUL after it) with |context|, instead of standard output; null
 * restores standard output. It may be called from several threads at once;
 * after SpecApplyOptions has replaced it, it is not called again. */
ZENTRO_EXPORT void SpecOptionsSetLogSink(
    SpecOptionsC* options,
    void (*sink)(const char* line, size_t length, void* context),
    void* context);

/** Puts |options| in force and returns 0, or returns -10012 and changes
 * nothing (see SpecSetOptions; also for a null record, or one a setter could
 * not fill for lack of memory). The record stays the caller's. */
ZENTRO_EXPORT int32_t SpecApplyOptions(const SpecOptionsC* options);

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
