// Helpers shared by the simulator's sources; not part of its interface.
#ifndef ZENTRO_TOOLS_SIM_SIM_INTERNAL_H_
#define ZENTRO_TOOLS_SIM_SIM_INTERNAL_H_

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform_sim.h"

namespace zentro_sim {

std::string ToHex(const unsigned char* data, size_t len, bool upper);
// A fresh random unsigned 32-bit number in decimal.
std::string RandomNonce();
// The current time in whole seconds since the epoch, in decimal.
std::string NowSeconds();
// The "zt-timestamp" header a message gets under |offset_s|, |text| and
// |omit| (see Fault and CallbackOptions); appended to |headers| unless
// omitted.
void AddTimestamp(int64_t offset_s, const std::string& text, bool omit,
                  HeaderList* headers);
// First value of the header whose name equals |name| ignoring ASCII case.
std::string FindHeaderNoCase(const HeaderList& headers, const std::string& name);
// |headers| with every name in lower case: what a receiver that reads names
// without regard to case signs over.
HeaderList WithLowerCaseNames(const HeaderList& headers);
// The first of "zt-timestamp", "zt-nonce", "zt-secret-ver" and
// "zt-signature" that occurs more than once in |headers|, in any mix of
// letter cases; "" when none does.
std::string RepeatedSignedName(const HeaderList& headers);
// How much older than the clock the signed timestamp of the recased-timestamp
// faults is.
constexpr int64_t kRecordedAnswerAgeS = 3600;
// |signature| with its first hex digit replaced by another one.
std::string CorruptSignature(const std::string& signature);

// The gateway's certificate and key, issued for one host name by a
// certificate authority made for this start only (its PEM is kept so that
// clients can be told to trust it; its key is thrown away).
struct TlsIdentity {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string ca_pem;
  TlsIdentity() = default;
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;
  ~TlsIdentity();
  bool Make(const std::string& host);
};
// The subjectAltName text of a certificate for |host|.
std::string SubjectAltNameFor(const std::string& host);

}  // namespace zentro_sim

namespace httplib {
class Server;
}

namespace zentro_sim {

// Makes |server| count each connection it accepts in |*count|, and keep
// for each one, on the worker thread that serves it, a ServedConnection
// that CurrentConnection() returns there.
void CountConnections(httplib::Server* server, std::atomic<size_t>* count);

// What the gateway knows of the connection a worker thread is serving. A
// connection is served on one worker thread from accept to close, so this
// lives on that thread and needs no lock.
struct ServedConnection {
  using Clock = std::chrono::steady_clock;
  uint64_t id = 0;
  int64_t accepted_ms = 0;
  Clock::time_point accepted;
  Clock::time_point handshake_start;  // the first ClientHello's arrival
  Clock::time_point handshake_done;
  bool handshake_started = false;
  bool handshake_finished = false;
  size_t requests = 0;             // requests handled so far
  uint64_t bytes_in = 0;           // socket bytes read and written so far
  uint64_t bytes_out = 0;
  uint64_t bytes_in_mark = 0;      // the counts when the previous answer was written
  uint64_t bytes_out_mark = 0;
  Clock::time_point idle_since;    // handshake end or the previous answer
  bool awaiting_request = false;   // the next record read starts a request
  Clock::time_point first_byte;
  // The answer being written and when it began.
  std::shared_ptr<ServedPhases::Written> answer;
  Clock::time_point answer_start;
};
// The connection the calling worker thread serves; null elsewhere.
ServedConnection* CurrentConnection();
// Has the TLS layer of every connection made from |ctx| tell the current
// ServedConnection about its handshake and every record it moves.
void WatchTlsTraffic(SSL_CTX* ctx);
// Marks the answer to the current request written (httplib's logger calls
// this after writing it): the bytes and time it took, and the connection
// waiting for the next request.
void AnswerWritten();

// Runs the accept loop of |server| (bound already) on |*thread| and waits
// until it accepts, at most |limit|. False, with the reason in |*error| and
// |*thread| joined, when the loop failed or ended before it accepted, or did
// not get there in time. Call after anything else that sets the server's
// new_task_queue (CountConnections).
bool StartAcceptLoop(httplib::Server* server, std::thread* thread, std::string* error,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace zentro_sim

#endif  // ZENTRO_TOOLS_SIM_SIM_INTERNAL_H_
