/*
 * Classifies IPv4 and IPv6 addresses against a fixed table of private blocks, lists the host's
 * IPv4 interface addresses and resolves host names to one IPv4 address. Addresses arrive in
 * network order from the kernel or the resolver. IsPrivateIP turns them into host order only to
 * compare them with the ranges, and the getters return whichever order the caller asks for. The
 * text classifiers try inet_pton for IPv6 first and fall back to inet_aton for IPv4. The only
 * state kept outside the stack is the per-thread random engine that iGetDnsIP uses to pick among
 * several resolved addresses.
 */
#include "iNetUtil.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace Comm {

namespace {

// An inclusive block of addresses, compared in host order by IsPrivateIP.
struct PrivateRange {
  const char* label;
  uint32_t first;  // host order
  uint32_t last;   // host order
};

// Packs four octets into a host-order value, for example Ip4(10, 0, 0, 1) is 0x0A000001, so the
// bounds below compare directly with ntohl results.
constexpr uint32_t Ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

const PrivateRange kPrivateRanges[] = {
    {"PRIVATE_IP_RANGE 9.0.0.0/8", Ip4(9, 0, 0, 0), Ip4(9, 255, 255, 255)},
    {"PRIVATE_IP_RANGE 10.0.0.0/8", Ip4(10, 0, 0, 0), Ip4(10, 255, 255, 255)},
    {"PRIVATE_IP_RANGE 100.64.0.0/10", Ip4(100, 64, 0, 0),
     Ip4(100, 127, 255, 255)},
    {"PRIVATE_IP_RANGE 169.254.0.0/16", Ip4(169, 254, 0, 0),
     Ip4(169, 254, 255, 255)},
    {"PRIVATE_IP_RANGE 172.16.0.0/12", Ip4(172, 16, 0, 0),
     Ip4(172, 31, 255, 255)},
    {"PRIVATE_IP_RANGE 192.168.0.0/16", Ip4(192, 168, 0, 0),
     Ip4(192, 168, 255, 255)},
};

constexpr uint32_t kLoopbackFirst = Ip4(127, 0, 0, 0);
constexpr uint32_t kLoopbackLast = Ip4(127, 255, 255, 255);
// The fallback answer of the two getters when no interface qualifies.
constexpr uint32_t kLoopbackHost = Ip4(127, 0, 0, 1);

// A closing guard for the short-lived sockets of the interface requests.
class SocketFd {
 public:
  // socket may fail and leave fd_ at -1, so every user checks get() before issuing an ioctl.
  SocketFd() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~SocketFd() {
    if (fd_ >= 0) close(fd_);
  }
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The IPv4 addresses (network order) of the host's configured interfaces, in
// the kernel's order. The buffer grows until the whole list fits, so hosts
// with many interfaces (containers, bridges) are scanned completely.
std::vector<uint32_t> InterfaceAddresses() {
  std::vector<uint32_t> addresses;
  SocketFd sock;
  if (sock.get() < 0) return addresses;

  // Bounds the doubling: capacity grows 10, 20, 40 … up to 81920, the first size at or above the
  // cap, and that last request is accepted even if it is full.
  constexpr size_t kMaxRecords = 1 << 16;
  std::vector<struct ifreq> records;
  size_t capacity = 10;
  for (;;) {
    // Each retry starts from a fresh zeroed buffer because the kernel rewrites the list from the
    // start.
    records.assign(capacity, ifreq{});
    struct ifconf conf;
    std::memset(&conf, 0, sizeof(conf));
    conf.ifc_len = static_cast<int>(capacity * sizeof(struct ifreq));
    conf.ifc_req = records.data();
    // A failing request returns the empty vector, since addresses are only filled after the loop.
    if (ioctl(sock.get(), SIOCGIFCONF, &conf) < 0) return addresses;
    // The kernel sets ifc_len to the bytes it actually used; dividing by the record size gives the
    // record count.
    size_t used = static_cast<size_t>(conf.ifc_len) / sizeof(struct ifreq);
    // A full buffer may mean the list was cut: ask again with more room.
    if (used < capacity || capacity >= kMaxRecords) {
      records.resize(used);
      break;
    }
    capacity *= 2;
  }

  for (const struct ifreq& record : records) {
    // Records of other address families are skipped, so only IPv4 addresses reach the result.
    if (record.ifr_addr.sa_family != AF_INET) continue;
    struct sockaddr_in sin;
    std::memcpy(&sin, &record.ifr_addr, sizeof(sin));
    addresses.push_back(sin.sin_addr.s_addr);
  }
  return addresses;
}

// The input is always in network order; only the host-order request needs a conversion.
uint32_t InOrder(uint32_t network_order_ip, bool network_order) {
  return network_order ? network_order_ip : ntohl(network_order_ip);
}

std::string FormatIPv4(uint32_t network_order_ip) {
  struct in_addr addr;
  addr.s_addr = network_order_ip;
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &addr, text, sizeof(text)) == nullptr) {
    // A formatting failure yields the loopback text rather than an empty string.
    return "127.0.0.1";
  }
  return text;
}

// One engine per thread, so concurrent lookups share no generator state.
std::mt19937& ThreadEngine() {
  thread_local std::mt19937 engine = [] {
    std::seed_seq::result_type seed;
    try {
      std::random_device device;
      // std::random_device may throw when no entropy source is available, which the catch below
      // handles.
      seed = device();
    } catch (...) {
      // No usable random device: the pick only spreads load, so a seed from
      // the clock and the thread is good enough.
      seed = static_cast<std::seed_seq::result_type>(
          std::chrono::steady_clock::now().time_since_epoch().count() ^
          std::hash<std::thread::id>()(std::this_thread::get_id()));
    }
    return std::mt19937(seed);
  }();
  return engine;
}

}  // namespace

bool IsPrivateIP(uint32_t ip, bool network_order, bool loopback_is_private) {
  uint32_t host_ip = network_order ? ntohl(ip) : ip;
  for (const PrivateRange& range : kPrivateRanges) {
    if (range.first <= host_ip && host_ip <= range.last) return true;
  }
  return loopback_is_private && kLoopbackFirst <= host_ip &&
         host_ip <= kLoopbackLast;
}

bool IsPrivateIP(uint32_t ip_network_order) {
  return IsPrivateIP(ip_network_order, true, true);
}

// Delegates to the text classifier, which also accepts IPv4 text.
int IsPrivateIP(const char* ip) { return IsPrivateIPv6(ip); }

bool isV4MappedIPv6(const in6_addr& addr) {
  const uint8_t* b = addr.s6_addr;
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return false;
  }
  return b[10] == 0xFF && b[11] == 0xFF;
}

bool isV4CompatIPv6(const in6_addr& addr) {
  const uint8_t* b = addr.s6_addr;
  for (int i = 0; i < 12; ++i) {
    if (b[i] != 0) return false;
  }
  // :: and ::1 are the unspecified and loopback addresses, not IPv4.
  bool zero_or_one = b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] <= 1;
  return !zero_or_one;
}

// The embedded IPv4 part is bytes 12..15, copied as they are, so it is already in network order.
// Otherwise the mask keeps the top seven bits, so only first bytes 0xFC and 0xFD count; fe80::
// link-local is not private.
bool IsPrivateIPv6(const in6_addr& addr) {
  if (isV4MappedIPv6(addr) || isV4CompatIPv6(addr)) {
    uint32_t v4;
    std::memcpy(&v4, addr.s6_addr + 12, sizeof(v4));
    return IsPrivateIP(v4, true, true);
  }
  return (addr.s6_addr[0] & 0xFE) == 0xFC;
}

int IsPrivateIPv6(const char* ip) {
  if (ip == nullptr) return -1;
  struct in6_addr addr6;
  if (inet_pton(AF_INET6, ip, &addr6) == 1) return IsPrivateIPv6(addr6) ? 1 : 0;
  struct in_addr addr4;
  // inet_aton also accepts shortened and numeric forms such as "10.1", and classifies them like
  // their dotted equivalents.
  if (inet_aton(ip, &addr4) != 0) {
    return IsPrivateIP(addr4.s_addr, true, true) ? 1 : 0;
  }
  return -1;
}

int isIPv6(const char* ip, bool embedded_v4_as_v4) {
  if (ip == nullptr) return -1;
  struct in6_addr addr6;
  if (inet_pton(AF_INET6, ip, &addr6) == 1) {
    if (embedded_v4_as_v4 &&
        (isV4MappedIPv6(addr6) || isV4CompatIPv6(addr6))) {
      return 0;
    }
    return 1;
  }
  struct in_addr addr4;
  return inet_aton(ip, &addr4) != 0 ? 0 : -1;
}

uint32_t GetFirstPrivateIP(bool network_order) {
  std::vector<uint32_t> addresses = InterfaceAddresses();
  // A routable private address is preferred to loopback, which every host
  // has; hence the two passes.
  for (uint32_t ip : addresses) {
    if (IsPrivateIP(ip, true, false)) return InOrder(ip, network_order);
  }
  for (uint32_t ip : addresses) {
    if (IsPrivateIP(ip, true, true)) return InOrder(ip, network_order);
  }
  return network_order ? htonl(kLoopbackHost) : kLoopbackHost;
}

std::string GetFirstPrivateIP() { return FormatIPv4(GetFirstPrivateIP(true)); }

uint32_t GetFirstNonPrivateIP(bool network_order) {
  for (uint32_t ip : InterfaceAddresses()) {
    // Loopback counts as private here, so 127.x interfaces are never returned and only the final
    // fallback yields 127.0.0.1.
    if (!IsPrivateIP(ip, true, true)) return InOrder(ip, network_order);
  }
  return network_order ? htonl(kLoopbackHost) : kLoopbackHost;
}

std::string GetFirstNonPrivateIP() {
  return FormatIPv4(GetFirstNonPrivateIP(true));
}

std::string GetLocalIP(const char* ifname) {
  if (ifname == nullptr) return std::string();
  SocketFd sock;
  if (sock.get() < 0) return std::string();
  struct ifreq request;
  std::memset(&request, 0, sizeof(request));
  // The record was zeroed above and the last byte is forced to NUL, so a longer name is cut to 15
  // characters and stays terminated.
  std::strncpy(request.ifr_name, ifname, IFNAMSIZ - 1);
  request.ifr_name[IFNAMSIZ - 1] = '\0';
  if (ioctl(sock.get(), SIOCGIFADDR, &request) < 0) return std::string();
  if (request.ifr_addr.sa_family != AF_INET) return std::string();
  struct sockaddr_in sin;
  std::memcpy(&sin, &request.ifr_addr, sizeof(sin));
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &sin.sin_addr, text, sizeof(text)) == nullptr) {
    return std::string();
  }
  return text;
}

int iGetDnsIP(const std::string& host, std::string& ip) {
  // Cleared first, so every failure path leaves |ip| empty.
  ip.clear();
  struct in_addr literal;
  // A literal accepted by inet_aton, shorthand forms included, is copied verbatim rather than
  // normalised to dotted form.
  if (inet_aton(host.c_str(), &literal) != 0) {
    ip = host;
    return 0;
  }

  struct addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  // One socket type, so each address is listed once.
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 ||
      list == nullptr) {
    return -2;
  }

  std::vector<struct in_addr> addresses;
  for (const struct addrinfo* it = list; it != nullptr; it = it->ai_next) {
    // Entries too short to hold an IPv4 socket address are skipped rather than copied.
    if (it->ai_family != AF_INET || it->ai_addr == nullptr ||
        it->ai_addrlen < sizeof(struct sockaddr_in)) {
      continue;
    }
    struct sockaddr_in sin;
    std::memcpy(&sin, it->ai_addr, sizeof(sin));
    addresses.push_back(sin.sin_addr);
  }
  // The list is freed before the pick because the addresses were copied out.
  freeaddrinfo(list);
  if (addresses.empty()) return -1;

  // addresses is non-empty here, so size() - 1 cannot wrap, and every entry has the same chance.
  std::uniform_int_distribution<size_t> pick(0, addresses.size() - 1);
  const struct in_addr& chosen = addresses[pick(ThreadEngine())];
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &chosen, text, sizeof(text)) == nullptr) return -1;
  ip = text;
  return 0;
}

}  // namespace Comm
