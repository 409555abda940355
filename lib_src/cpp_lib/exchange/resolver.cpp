// Bounded name resolution on a thread of its own per lookup.
#include "exchange/resolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace Velmora {
namespace Zentro {
namespace {

std::atomic<LookupFunction> g_lookup{nullptr};

// What the caller and the lookup thread share; the last of the two to let
// go frees it, so a caller that stopped waiting leaves nothing dangling.
struct Lookup {
  std::string host;
  std::string service;
  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false;
  int rc = EAI_FAIL;
  std::vector<ResolvedAddress> addresses;
};

void Collect(const addrinfo* list, std::vector<ResolvedAddress>* out) {
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddress a;
    std::memcpy(&a.address, ai->ai_addr, ai->ai_addrlen);
    a.length = ai->ai_addrlen;
    a.family = ai->ai_family;
    out->push_back(a);
  }
}

addrinfo Hints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags;
  return hints;
}

void RunLookup(const std::shared_ptr<Lookup>& lookup, LookupFunction fn) {
  const addrinfo hints = Hints(AI_ADDRCONFIG);
  addrinfo* list = nullptr;
  const int rc = fn(lookup->host.c_str(), lookup->service.c_str(), &hints, &list);
  std::vector<ResolvedAddress> found;
  if (rc == 0) Collect(list, &found);
  if (list != nullptr) freeaddrinfo(list);
  std::lock_guard<std::mutex> lock(lookup->mu);
  lookup->rc = rc;
  lookup->addresses = std::move(found);
  lookup->done = true;
  lookup->done_cv.notify_all();
}

}  // namespace

void SetLookupFunctionForTesting(LookupFunction lookup) { g_lookup.store(lookup); }

ResolveOutcome Resolve(const std::string& host, int port, std::chrono::milliseconds bound,
                       std::vector<ResolvedAddress>* out) {
  out->clear();
  const std::string service = std::to_string(port);
  // An address needs no lookup, and no thread.
  {
    const addrinfo hints = Hints(AI_NUMERICHOST);
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0) {
      Collect(list, out);
      freeaddrinfo(list);
      return out->empty() ? ResolveOutcome::kFailed : ResolveOutcome::kResolved;
    }
  }
  if (bound.count() <= 0) return ResolveOutcome::kTimedOut;
  LookupFunction fn = g_lookup.load();
  if (fn == nullptr) fn = &getaddrinfo;
  auto lookup = std::make_shared<Lookup>();
  lookup->host = host;
  lookup->service = service;
  try {
    std::thread(RunLookup, lookup, fn).detach();
  } catch (const std::system_error&) {
    return ResolveOutcome::kFailed;  // no thread to spare: as a failed lookup
  }
  std::unique_lock<std::mutex> lock(lookup->mu);
  if (!lookup->done_cv.wait_for(lock, bound, [&] { return lookup->done; })) {
    return ResolveOutcome::kTimedOut;
  }
  if (lookup->rc != 0 || lookup->addresses.empty()) return ResolveOutcome::kFailed;
  *out = std::move(lookup->addresses);
  return ResolveOutcome::kResolved;
}

}  // namespace Zentro
}  // namespace Velmora
