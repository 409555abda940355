// Network address helpers: the classification tables, the interface scan on
// this host, and the scan inside network namespaces that the test builds
// itself (loopback only, and loopback with more than ten addresses).
//
// Name lookups here never leave the machine: "localhost" is answered from
// /etc/hosts, and the lookup of a missing name runs inside a namespace that
// has no route anywhere.
#include "iNetUtil.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

uint32_t NetOrder(const char* dotted) {
  struct in_addr addr;
  EXPECT_NE(inet_aton(dotted, &addr), 0) << dotted;
  return addr.s_addr;
}

// ---- Classification ------------------------------------------------------

struct V4Case {
  const char* ip;
  bool private_without_loopback;
  bool private_with_loopback;
};

const V4Case kV4Cases[] = {
    {"8.255.255.255", false, false},   {"9.0.0.0", true, true},
    {"9.1.2.3", true, true},           {"9.255.255.255", true, true},
    {"10.0.0.0", true, true},          {"10.255.255.255", true, true},
    {"11.0.0.0", false, false},        {"100.63.255.255", false, false},
    {"100.64.0.0", true, true},        {"100.127.255.255", true, true},
    {"100.128.0.0", false, false},     {"169.253.255.255", false, false},
    {"169.254.0.0", true, true},       {"169.254.255.255", true, true},
    {"169.255.0.0", false, false},     {"172.15.255.255", false, false},
    {"172.16.0.0", true, true},        {"172.31.255.255", true, true},
    {"172.32.0.1", false, false},      {"192.167.255.255", false, false},
    {"192.168.0.0", true, true},       {"192.168.255.255", true, true},
    {"192.169.0.0", false, false},     {"126.255.255.255", false, false},
    {"127.0.0.0", false, true},        {"127.0.0.1", false, true},
    {"127.255.255.255", false, true},  {"128.0.0.0", false, false},
    {"0.0.0.0", false, false},         {"255.255.255.255", false, false},
    {"8.8.8.8", false, false},
};

TEST(NetUtilTest, IPv4RangesInBothByteOrders) {
  for (const V4Case& c : kV4Cases) {
    SCOPED_TRACE(c.ip);
    uint32_t net = NetOrder(c.ip);
    uint32_t host = ntohl(net);
    EXPECT_EQ(Comm::IsPrivateIP(net, true, false), c.private_without_loopback);
    EXPECT_EQ(Comm::IsPrivateIP(host, false, false),
              c.private_without_loopback);
    EXPECT_EQ(Comm::IsPrivateIP(net, true, true), c.private_with_loopback);
    EXPECT_EQ(Comm::IsPrivateIP(host, false, true), c.private_with_loopback);
    EXPECT_EQ(Comm::IsPrivateIP(net), c.private_with_loopback);
  }
}

struct TextCase {
  const char* text;
  int is_private;       // IsPrivateIP / IsPrivateIPv6 of the text
  int v6_embedded_v4;   // isIPv6(text, true)
  int v6_plain;         // isIPv6(text, false)
};

const TextCase kTextCases[] = {
    {"10.1.2.3", 1, 0, 0},
    {"8.8.8.8", 0, 0, 0},
    {"127.0.0.1", 1, 0, 0},
    {"1.2.3.4", 0, 0, 0},
    // Short and numeric IPv4 forms that inet_aton accepts.
    {"10.1", 1, 0, 0},           // 10.0.0.1
    {"0x0a000001", 1, 0, 0},     // 10.0.0.1
    {"134744072", 0, 0, 0},      // 8.8.8.8
    // fc00::/7 is private; link-local, loopback and global are not.
    {"fd00::1", 1, 1, 1},
    {"fc00::", 1, 1, 1},
    {"fbff::1", 0, 1, 1},
    {"fe00::1", 0, 1, 1},
    {"fe80::1", 0, 1, 1},
    {"2001:db8::1", 0, 1, 1},
    {"::1", 0, 1, 1},
    {"::", 0, 1, 1},
    // IPv4-mapped and IPv4-compatible forms are judged by their IPv4 part.
    {"::ffff:192.168.1.1", 1, 0, 1},
    {"::ffff:10.0.0.1", 1, 0, 1},
    {"::ffff:8.8.8.8", 0, 0, 1},
    {"::ffff:127.0.0.1", 1, 0, 1},
    {"::10.0.0.1", 1, 0, 1},
    {"::8.8.8.8", 0, 0, 1},
    {"::0.0.0.2", 0, 0, 1},
    // Not an address at all.
    {"", -1, -1, -1},
    {"not-an-address", -1, -1, -1},
    {"1.2.3.4.5", -1, -1, -1},
    {"fd00:::1", -1, -1, -1},
    {"::ffff:1.2.3.256", -1, -1, -1},
};

TEST(NetUtilTest, TextClassification) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    EXPECT_EQ(Comm::IsPrivateIP(c.text), c.is_private);
    EXPECT_EQ(Comm::IsPrivateIPv6(c.text), c.is_private);
    EXPECT_EQ(Comm::isIPv6(c.text, true), c.v6_embedded_v4);
    EXPECT_EQ(Comm::isIPv6(c.text, false), c.v6_plain);
  }
  const char* null_text = nullptr;
  EXPECT_EQ(Comm::IsPrivateIP(null_text), -1);
  EXPECT_EQ(Comm::IsPrivateIPv6(null_text), -1);
  EXPECT_EQ(Comm::isIPv6(null_text, true), -1);
}

TEST(NetUtilTest, MappedAndCompatibleForms) {
  struct Case {
    const char* text;
    bool mapped;
    bool compat;
  };
  const Case kCases[] = {
      {"::ffff:1.2.3.4", true, false}, {"::1.2.3.4", false, true},
      {"::0.0.0.2", false, true},      {"::", false, false},
      {"::1", false, false},           {"::1:ffff:1.2.3.4", false, false},
      {"ffff::1.2.3.4", false, false}, {"::ffff:0:1.2.3.4", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    struct in6_addr addr;
    ASSERT_EQ(inet_pton(AF_INET6, c.text, &addr), 1);
    EXPECT_EQ(Comm::isV4MappedIPv6(addr), c.mapped);
    EXPECT_EQ(Comm::isV4CompatIPv6(addr), c.compat);
  }
}

// ---- Interface scan on this host -------------------------------------------

// The host's IPv4 interface addresses as getifaddrs (netlink) sees them: an
// independent view to check the SIOCGIFCONF scan against.
std::set<std::string> HostIPv4Addresses() {
  std::set<std::string> out;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    struct sockaddr_in sin;
    std::memcpy(&sin, it->ifa_addr, sizeof(sin));
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &sin.sin_addr, text, sizeof(text)) != nullptr) {
      out.insert(text);
    }
  }
  freeifaddrs(list);
  return out;
}

TEST(NetUtilTest, HostScanReturnsWhatItClaims) {
  std::set<std::string> host = HostIPv4Addresses();
  bool has_routable_private = false;
  bool has_public = false;
  for (const std::string& ip : host) {
    uint32_t net = NetOrder(ip.c_str());
    has_routable_private |= Comm::IsPrivateIP(net, true, false);
    has_public |= !Comm::IsPrivateIP(net, true, true);
  }

  std::string first_private = Comm::GetFirstPrivateIP();
  SCOPED_TRACE("first private " + first_private);
  EXPECT_EQ(Comm::IsPrivateIP(first_private.c_str()), 1);
  EXPECT_TRUE(host.count(first_private) || first_private == "127.0.0.1");
  if (has_routable_private) {
    EXPECT_TRUE(Comm::IsPrivateIP(NetOrder(first_private.c_str()), true, false));
  }

  std::string first_public = Comm::GetFirstNonPrivateIP();
  SCOPED_TRACE("first non-private " + first_public);
  if (has_public) {
    EXPECT_EQ(Comm::IsPrivateIP(first_public.c_str()), 0);
    EXPECT_EQ(host.count(first_public), 1u);
  } else {
    EXPECT_EQ(first_public, "127.0.0.1");
  }

  // The numeric forms agree with the text forms in both byte orders.
  EXPECT_EQ(Comm::GetFirstPrivateIP(true), NetOrder(first_private.c_str()));
  EXPECT_EQ(Comm::GetFirstPrivateIP(false),
            ntohl(NetOrder(first_private.c_str())));
  EXPECT_EQ(Comm::GetFirstNonPrivateIP(true), NetOrder(first_public.c_str()));
  EXPECT_EQ(Comm::GetFirstNonPrivateIP(false),
            ntohl(NetOrder(first_public.c_str())));
}

TEST(NetUtilTest, LocalIPOfNamedInterface) {
  if (HostIPv4Addresses().count("127.0.0.1")) {
    EXPECT_EQ(Comm::GetLocalIP("lo"), "127.0.0.1");
  }
  EXPECT_EQ(Comm::GetLocalIP("no-such-if0"), "");
  EXPECT_EQ(Comm::GetLocalIP(""), "");
  EXPECT_EQ(Comm::GetLocalIP(nullptr), "");
  // A name longer than the kernel's 16-byte field is cut, not overrun.
  EXPECT_EQ(Comm::GetLocalIP(std::string(300, 'x').c_str()), "");
}

// ---- Name resolution --------------------------------------------------------

TEST(NetUtilTest, DnsLiteralsAreCopiedWithoutLookup) {
  const char* kLiterals[] = {"1.2.3.4", "10.1", "0x0a000001"};
  for (const char* literal : kLiterals) {
    std::string ip = "stale";
    EXPECT_EQ(Comm::iGetDnsIP(literal, ip), 0);
    EXPECT_EQ(ip, literal);
  }
}

TEST(NetUtilTest, DnsResolvesFromHostsFileOnManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRounds; ++i) {
        std::string ip;
        int rc = Comm::iGetDnsIP("localhost", ip);
        if (rc != 0 || ip != "127.0.0.1") {
          failures[t] = "rc " + std::to_string(rc) + " ip " + ip;
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

// ---- Private network namespaces -----------------------------------------

// Runs |body| in a forked child inside a new network namespace whose only
// interface, lo, has been brought up (so it holds 127.0.0.1). The child
// reports "key=value" lines; the parent gets them as a map. |skip| receives
// the reason when the namespace cannot be made (not root, no permission).
using Report = std::map<std::string, std::string>;

bool SetLoopbackUp(int sock) {
  struct ifreq req;
  std::memset(&req, 0, sizeof(req));
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(sock, SIOCGIFFLAGS, &req) < 0) return false;
  req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
  return ioctl(sock, SIOCSIFFLAGS, &req) == 0;
}

bool RunInLoopbackNamespace(const std::function<void(std::ostream&, int)>& body,
                            Report* report, std::string* skip) {
  int fds[2];
  if (pipe(fds) != 0) {
    *skip = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    *skip = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    std::ostringstream out;
    if (unshare(CLONE_NEWNET) != 0) {
      out << "skip=unshare(CLONE_NEWNET): " << std::strerror(errno) << "\n";
    } else {
      out << "ns.before_up.private=" << Comm::GetFirstPrivateIP() << "\n";
      out << "ns.before_up.public=" << Comm::GetFirstNonPrivateIP() << "\n";
      int sock = socket(AF_INET, SOCK_DGRAM, 0);
      if (sock < 0 || !SetLoopbackUp(sock)) {
        out << "skip=cannot bring lo up: " << std::strerror(errno) << "\n";
      } else {
        body(out, sock);
      }
      if (sock >= 0) close(sock);
    }
    std::string text = out.str();
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
    text.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "namespace child ended abnormally";

  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) (*report)[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (report->count("skip")) {
    *skip = (*report)["skip"];
    return false;
  }
  return true;
}

TEST(NetUtilNamespaceTest, LoopbackOnlyHostFallsBackToLoopback) {
  Report report;
  std::string skip;
  bool ran = RunInLoopbackNamespace(
      [](std::ostream& out, int) {
        out << "private=" << Comm::GetFirstPrivateIP() << "\n";
        out << "public=" << Comm::GetFirstNonPrivateIP() << "\n";
        out << "private.host=" << Comm::GetFirstPrivateIP(false) << "\n";
        out << "public.net=" << Comm::GetFirstNonPrivateIP(true) << "\n";
        out << "lo=" << Comm::GetLocalIP("lo") << "\n";
        // No route leads anywhere from here, so the lookup of a missing
        // name fails without sending anything.
        std::string ip = "stale";
        int rc = Comm::iGetDnsIP("no-such-host.invalid", ip);
        out << "dns.rc=" << rc << "\n" << "dns.ip=" << ip << "\n";
      },
      &report, &skip);
  if (!ran) GTEST_SKIP() << "no private network namespace: " << skip;

  // With lo down there is no address at all: both scans fall back.
  EXPECT_EQ(report["ns.before_up.private"], "127.0.0.1");
  EXPECT_EQ(report["ns.before_up.public"], "127.0.0.1");
  // With lo up, 127.0.0.1 is found in the second pass of the private scan
  // and is the fallback of the non-private scan.
  EXPECT_EQ(report["private"], "127.0.0.1");
  EXPECT_EQ(report["public"], "127.0.0.1");
  EXPECT_EQ(report["private.host"], std::to_string(0x7F000001u));
  EXPECT_EQ(report["public.net"], std::to_string(htonl(0x7F000001u)));
  EXPECT_EQ(report["lo"], "127.0.0.1");
  EXPECT_EQ(report["dns.rc"], "-2");
  EXPECT_EQ(report["dns.ip"], "");
}

// Adds |dotted| with a /32 mask to lo under the alias label |label|.
bool AddLoopbackAlias(int sock, const std::string& label, const char* dotted) {
  struct ifreq req;
  std::memset(&req, 0, sizeof(req));
  std::strncpy(req.ifr_name, label.c_str(), IFNAMSIZ - 1);
  struct sockaddr_in sin;
  std::memset(&sin, 0, sizeof(sin));
  sin.sin_family = AF_INET;
  if (inet_aton(dotted, &sin.sin_addr) == 0) return false;
  std::memcpy(&req.ifr_addr, &sin, sizeof(sin));
  if (ioctl(sock, SIOCSIFADDR, &req) != 0) return false;
  // A /32 mask makes every alias its own primary address, so the kernel
  // lists them in the order they were added.
  inet_aton("255.255.255.255", &sin.sin_addr);
  std::memcpy(&req.ifr_netmask, &sin, sizeof(sin));
  return ioctl(sock, SIOCSIFNETMASK, &req) == 0;
}

TEST(NetUtilNamespaceTest, ScanSeesMoreThanTenAddresses) {
  Report report;
  std::string skip;
  bool ran = RunInLoopbackNamespace(
      [](std::ostream& out, int sock) {
        // Twelve non-private addresses first (documentation range, never
        // routed anywhere), then the only private one.
        for (int i = 1; i <= 12; ++i) {
          std::string ip = "198.51.100." + std::to_string(i);
          if (!AddLoopbackAlias(sock, "lo:" + std::to_string(i), ip.c_str())) {
            out << "skip=cannot add " << ip << ": " << std::strerror(errno)
                << "\n";
            return;
          }
        }
        if (!AddLoopbackAlias(sock, "lo:13", "10.9.8.7")) {
          out << "skip=cannot add 10.9.8.7: " << std::strerror(errno) << "\n";
          return;
        }
        out << "count=" << HostIPv4Addresses().size() << "\n";
        out << "private=" << Comm::GetFirstPrivateIP() << "\n";
        out << "public=" << Comm::GetFirstNonPrivateIP() << "\n";
        out << "alias=" << Comm::GetLocalIP("lo:13") << "\n";
      },
      &report, &skip);
  if (!ran) GTEST_SKIP() << "no private network namespace: " << skip;

  EXPECT_EQ(report["count"], "14");
  EXPECT_EQ(report["private"], "10.9.8.7");
  EXPECT_EQ(report["public"], "198.51.100.1");
  EXPECT_EQ(report["alias"], "10.9.8.7");
}

}  // namespace
