// Name resolution with a bound on its time.
//
// The system's resolver (getaddrinfo) takes no timeout: a lookup behind a
// slow or silent DNS server blocks for as long as resolv.conf's retries
// allow, whatever the call's deadline. A lookup here runs on a short-lived
// thread of its own while the caller waits at most the time it was given;
// a lookup still going then is left to finish on its own and its result is
// dropped. Addresses (IPv4 or IPv6 literals) are read without a lookup.
#ifndef ZENTRO_RESOLVER_H_
#define ZENTRO_RESOLVER_H_

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

namespace Velmora {
namespace Zentro {

struct ResolvedAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = 0;
};

enum class ResolveOutcome { kResolved, kFailed, kTimedOut };

// The addresses of |host| with |port| (TCP, IPv4 and IPv6, in the order the
// system prefers), found within |bound|.
ResolveOutcome Resolve(const std::string& host, int port, std::chrono::milliseconds bound,
                       std::vector<ResolvedAddress>* out);

// The lookup function, getaddrinfo's shape. Tests replace it to make a
// resolver that never answers; null restores getaddrinfo. Set it while no
// call is resolving.
using LookupFunction = int (*)(const char* host, const char* service, const addrinfo* hints,
                               addrinfo** result);
void SetLookupFunctionForTesting(LookupFunction lookup);

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_RESOLVER_H_
