// zentro_sim: a stand-in for the platform side of the protocol, for tests.
//
// It plays three roles on loopback:
//   - the API gateway and the debug-transfer endpoint (PlatformSim, HTTPS with
//     a throw-away certificate and certificate authority made at start);
//   - the callback sender (SendCallback), which posts a signed, encrypted
//     callback to a program's web server and checks the reply;
//   - a toolbox of the wire format (Sign, Pack, Unpack, request and reply
//     crafting) for tests that talk to either side by hand.
//
// Everything here is written directly over OpenSSL, RapidJSON and cpp-httplib
// and shares no code with the library, so a fault in the library's signer,
// cipher or envelope cannot hide behind the same fault in its checker.
//
// Quick start for an end-to-end test of the local library variant:
//
//   zentro_sim::SimSecret secret = zentro_sim::SimSecret::Parse(kLine);
//   zentro_sim::PlatformSim sim;
//   ASSERT_TRUE(sim.Start(0, secret));  // 0: a port the system picks
//   ... write secret.Line() to the key file, call Invoke("sync_msg", ...) ...
//   std::vector<zentro_sim::RecordedRequest> got = sim.Requests();
//   EXPECT_TRUE(got[0].Accepted());
//   sim.SetFault("sync_msg", zentro_sim::Fault::Of(zentro_sim::FaultKind::kBadSignature));
//
// No function here logs a key or a decrypted payload.
#ifndef ZENTRO_TOOLS_SIM_PLATFORM_SIM_H_
#define ZENTRO_TOOLS_SIM_PLATFORM_SIM_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zentro_sim {

// An ordered list of HTTP headers, names kept exactly as written. The
// gateway matches the protocol headers of requests by exact lower-case name,
// as the signing rule does; answers (CheckApiResponse) and callback replies
// (CheckCallbackReply) are read without regard to case, as are Content-Type
// and Host. From httplib's multimap:
// HeaderList(res->headers.begin(), res->headers.end()).
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// First value of the header named exactly |name|, or "" when absent.
std::string FindHeader(const HeaderList& headers, const std::string& name);

// ---------------------------------------------------------------------------
// Secrets

// One secret line: "version,signing key,43-char AES key text,program id".
struct SimSecret {
  uint32_t version = 0;
  std::string sign_key;
  std::string aes_key_b64_43;  // standard Base64 of 32 bytes without its "="
  std::string program_id;

  // Parses a line as the sandbox writes it: comma-separated, empty fields
  // dropped, trailing white space of the program id removed. On any problem
  // (fewer than four fields, a version that is not a positive decimal number
  // below 2^32, an AES key text that is not 43 Base64 characters of a 32-byte
  // key) returns a SimSecret for which Complete() is false.
  static SimSecret Parse(const std::string& line);

  bool Complete() const;
  // The 32 raw AES key bytes ("" when the key text does not decode).
  std::string AesKey() const;
  // "ver,sign,aes,progid" followed by a line feed: the key file's content.
  std::string Line() const;
  // Base64 of Line() without the line feed: the debug token form.
  std::string DebugToken() const;
};

// What is wrong with a secret line, naming the field and the form it must
// have ("" for a complete line). Never repeats a key.
std::string SecretLineProblem(const std::string& line);

// ---------------------------------------------------------------------------
// Wire-format primitives

std::string Md5Hex(const std::string& data);  // 32 lower-case hex digits
std::string Base64Encode(const std::string& data);  // standard, "=" padded
// Strict standard Base64 (length a multiple of 4, alphabet only, "=" only at
// the end). Returns false and leaves |*out| alone on malformed input.
bool Base64Decode(const std::string& text, std::string* out);

// The text that the signature covers: the sorted lines "body-md5=<md5>",
// "method=<method>" and one "<name>=<value>" per header named exactly
// "zt-timestamp", "zt-nonce" or "zt-secret-ver" (every occurrence), each
// ended by a line feed. Empty values, and an empty method, give no line.
std::string CanonicalText(const std::string& method, const HeaderList& headers,
                          const std::string& body);
// HMAC-SHA256 over CanonicalText with |sign_key| as raw bytes, as 64
// lower-case hex digits.
std::string Sign(const std::string& sign_key, const std::string& method,
                 const HeaderList& headers, const std::string& body);
// Constant-time comparison of a received signature with the expected one.
bool SignatureMatches(const std::string& expected, const std::string& got);

// Transport text: AES-256-CBC with the key cut or zero-filled to 32 bytes,
// IV = its first 16 bytes, 32-byte padding blocks (value = pad length), then
// Base64.
std::string Pack(const std::string& aes_key, const std::string& plain);
// Inverse of Pack. Returns false (|*plain| untouched) when the text is not
// Base64, the ciphertext is not a positive multiple of 32 bytes, or the
// padding is not 1..32 bytes all of the pad value. An empty plain text
// (one whole block of padding) round-trips.
bool Unpack(const std::string& aes_key, const std::string& transport,
            std::string* plain);

// ---------------------------------------------------------------------------
// Route table: the 46 (API name, server path) rows the gateway serves.

struct Route {
  const char* api_name;
  const char* path;
};
const std::vector<Route>& Routes();
bool IsRoutePath(const std::string& path);
// The server path of |api_name|, or "" when the name is not in the table.
std::string PathOfApi(const std::string& api_name);

// Path prefix of the debug-transfer endpoint; the access token follows.
extern const char kDebugTransPrefix[];

// ---------------------------------------------------------------------------
// Crafting API requests by hand (what the library would send)

// The identity and payload of a request envelope.
struct Envelope {
  std::string corpid;
  uint32_t agentid = 0;
  std::string ability_id;
  std::string job_info;
  std::string data;
  // Compact JSON in member order corpid, agentid, ability_id, job_info, data.
  std::string ToJson() const;
};

struct CraftedRequest {
  std::string path;  // request target, incl. the query in debug mode
  HeaderList headers;  // includes "Content-Type: text/plain"
  std::string body;
};
// A correctly signed and encrypted request for |api_path| carrying
// |plain_envelope| (any text; use Envelope::ToJson for a valid one). With a
// non-empty |debug_token| it goes to the debug-transfer path with that token
// and names |api_path| in "zt-spec-trans-api".
CraftedRequest CraftApiRequest(const SimSecret& secret, const std::string& api_path,
                               const std::string& plain_envelope,
                               const std::string& debug_token = "");

// Outcome of checking a gateway response the way the library does: the
// version and signature headers are looked up ignoring case (as httplib's
// multimap does), while the signature itself takes exact lower-case names.
struct ResponseCheck {
  bool version_ok = false;    // "zt-secret-ver" equals the secret's version
  bool signature_ok = false;  // "zt-signature" verifies over "POST"
  bool body_ok = false;       // the body unpacks
  std::string plain;          // decrypted body when body_ok
  bool Ok() const { return version_ok && signature_ok && body_ok; }
};
ResponseCheck CheckApiResponse(const SimSecret& secret, const HeaderList& headers,
                               const std::string& body);

// ---------------------------------------------------------------------------
// The gateway

// Misbehaviour of the gateway for tests. Everything except kNone,
// kHttpStatus and kDropConnection still answers 200 after checking the
// request, and keeps every part of the answer right except the one named.
enum class FaultKind {
  kNone,
  kHttpStatus,           // answer |http_status| with a one-line body
  kWrongVersion,         // "zt-secret-ver" is version+1 (signed over it)
  kLeadingZeroVersion,   // "zt-secret-ver" is "0" + version (signed over it)
  kUpperCaseVersionName, // signed with the version, but the header is sent
                         // as "Zt-Secret-Ver", which the signing rule skips
  kBadSignature,         // one hex digit of the signature changed
  kMissingSignature,     // no "zt-signature" header
  kUpperCaseSignature,   // the right signature in upper-case hex
  kGarbageBody,          // body is not Base64 (signed as sent)
  kWrongLengthBody,      // body is Base64 of 48 bytes (signed as sent)
  kEmptyBody,            // empty body (signed as sent)
  kDropConnection,       // the TCP connection is shut down without any answer
  kReplayAnswer,         // the last answer this path sent, again byte for byte
                         // (headers and body; the first request is answered
                         // afresh and recorded): a genuinely signed answer
                         // played back to a later call
  kRecasedTimestamp,     // the signed "zt-timestamp" an hour older than it
                         // would be, and ahead of it an unsigned
                         // "Zt-Timestamp" with the current time: a recorded
                         // answer dressed up as fresh. With |omit_timestamp|
                         // the unsigned one comes alone.
};

struct Fault {
  FaultKind kind = FaultKind::kNone;
  int http_status = 500;  // for kHttpStatus
  int delay_ms = 0;       // wait before answering (any kind, also kNone)
  // The answer's "zt-timestamp" (signed as sent): the clock plus
  // |timestamp_offset_s| seconds, or |timestamp_text| verbatim when set;
  // |omit_timestamp| sends none. Apply to any kind that answers 200.
  int64_t timestamp_offset_s = 0;
  std::string timestamp_text;
  bool omit_timestamp = false;

  static Fault Of(FaultKind kind) { Fault f; f.kind = kind; return f; }
  static Fault Status(int status) { Fault f; f.kind = FaultKind::kHttpStatus; f.http_status = status; return f; }
  static Fault Delay(int ms) { Fault f; f.delay_ms = ms; return f; }
  static Fault TimestampOffset(int64_t s) { Fault f; f.timestamp_offset_s = s; return f; }
};
// Parses "kind[:arg]" as the program's --fault option takes it: none,
// status:N, wrong-version, leading-zero-version, upper-version-name,
// bad-signature, missing-signature, upper-signature, garbage-body,
// wrong-length-body, empty-body, drop, delay:MS, replay, recased-timestamp,
// ts-offset:[-]S, no-timestamp. False on unknown text.
bool ParseFault(const std::string& text, Fault* out);
const char* FaultName(FaultKind kind);

// What the gateway's side saw of the connection and the time of one request.
// Times are in microseconds on a monotonic clock; bytes are what crossed the
// socket (TLS records, the handshake included for a connection's first
// request), so they compare with what a client counts on its own socket.
struct ServedPhases {
  uint64_t connection = 0;       // 1, 2, ... in the order of acceptance; 0: unknown
  size_t request_on_connection = 0;  // 1 for a connection's first request
  int64_t accepted_ms = 0;       // when the connection was accepted (epoch ms)
  int64_t queued_us = 0;         // accepted until a worker took it up (first request)
  int64_t tls_us = 0;            // the TLS handshake (first request; 0 on a reused one)
  int64_t wait_us = 0;           // handshake end, or the previous answer, to the
                                 // request's first byte
  int64_t read_us = 0;           // first byte to the whole request read
  int64_t handle_us = 0;         // checks and answer (a delay fault included)
  uint64_t bytes_in = 0;         // read for this request
  // Filled once the answer is written, which is after the request observer
  // ran: |done| says whether it has been.
  struct Written {
    std::atomic<bool> done{false};
    std::atomic<uint64_t> bytes_out{0};  // written for this request
    std::atomic<int64_t> write_us{0};    // from the answer's start to written
  };
  std::shared_ptr<Written> written;

  bool reused() const { return request_on_connection > 1; }
};

// Everything the gateway saw of one POST and what it made of it.
struct RecordedRequest {
  std::string method;
  std::string target;  // path with the query, exactly as on the request line
  std::string host;    // the Host header ("localhost:47443", "127.0.0.1:47443")
  HeaderList headers;  // as received (grouped by name, case-insensitively)
  std::string body;    // raw body
  bool debug_route = false;  // sent to the debug-transfer path
  std::string api_path;      // route-table path (target or "zt-spec-trans-api")

  // Checks, all evaluated for every request.
  bool path_ok = false;          // a route path, or the debug path with a
                                 // valid token and "zt-spec-trans-api"
  bool content_type_ok = false;  // "text/plain"
  bool version_ok = false;       // "zt-secret-ver" equals the sim's version
  bool signature_ok = false;     // "zt-signature" verifies
  bool program_id_ok = false;    // "zt-program-id" equals the sim's (not enforced)
  bool body_ok = false;          // body unpacks with the sim's key
  bool envelope_ok = false;      // exactly the five members, types and order
  bool envelope_compact = false; // no blanks, canonical escapes (not enforced)

  std::string envelope_text;  // decrypted body when body_ok
  Envelope envelope;          // its members when envelope_ok

  int status = 0;          // HTTP status answered; 0 when the connection was dropped
  std::string reason;      // "" when accepted, else the one-line reason sent
  std::string response_text;  // plain response text when answered 200
  FaultKind fault = FaultKind::kNone;  // the fault applied to the answer
  ServedPhases served;     // connection, timing and bytes
  int remote_port = 0;     // the client's port (a proxy's, through one)

  bool Accepted() const { return reason.empty(); }
};

// The gateway: an HTTPS server on 127.0.0.1 with one secret line. Every POST
// is checked (path, content type, version, signature, body, envelope); a
// failing request gets 400/401/403/404/405 and a one-line reason in the
// body, a valid one gets 200 with a signed, encrypted answer. The answer is
// the canned text of its API (see SetCanned), or else the decrypted envelope.
// All member functions are thread-safe; the server answers on its own
// thread pool.
class PlatformSim {
 public:
  PlatformSim();
  ~PlatformSim();  // stops the server
  PlatformSim(const PlatformSim&) = delete;
  PlatformSim& operator=(const PlatformSim&) = delete;

  // Binds 127.0.0.1:|port| (0 = any free port) and starts serving. With a
  // non-empty |canned_json_path|, loads canned answers from that file: a JSON
  // object whose keys are API names or server paths; a string value is
  // answered as is, any other value as its compact JSON text. Returns false
  // (and serves nothing) when the secret is incomplete, the file is
  // unreadable or the port cannot be bound (also when another simulator
  // already listens there: the port is not shared). Call once per object.
  bool Start(int port, const SimSecret& secret, const std::string& canned_json_path = "");
  int port() const;  // the bound port, 0 before Start
  // Why the last Start returned false ("" after a successful one).
  const std::string& StartError() const;
  void Stop();       // idempotent; waits for the server thread

  // Access token required on the debug-transfer path. Empty (the default)
  // accepts any non-empty token.
  void SetAccessToken(const std::string& token);

  // Canned answer text for an API name or a server path (see Start).
  void SetCanned(const std::string& path_or_api, const std::string& text);

  // Misbehaviour for requests to one server path, given as the path or as
  // one of its API names; "*" applies to every path without its own fault.
  // Returns false for an unknown name.
  bool SetFault(const std::string& path_or_api, const Fault& fault);
  void ClearFaults();

  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();
  // Whether Requests() keeps what arrives (the default). A long-running
  // program that never reads them turns this off to keep memory flat.
  void KeepRequests(bool keep);

  // Called with every request once it is answered, on the server's thread,
  // without any lock of the simulator held. Set before Start. The record is
  // handed over (moved, not copied) when requests are not kept.
  void SetRequestObserver(std::function<void(RecordedRequest)> observer);

  // TLS and connections. The certificate is issued for |host| (call before
  // Start; default "localhost", which also names 127.0.0.1) by a certificate
  // authority made at Start, whose PEM CaPem() returns ("" before Start).
  void SetCertificateHost(const std::string& host);
  // The address to listen on (call before Start): 127.0.0.1 by default, or
  // ::1 to try clients over IPv6.
  void SetListenAddress(const std::string& address);
  std::string CaPem() const;
  // Connections stay open between requests (with TCP_NODELAY) for up to
  // |max_requests| requests and |idle_seconds| of silence; a request that
  // asks for "Connection: close" still closes its own. Call before Start;
  // the default is 1000 requests and 5 seconds.
  void SetKeepAlive(size_t max_requests, int idle_seconds);
  // TCP connections accepted since Start.
  size_t AcceptedConnections() const;

 private:
  bool Refuse(const std::string& why);  // records why Start failed; false

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// The callback sender

enum class CallbackFault {
  kNone,
  kWrongVersion,   // "zt-secret-ver" is version+1, signed over it; expect "1"
  kBadSignature,   // one hex digit of the signature changed; expect "2"
  kGarbageBody,    // body is not transport text; expect "2"
  kNonObjectJson,  // body decrypts to a JSON array; expect "2"
  kRecasedTimestamp,  // the signed "zt-timestamp" an hour older than it would
                      // be, and ahead of it an unsigned "Zt-Timestamp" with
                      // the current time; expect "2"
};
bool ParseCallbackFault(const std::string& text, CallbackFault* out);  // none, wrong-version, ...
// The names ParseCallbackFault takes, "none" first.
std::vector<std::string> CallbackFaultNames();

struct CallbackOptions {
  std::string req_id;           // "zt-req-id"; no header when empty
  std::string method = "POST";  // the request's method (signed as "POST")
  CallbackFault fault = CallbackFault::kNone;
  int timeout_ms = 10000;       // connect and read timeout of SendCallback
  // "zt-timestamp" (signed as sent): the clock plus |timestamp_offset_s|, or
  // |timestamp_text| verbatim when set; |omit_timestamp| sends none.
  int64_t timestamp_offset_s = 0;
  std::string timestamp_text;
  bool omit_timestamp = false;
  // The "zt-status" the reply must carry, when the receiver is known to
  // refuse what the fault alone does not tell (an old timestamp, a replay);
  // empty: derived from |fault|.
  std::string expect_status;
};

struct CallbackRequest {
  std::string method;
  HeaderList headers;  // zt-* headers and "Content-Type: text/plain"
  std::string body;
};
// Builds a callback request carrying |fields_json| (sent as the plain text;
// normally a JSON object with corpid, agentid, call_type, ...). Nothing is
// sent.
CallbackRequest CraftCallback(const SimSecret& secret, const std::string& fields_json,
                              const CallbackOptions& options);

// What the reply to a callback held, and whether that is what the platform
// expects for the request sent (status "0" for a clean request, "1" for a
// wrong version, "2" for any other fault). Reply headers are read as an HTTP
// client reads them, without regard to the letter case of their names; the
// reply's signature is checked over the values found, as if under their
// lower-case names, and a signed name that comes twice spoils it.
struct CallbackReply {
  bool responded = false;  // an HTTP response arrived
  int http_status = 0;
  HeaderList headers;
  std::string body;
  std::string zt_status;       // "zt-status" header, in any letter case
  bool version_ok = false;     // "0": "zt-secret-ver" equals ours
  bool signature_ok = false;   // "0": "zt-signature" verifies over the method used
  bool body_ok = false;        // "0": body empty or unpacks
  std::string plain;           // "0": decrypted body
  std::string expected_version;  // "1": "zt-secret-ver-expected"
  bool as_expected = false;
  std::string problem;         // why not as expected ("" when it is)
};
// Checks a reply received for a request built with |options|.
CallbackReply CheckCallbackReply(const SimSecret& secret, const CallbackOptions& options,
                                 int http_status, const HeaderList& headers,
                                 const std::string& body);
// Posts a crafted callback to |url| ("http://host:port/path") and checks the
// reply. Not responding counts as not as expected. When |sent| is given it
// receives the request as crafted (left alone when the URL is refused).
CallbackReply SendCallback(const std::string& url, const SimSecret& secret,
                           const std::string& fields_json, const CallbackOptions& options,
                           CallbackRequest* sent = nullptr);
// Posts |request| as it is: a recorded callback sent again is a replay.
CallbackReply SendCraftedCallback(const std::string& url, const SimSecret& secret,
                                  const CallbackOptions& options,
                                  const CallbackRequest& request);

// Callbacks to several replicas of one program: |count| deliveries, of which
// |replay_percent| per cent are exact replays of an earlier callback sent to
// another replica than the original (a load balancer in front of replicas),
// |concurrency| at a time. Replicas that share their replay memory accept
// each distinct callback exactly once, whichever copy comes first.
// One delivery, as it finished.
struct FanOutDelivery {
  enum class Outcome {
    kAccepted,  // "zt-status" "0" with a reply that verifies
    kRefused,   // "zt-status" "2" with an empty body: the replica saw it before
    kFailed,    // anything else: no answer, another status, a reply that
                // does not verify
  };
  size_t callback = 0;   // which distinct callback, 0-based
  size_t target = 0;     // index into FanOutOptions::targets
  bool replay = false;   // an exact replay of the callback, to another replica
  const CallbackRequest* request = nullptr;  // what went out (lent for the call)
  CallbackReply reply;   // responded false when no answer came
  Outcome outcome = Outcome::kFailed;
  std::string problem;   // for kFailed
  uint32_t latency_us = 0;  // sending to the whole reply
};

struct FanOutOptions {
  std::vector<std::string> targets;  // "http://host:port/path" of each replica
  size_t count = 1;
  size_t concurrency = 1;
  size_t replay_percent = 0;  // 0 to 100, leaving at least one original
  uint32_t seed = 1;          // of the replays' choice and order
  // Called for each delivery once it finished, on the thread that sent it,
  // with no lock of the sender held; may be empty.
  std::function<void(const FanOutDelivery&)> on_delivery;
};
struct FanOutReport {
  struct Target {
    std::string url;
    size_t accepted = 0;
    size_t refused = 0;
    size_t failed = 0;
  };
  size_t distinct = 0;
  size_t replays = 0;
  // Counted from the replies: "0" that verifies; "2" with an empty body;
  // anything else (no answer, another status, a reply that does not verify).
  size_t accepted = 0;
  size_t refused = 0;
  // Time from sending a callback to its whole reply, in microseconds, one
  // entry per delivery in the order they finished.
  std::vector<uint32_t> latency_us;
  size_t failed = 0;
  std::vector<Target> targets;
  std::string problem;  // the first failure, or why the counts are off
  // Every distinct callback accepted once, every replay refused, no failure.
  bool as_expected() const;
};
// Crafts the callbacks from |fields_json| and |options| (each with its own
// nonce and signature) and delivers them as |fan| says.
FanOutReport FanOutCallbacks(const SimSecret& secret, const std::string& fields_json,
                             const CallbackOptions& options, const FanOutOptions& fan);

}  // namespace zentro_sim

#endif  // ZENTRO_TOOLS_SIM_PLATFORM_SIM_H_
