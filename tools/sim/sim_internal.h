// Helpers shared by the simulator's sources; not part of its interface.
#ifndef ZENTRO_TOOLS_SIM_SIM_INTERNAL_H_
#define ZENTRO_TOOLS_SIM_SIM_INTERNAL_H_

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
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

// Makes |server| count each connection it accepts in |*count|.
void CountConnections(httplib::Server* server, std::atomic<size_t>* count);

// Runs the accept loop of |server| (bound already) on |*thread| and waits
// until it accepts, at most |limit|. False, with the reason in |*error| and
// |*thread| joined, when the loop failed or ended before it accepted, or did
// not get there in time. Call after anything else that sets the server's
// new_task_queue (CountConnections).
bool StartAcceptLoop(httplib::Server* server, std::thread* thread, std::string* error,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace zentro_sim

#endif  // ZENTRO_TOOLS_SIM_SIM_INTERNAL_H_
