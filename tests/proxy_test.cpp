// Calls through an HTTP proxy (the simulator's CONNECT proxy) to the
// simulator's gateway, over real TLS on loopback. What matters most is what
// each hop received: the proxy gets the CONNECT with its own credentials and
// nothing of the platform request; the gateway gets the request and nothing
// of the proxy's credentials; no byte of the tunnel is clear-text HTTP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZentroSpecSdk.h"
#include "common/spec_options.h"
#include "connect_proxy.h"
#include "exchange/connection_pool.h"
#include "exchange/proxy_route.h"
#include "exchange/resolver.h"
#include "exchange/transport_options.h"
#include "exchange/transport_settings.h"
#include "platform_sim.h"
#include "transport_fixture.h"

namespace {

namespace zt = Velmora::Zentro;
using std::chrono::milliseconds;

const char kSecretLine[] =
    "14,proxy-sign-key,cHJveHktYWVzLWtleS0wMTIzNDU2Nzg5YWJjZGVmZ2g,prog-proxy";
const char kAnswer[] = "{\"errcode\":0,\"proxied\":true}";
const char kPassword[] = "pr0xy-s3cret";

bool HasHeader(const std::vector<std::pair<std::string, std::string>>& headers,
               const std::string& name) {
  for (const auto& h : headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

class ProxyTest : public testing::Test {
 protected:
  void SetUp() override {
    sim_.SetCanned("sync_msg", kAnswer);
    ASSERT_TRUE(sim_.Start(0, client_.secret()));
  }
  void TearDown() override { zt::ConnectionPool::Shared().CloseAll(); }

  // Settings that verify the gateway's certificate against its name
  // ("localhost"), so a tunnel to the wrong host, or TLS to the proxy,
  // would fail the call.
  zt::TransportSettings Verified() {
    zt::TransportSettings s = zt::BuiltInTransportSettings();
    s.verify_server_certificate = true;
    s.ca_file = client_.dir().Write("ca.pem", sim_.CaPem());
    return s;
  }

  transport_fixture::Client client_{kSecretLine};
  zentro_sim::PlatformSim sim_;
};

TEST_F(ProxyTest, EachHopGetsOnlyItsOwn) {
  struct Case {
    const char* name;
    zentro_sim::ProxyFault fault;
    bool require_auth;
    std::string credentials;  // in the URL
    const char* no_proxy;
    int32_t code;
    const char* trace;  // in the failed call's trace line
    size_t tunnels;
    size_t gateway_requests;
  };
  const std::string user_pw = std::string("alice:") + kPassword;
  const Case kCases[] = {
      {"no_auth", zentro_sim::ProxyFault::kNone, false, "", "", 0, nullptr, 1, 1},
      {"basic_auth", zentro_sim::ProxyFault::kNone, true, user_pw + "@", "", 0, nullptr, 1, 1},
      {"wrong_password_407", zentro_sim::ProxyFault::kNone, true, "alice:wrong@", "",
       zt::kSpecErrNoResponse, "proxy answered 407", 1, 0},
      {"refused_403", zentro_sim::ProxyFault::kRefuse403, false, "", "",
       zt::kSpecErrNoResponse, "proxy answered 403", 1, 0},
      {"closes_after_connect", zentro_sim::ProxyFault::kClose, false, "", "",
       zt::kSpecErrNoResponse, "proxy closed the connection", 1, 0},
      {"no_proxy_match", zentro_sim::ProxyFault::kNone, false, "", "example.com, LOCALHOST", 0,
       nullptr, 0, 1},
      {"no_proxy_suffix_miss", zentro_sim::ProxyFault::kNone, false, "", "calhost,xlocalhost,localhost.test",
       0, nullptr, 1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    zentro_sim::ConnectProxy proxy;
    if (c.require_auth) proxy.RequireAuth(user_pw);
    proxy.SetFault(c.fault);
    ASSERT_TRUE(proxy.Start("127.0.0.1", 0));
    const size_t before = sim_.Requests().size();
    zt::TransportSettings s = Verified();
    s.proxy = "http://" + c.credentials + "127.0.0.1:" + std::to_string(proxy.port());
    s.no_proxy = c.no_proxy;
    const auto call = client_.Invoke("localhost", sim_.port(), s);
    EXPECT_EQ(call.code, c.code) << call.log;
    if (c.trace != nullptr) {
      EXPECT_NE(call.log.find(c.trace), std::string::npos) << call.log;
    }
    if (c.code == 0) {
      EXPECT_EQ(call.response, kAnswer);
    }
    EXPECT_EQ(call.log.find(kPassword), std::string::npos) << call.log;
    proxy.Stop();

    const auto tunnels = proxy.Tunnels();
    ASSERT_EQ(tunnels.size(), c.tunnels);
    for (const auto& t : tunnels) {
      EXPECT_EQ(t.request_line, "CONNECT localhost:" + std::to_string(sim_.port()) + " HTTP/1.1");
      EXPECT_FALSE(t.clear_text_http);
      // The CONNECT carries the target and the proxy's credentials only.
      for (const auto& h : t.headers) {
        EXPECT_TRUE(strcasecmp(h.first.c_str(), "Host") == 0 ||
                    strcasecmp(h.first.c_str(), "Proxy-Authorization") == 0)
            << h.first;
      }
      EXPECT_EQ(HasHeader(t.headers, "Proxy-Authorization"), !c.credentials.empty());
    }
    const auto requests = sim_.Requests();
    ASSERT_EQ(requests.size() - before, c.gateway_requests);
    for (size_t i = before; i < requests.size(); ++i) {
      EXPECT_FALSE(HasHeader(requests[i].headers, "Proxy-Authorization"));
      EXPECT_FALSE(HasHeader(requests[i].headers, "Proxy-Connection"));
    }
  }
}

// The checks above can see the faults they guard against: the HTTP
// library's own proxy support sends the proxy's credentials through the
// tunnel to the gateway, and clear-text HTTP in a tunnel is flagged.
TEST_F(ProxyTest, TheHopChecksSeeALeak) {
  zentro_sim::ConnectProxy proxy;
  proxy.RequireAuth(std::string("alice:") + kPassword);
  ASSERT_TRUE(proxy.Start("127.0.0.1", 0));
  {
    httplib::SSLClient leaky("localhost", sim_.port());
    leaky.enable_server_certificate_verification(false);
    leaky.set_proxy("127.0.0.1", proxy.port());
    leaky.set_proxy_basic_auth("alice", kPassword);
    leaky.Post("/cgi-bin/x", "{}", "text/plain");
  }
  const auto requests = sim_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(HasHeader(requests.back().headers, "Proxy-Authorization"));
  {
    // A CONNECT by hand, then clear text through the tunnel.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(proxy.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    const std::string ask = "CONNECT localhost:" + std::to_string(sim_.port()) +
                            " HTTP/1.1\r\nProxy-Authorization: " + "Basic " +
                            "YWxpY2U6cHIweHktczNjcmV0" + "\r\n\r\nPOST / HTTP/1.1\r\n\r\n";
    ASSERT_EQ(send(fd, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
    char buf[256];
    EXPECT_GT(recv(fd, buf, sizeof(buf), 0), 0);
    shutdown(fd, SHUT_WR);
    while (recv(fd, buf, sizeof(buf), 0) > 0) {
    }
    close(fd);
  }
  proxy.Stop();
  const auto tunnels = proxy.Tunnels();
  ASSERT_EQ(tunnels.size(), 2u);
  EXPECT_EQ(tunnels[1].status, 200);
  EXPECT_TRUE(tunnels[1].clear_text_http);
}

// A proxy that takes the CONNECT and never answers: the call's deadline
// covers the wait, and so does the connect timeout when it is the shorter.
TEST_F(ProxyTest, StallingProxyEndsWithinTheShorterBound) {
  zentro_sim::ConnectProxy proxy;
  proxy.SetFault(zentro_sim::ProxyFault::kStall);
  ASSERT_TRUE(proxy.Start("127.0.0.1", 0));
  struct Case {
    const char* name;
    milliseconds deadline;
    milliseconds connect_timeout;
    const char* trace;
  };
  const Case kCases[] = {
      {"deadline", milliseconds(400), milliseconds(30000), ",deadline passed"},
      {"connect_timeout", milliseconds(30000), milliseconds(400), "proxy CONNECT timed out"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    zt::TransportSettings s = Verified();
    s.total_deadline = c.deadline;
    s.connect_timeout = c.connect_timeout;
    s.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
    const auto call = client_.Invoke("localhost", sim_.port(), s);
    EXPECT_EQ(call.code, zt::kSpecErrNoResponse);
    EXPECT_NE(call.log.find(c.trace), std::string::npos) << call.log;
    EXPECT_LT(call.took, milliseconds(5000));
  }
  proxy.Stop();
}

TEST_F(ProxyTest, ProxyOverIpv6) {
  zentro_sim::ConnectProxy proxy;
  proxy.RequireAuth(std::string("bob:") + kPassword);
  if (!proxy.Start("::1", 0)) GTEST_SKIP() << "no IPv6 loopback here";
  zt::TransportSettings s = Verified();
  s.proxy = std::string("http://bob:") + kPassword + "@[::1]:" + std::to_string(proxy.port());
  const auto call = client_.Invoke("localhost", sim_.port(), s);
  EXPECT_EQ(call.code, 0) << call.log;
  proxy.Stop();
  EXPECT_EQ(proxy.Tunnels().size(), 1u);
}

// A gateway reachable only over IPv6, directly and through the proxy.
TEST_F(ProxyTest, GatewayOverIpv6) {
  zentro_sim::PlatformSim v6;
  v6.SetCanned("sync_msg", kAnswer);
  v6.SetListenAddress("::1");
  if (!v6.Start(0, client_.secret())) GTEST_SKIP() << "no IPv6 loopback here";
  zentro_sim::ConnectProxy proxy;
  ASSERT_TRUE(proxy.Start("::1", 0));
  for (const bool proxied : {false, true}) {
    SCOPED_TRACE(proxied ? "through the proxy" : "direct");
    zt::TransportSettings s = zt::BuiltInTransportSettings();
    if (proxied) s.proxy = "http://[::1]:" + std::to_string(proxy.port());
    const auto call = client_.Invoke("::1", v6.port(), s);
    EXPECT_EQ(call.code, 0) << call.log;
  }
  proxy.Stop();
  ASSERT_EQ(proxy.Tunnels().size(), 1u);
  EXPECT_EQ(proxy.Tunnels()[0].request_line,
            "CONNECT [::1]:" + std::to_string(v6.port()) + " HTTP/1.1");
}

// Calls in a row with the same proxy URL: the route follows the no-proxy
// list and the host of each call, whatever the call before took.
TEST_F(ProxyTest, RouteFollowsEachCall) {
  zentro_sim::ConnectProxy proxy;
  ASSERT_TRUE(proxy.Start("127.0.0.1", 0));
  struct Step {
    const char* host;
    const char* no_proxy;
    size_t tunnels;  // after the call
  };
  const Step kSteps[] = {
      {"localhost", "", 1},
      {"localhost", "localhost", 1},
      {"127.0.0.1", "localhost", 2},
      {"127.0.0.1", "127.0.0.1", 2},
      {"localhost", "", 3},
  };
  zt::TransportSettings s = zt::BuiltInTransportSettings();
  s.proxy = "http://u:p@127.0.0.1:" + std::to_string(proxy.port());
  for (const Step& step : kSteps) {
    SCOPED_TRACE(std::string(step.host) + " / " + step.no_proxy);
    s.no_proxy = step.no_proxy;
    EXPECT_EQ(client_.Invoke(step.host, sim_.port(), s).code, 0);
    EXPECT_EQ(proxy.Tunnels().size(), step.tunnels);
  }
  proxy.Stop();
}

// A proxy whose answer to the CONNECT comes in pieces, the blank line split
// across two of them, and which then relays to the gateway: the client takes
// the whole head and nothing of the tunnel with it.
TEST_F(ProxyTest, AnswerInPieces) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const int proxy_port = ntohs(a.sin_port);
  const int gateway_port = sim_.port();
  std::thread relay([listener, gateway_port] {
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) return;
    std::string ask;
    char c;
    while (ask.find("\r\n\r\n") == std::string::npos && recv(client, &c, 1, 0) == 1) ask += c;
    const int gateway = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in g{};
    g.sin_family = AF_INET;
    g.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    g.sin_port = htons(static_cast<uint16_t>(gateway_port));
    if (connect(gateway, reinterpret_cast<sockaddr*>(&g), sizeof(g)) == 0) {
      for (const char* piece : {"HTTP/1.1 200 Connection established\r\n", "Via: 1.1 t\r\n\r", "\n"}) {
        send(client, piece, std::strlen(piece), MSG_NOSIGNAL);
        std::this_thread::sleep_for(milliseconds(50));
      }
      char buf[16384];
      for (;;) {
        pollfd p[2] = {{client, POLLIN, 0}, {gateway, POLLIN, 0}};
        if (poll(p, 2, 10000) <= 0) break;
        const int from = (p[0].revents != 0) ? 0 : 1;
        const ssize_t n = recv(p[from].fd, buf, sizeof(buf), 0);
        if (n <= 0 || send(p[1 - from].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
      }
    }
    close(gateway);
    close(client);
  });
  zt::TransportSettings s = Verified();
  s.proxy = "http://127.0.0.1:" + std::to_string(proxy_port);
  s.total_deadline = milliseconds(5000);
  const auto call = client_.Invoke("localhost", sim_.port(), s);
  EXPECT_EQ(call.code, 0) << call.log;
  EXPECT_EQ(call.response, kAnswer);
  relay.join();
  close(listener);
}

// With reuse on, calls ride one kept tunnel; a tunnel is never handed to a
// call for other proxy credentials.
TEST_F(ProxyTest, ReuseKeepsTunnelsPerProxyAndCredentials) {
  zentro_sim::ConnectProxy proxy;
  ASSERT_TRUE(proxy.Start("127.0.0.1", 0));
  zt::TransportSettings s = Verified();
  s.reuse_connections = true;
  const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
  s.proxy = "http://a:one@" + address;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client_.Invoke("localhost", sim_.port(), s).code, 0);
  EXPECT_EQ(proxy.Tunnels().size(), 1u);
  s.proxy = "http://a:two@" + address;
  EXPECT_EQ(client_.Invoke("localhost", sim_.port(), s).code, 0);
  EXPECT_EQ(proxy.Tunnels().size(), 2u);
  s.proxy = "";
  EXPECT_EQ(client_.Invoke("localhost", sim_.port(), s).code, 0);
  EXPECT_EQ(proxy.Tunnels().size(), 2u);
  zt::ConnectionPool::Shared().CloseAll();
  proxy.Stop();
  for (const auto& t : proxy.Tunnels()) EXPECT_FALSE(t.clear_text_http);
}

// The debug route goes through the proxy like the gateway's: its access
// token is in the path inside the tunnel, never on the CONNECT.
TEST_F(ProxyTest, DebugRouteThroughTheProxy) {
  zentro_sim::PlatformSim debug_sim;
  debug_sim.SetCanned("sync_msg", kAnswer);
  debug_sim.SetAccessToken("dbg-token-77");
  ASSERT_TRUE(debug_sim.Start(0, client_.secret()));
  ASSERT_TRUE(client_.env().OpenDebugMode(kSecretLine, "dbg-token-77"));
  zentro_sim::ConnectProxy proxy;
  ASSERT_TRUE(proxy.Start("127.0.0.1", 0));
  zt::TransportSettings s = zt::BuiltInTransportSettings();
  s.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
  const auto call = client_.Invoke("localhost", debug_sim.port(), s);
  EXPECT_EQ(call.code, 0) << call.log;
  proxy.Stop();
  const auto requests = debug_sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].debug_route);
  EXPECT_TRUE(requests[0].path_ok);
  const auto tunnels = proxy.Tunnels();
  ASSERT_EQ(tunnels.size(), 1u);
  EXPECT_EQ(tunnels[0].request_line.find("dbg-token"), std::string::npos);
  EXPECT_FALSE(tunnels[0].clear_text_http);
}

// Which proxy the options and the environment give a call.
TEST(ProxySelection, EnvironmentOnlyWhenAskedAndExplicitWins) {
  struct Case {
    const char* name;
    bool use_environment;
    const char* option_proxy;
    const char* option_no_proxy;
    const char* https_proxy;
    const char* HTTPS_PROXY;
    const char* no_proxy_env;
    const char* HTTP_PROXY;
    const char* want_proxy;
    const char* want_no_proxy;
  };
  const Case kCases[] = {
      {"off_reads_nothing", false, "", "", "http://env:1", "", "localhost", "", "", ""},
      {"on_lower_case", true, "", "", "http://env:1", "http://ENV:2", "localhost",
       "", "http://env:1", "localhost"},
      {"on_upper_case", true, "", "", "", "http://ENV:2", "", "", "http://ENV:2", ""},
      {"never_upper_http_proxy", true, "", "", "", "", "", "http://cgi:3", "", ""},
      {"explicit_beats_environment", true, "http://opt:4", "opt.example", "http://env:1", "",
       "localhost", "", "http://opt:4", "opt.example"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto set = [](const char* name, const char* value) {
      if (*value != '\0') setenv(name, value, 1);
      else unsetenv(name);
    };
    set("https_proxy", c.https_proxy);
    set("HTTPS_PROXY", c.HTTPS_PROXY);
    set("no_proxy", c.no_proxy_env);
    unsetenv("NO_PROXY");
    set("HTTP_PROXY", c.HTTP_PROXY);
    zt::OptionValues o;
    o.use_environment_proxy = c.use_environment;
    o.proxy = c.option_proxy;
    o.no_proxy = c.option_no_proxy;
    const zt::TransportSettings s = zt::WithOptions(zt::BuiltInTransportSettings(), o);
    EXPECT_EQ(s.proxy, c.want_proxy);
    EXPECT_EQ(s.no_proxy, c.want_no_proxy);
  }
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "HTTP_PROXY"}) unsetenv(name);
}

TEST(ProxySelection, NoProxyList) {
  struct Case {
    const char* list;
    const char* host;
    bool match;
  };
  const Case kCases[] = {
      {"*", "api.example.com", true},
      {"example.com", "api.example.com", true},
      {".example.com", "api.example.com", true},
      {".example.com", "example.com", true},
      {"example.com", "badexample.com", false},
      {"api.example.com", "example.com", false},
      {" a.test , EXAMPLE.com ", "x.example.COM", true},
      {"10.0.0.1", "10.0.0.1", true},
      {"10.0.0.1", "10.0.0.10", false},
      {"[::1]", "::1", true},
      {"::1", "[::1]", true},
      {"", "example.com", false},
      {",,", "example.com", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(zt::NoProxyMatches(c.list, c.host), c.match) << c.list << " / " << c.host;
  }
}

// An environment proxy that does not parse fails the call, with a reason
// that repeats nothing of the variable (it may hold a password).
TEST_F(ProxyTest, BrokenEnvironmentProxyFailsTheCall) {
  setenv("https_proxy", "socks5://u:hunter2@h:1", 1);
  zt::OptionValues o;
  o.use_environment_proxy = true;
  const auto call =
      client_.Invoke("localhost", sim_.port(), zt::WithOptions(zt::BuiltInTransportSettings(), o));
  unsetenv("https_proxy");
  EXPECT_EQ(call.code, zt::kSpecErrNoResponse);
  EXPECT_NE(call.log.find("proxy from the environment"), std::string::npos) << call.log;
  EXPECT_EQ(call.log.find("hunter2"), std::string::npos) << call.log;
}

// The "options set" line shows the proxy without its credentials.
TEST(ProxyOptions, PasswordNeverInTheOptionsLine) {
  zt::SpecOptions o;
  o.set_proxy(std::string("http://alice:") + kPassword + "@proxy.example:3128");
  testing::internal::CaptureStdout();
  ASSERT_EQ(zt::SpecSetOptions(o), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("proxy=http://***:***@proxy.example:3128"), std::string::npos) << out;
  EXPECT_EQ(out.find(kPassword), std::string::npos) << out;
  EXPECT_EQ(out.find("alice"), std::string::npos) << out;
  // A refused URL is not repeated either.
  o.set_proxy(std::string("ftp://alice:") + kPassword + "@proxy.example:21");
  testing::internal::CaptureStdout();
  EXPECT_EQ(zt::SpecSetOptions(o), zt::kSpecErrInvalidOptions);
  const std::string refused = testing::internal::GetCapturedStdout();
  EXPECT_EQ(refused.find(kPassword), std::string::npos) << refused;
  EXPECT_NE(refused.find("options refused"), std::string::npos) << refused;
}

// A resolver that never answers: the lookup is bounded by what is left of
// the deadline, for the gateway and for the proxy alike.
std::atomic<bool> g_release{false};
int NeverAnswers(const char*, const char*, const addrinfo*, addrinfo**) {
  while (!g_release.load()) std::this_thread::sleep_for(milliseconds(20));
  return EAI_AGAIN;
}

TEST_F(ProxyTest, ResolutionWithinTheDeadline) {
  zt::SetLookupFunctionForTesting(&NeverAnswers);
  struct Case {
    const char* name;
    const char* host;
    const char* proxy;
    const char* trace;
  };
  const Case kCases[] = {
      {"gateway", "gateway.invalid", "", ",deadline passed,resolve timed out"},
      {"proxy", "localhost", "http://proxy.invalid:3128", ",deadline passed,proxy resolve timed out"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    zt::TransportSettings s = zt::BuiltInTransportSettings();
    s.total_deadline = milliseconds(300);
    s.proxy = c.proxy;
    const auto call = client_.Invoke(c.host, sim_.port(), s);
    EXPECT_EQ(call.code, zt::kSpecErrNoResponse);
    EXPECT_NE(call.log.find(c.trace), std::string::npos) << call.log;
    EXPECT_LT(call.took, milliseconds(2000));
  }
  // Addresses need no lookup: a call to 127.0.0.1 still goes through.
  EXPECT_EQ(client_.Invoke("127.0.0.1", sim_.port(), zt::BuiltInTransportSettings()).code, 0);
  g_release.store(true);
  zt::SetLookupFunctionForTesting(nullptr);
}

}  // namespace
