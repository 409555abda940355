// The transport under a misbehaving network, over real TLS on loopback: one
// table of listeners that refuse, stall, trickle, truncate, lie about their
// framing, send too much or hang up mid-request. Each row states the status
// Invoke must return and a loose bound on how long it may take; the
// sanitizer build checks that nothing leaks. Every call must also leave the
// program's SIGPIPE disposition and the thread's signal mask as they were.
#include <signal.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZentroSpecSdk.h"
#include "platform_sim.h"
#include "common/spec_env.h"
#include "client/spec_sdk_impl.h"
#include "sigpipe_state.h"
#include "tls_listener.h"
#include "exchange/transport_settings.h"

namespace {

namespace zt = Velmora::Zentro;
using std::chrono::milliseconds;
using std::chrono::seconds;
using tls_listener::Conn;

const char kSecretLine[] =
    "9,net-fault-sign-key,bmV0LWZhdWx0LWFlcy1rZXktMDEyMzQ1Njc4OWFiY2Q,prog-net-fault";

const zentro_sim::SimSecret& Secret() {
  static const zentro_sim::SimSecret secret = zentro_sim::SimSecret::Parse(kSecretLine);
  return secret;
}

size_t TraceLines(const std::string& out) {
  size_t count = 0;
  for (size_t at = out.find("TRACE invoke:"); at != std::string::npos;
       at = out.find("TRACE invoke:", at + 1)) {
    ++count;
  }
  return count;
}

const char kAnswerText[] = R"({"errcode":0,"errmsg":"ok","items":[1,2,3]})";

// Status line and headers of a signed answer whose (decoded) body is
// |body|, followed by |framing| headers, then the blank line.
std::string SignedHead(const std::string& body, const std::string& framing) {
  zentro_sim::HeaderList headers = {
      {"zt-secret-ver", std::to_string(Secret().version)},
      {"zt-timestamp", std::to_string(std::time(nullptr))},
      {"zt-nonce", "4242"},
  };
  headers.emplace_back("zt-signature",
                       zentro_sim::Sign(Secret().sign_key, "POST", headers, body));
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
  for (const auto& h : headers) head += h.first + ": " + h.second + "\r\n";
  return head + framing + "\r\n";
}

std::string PackedAnswer() { return zentro_sim::Pack(Secret().AesKey(), kAnswerText); }

std::string Gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string Chunked(const std::string& data, size_t piece) {
  std::string out;
  for (size_t at = 0; at < data.size(); at += piece) {
    const std::string part = data.substr(at, piece);
    char size[32];
    std::snprintf(size, sizeof(size), "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Settings of the rows: the local variant's own (its short read timeout is a
// build option), with a small cap and a short deadline where a row needs it.
constexpr size_t kSmallCap = 256 * 1024;
constexpr milliseconds kShortDeadline(2000);

milliseconds ReadTimeout() { return zt::BuiltInTransportSettings().read_timeout; }

struct Row {
  const char* name;
  std::function<void(Conn&)> serve;  // null: the port refuses connections
  int32_t code;
  milliseconds min_time;  // the call must not end before this...
  milliseconds max_time;  // ...nor after this (loose: sanitizer builds)
  size_t request_bytes = 16;
  size_t cap = 0;                    // 0: the built-in cap
  milliseconds deadline{0};          // 0: the built-in deadline
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

constexpr milliseconds kQuick(4000);

std::vector<Row> Rows() {
  const milliseconds rt = ReadTimeout();
  const milliseconds around_rt_min = rt - milliseconds(500);
  const milliseconds around_rt_max = rt + milliseconds(4000);
  std::vector<Row> rows = {
      {"connection_refused", nullptr, zt::kSpecErrNoResponse, milliseconds(0), kQuick},
      // The HTTP library waits for the handshake as long as for a connect
      // (300 s by default), not a read timeout: the deadline bounds it.
      {"accepts_but_never_starts_tls", [](Conn& c) { c.WaitForPeerClose(); },
       zt::kSpecErrNoResponse, kShortDeadline, kShortDeadline + milliseconds(3000), 16, 0,
       kShortDeadline},
      {"never_answers",
       [](Conn& c) {
         if (c.Handshake() && !c.ReadRequest().empty()) c.WaitForPeerClose();
       },
       zt::kSpecErrNoResponse, around_rt_min, around_rt_max},
      {"closes_before_status_line",
       [](Conn& c) {
         if (c.Handshake()) c.ReadRequest();
       },
       zt::kSpecErrNoResponse, milliseconds(0), kQuick},
      {"close_notify_before_status_line",
       [](Conn& c) {
         if (c.Handshake() && !c.ReadRequest().empty()) c.CloseNotify();
       },
       zt::kSpecErrNoResponse, milliseconds(0), kQuick},
      {"headers_then_truncated_body",
       [](Conn& c) {
         if (!c.Handshake() || c.ReadRequest().empty()) return;
         const std::string body = PackedAnswer();
         c.Write(SignedHead(body, "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                 body.substr(0, body.size() / 2));
       },
       zt::kSpecErrNoResponse, milliseconds(0), kQuick},
      {"status_line_not_http",
       [](Conn& c) {
         if (c.Handshake() && !c.ReadRequest().empty()) {
           c.Write("SSH-2.0-OpenSSH_9.2\r\nhello\r\n\r\n");
         }
       },
       zt::kSpecErrNoResponse, milliseconds(0), kQuick},
      {"chunked_answer",
       [](Conn& c) {
         if (!c.Handshake() || c.ReadRequest().empty()) return;
         const std::string body = PackedAnswer();
         c.Write(SignedHead(body, "Transfer-Encoding: chunked\r\n") + Chunked(body, 7));
         c.WaitForPeerClose(seconds(10));
       },
       zt::kSpecOk, milliseconds(0), kQuick},
      {"gzip_answer",
       [](Conn& c) {
         if (!c.Handshake() || c.ReadRequest().empty()) return;
         const std::string body = PackedAnswer();
         const std::string zipped = Gzip(body);
         c.Write(SignedHead(body, "Content-Encoding: gzip\r\nContent-Length: " +
                                      std::to_string(zipped.size()) + "\r\n") +
                 zipped);
         c.WaitForPeerClose(seconds(10));
       },
       zt::kSpecOk, milliseconds(0), kQuick},
      // Past the cap: declared, streamed without a length, inflated from a
      // small compressed body, or as an endless list of headers.
      {"declared_length_past_cap",
       [](Conn& c) {
         if (!c.Handshake() || c.ReadRequest().empty()) return;
         c.Write(SignedHead("", "Content-Length: " + std::to_string(kSmallCap + 1) + "\r\n"));
         c.WaitForPeerClose(seconds(10));
       },
       zt::kSpecErrAnswerTooLarge, milliseconds(0), kQuick, 16, kSmallCap},
      {"chunked_past_cap",
       [](Conn& c) {
         if (!c.Handshake() || c.ReadRequest().empty()) return;
         c.Write(SignedHead("", "Transfer-Encoding: chunked\r\n"));
         const std::string piece = Chunked(std::string(64 * 1024, 'A'), 64 * 1024);
         const std::string chunk = piece.substr(0, piece.size() - 5);  // no end
         for (int i = 0; i < 64 && c.Write(chunk); ++i) {
         }
       },
       zt::kSpecErrAnswerTooLarge, milliseconds(0), kQuick, 16, kSmallCap},
      {"gzip_inflates_past_cap",
       [](Conn& c) {
         if (!c.Handshake() || c.ReadRequest().empty()) return;
         const std::string zipped = Gzip(std::string(16 * kSmallCap, '0'));
         c.Write(SignedHead("", "Content-Encoding: gzip\r\nContent-Length: " +
                                    std::to_string(zipped.size()) + "\r\n") +
                 zipped);
         c.WaitForPeerClose(seconds(10));
       },
       zt::kSpecErrAnswerTooLarge, milliseconds(0), kQuick, 16, kSmallCap},
      {"endless_headers",
       [](Conn& c) {
         if (!c.Handshake() || c.ReadRequest().empty()) return;
         c.Write("HTTP/1.1 200 OK\r\n");
         const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
         std::string block;
         for (int i = 0; i < 64; ++i) block += line;
         for (int i = 0; i < 400 && c.Write(block); ++i) {
         }
       },
       zt::kSpecErrAnswerTooLarge, milliseconds(0), kQuick, 16, kSmallCap},
      // A peer that keeps every single wait short but never finishes: only
      // the total deadline ends the call.
      {"trickles_the_body",
       [](Conn& c) {
         if (!c.Handshake() || c.ReadRequest().empty()) return;
         const std::string body = PackedAnswer();
         if (!c.Write(SignedHead(body, "Content-Length: " + std::to_string(body.size()) +
                                           "\r\n"))) {
           return;
         }
         for (char ch : body) {
           if (!c.Write(std::string(1, ch))) return;
           std::this_thread::sleep_for(milliseconds(300));
         }
       },
       zt::kSpecErrNoResponse, kShortDeadline, kShortDeadline + milliseconds(3000), 16, 0,
       kShortDeadline},
      {"trickles_the_headers",
       [](Conn& c) {
         if (!c.Handshake() || c.ReadRequest().empty()) return;
         const std::string head = "HTTP/1.1 200 OK\r\n" + std::string(4000, 'X');
         for (char ch : head) {
           if (!c.Write(std::string(1, ch))) return;
           std::this_thread::sleep_for(milliseconds(300));
         }
       },
       zt::kSpecErrNoResponse, kShortDeadline, kShortDeadline + milliseconds(3000), 16, 0,
       kShortDeadline},
      // The gateway answers at once and hangs up while the (large) request
      // is still being written: the next write raises SIGPIPE.
      {"hangs_up_while_request_is_written",
       [](Conn& c) {
         if (!c.Handshake()) return;
         c.ReadRequest(false);
         c.Write("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n");
       },
       zt::kSpecErrNoResponse, milliseconds(0), kQuick, 8 << 20},
      // Part of the answer, then silence past the read timeout.
      {"stalls_past_the_read_timeout",
       [](Conn& c) {
         if (!c.Handshake() || c.ReadRequest().empty()) return;
         const std::string body = PackedAnswer();
         c.Write(SignedHead(body, "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                 body.substr(0, 10));
         c.WaitForPeerClose();
       },
       zt::kSpecErrNoResponse, around_rt_min, around_rt_max},
  };
  return rows;
}

class KeyDir {
 public:
  KeyDir() {
    char tmpl[] = "/tmp/zentro-netfault-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir_ = tmpl;
    std::FILE* f = std::fopen(Path().c_str(), "w");
    std::fputs(kSecretLine, f);
    std::fclose(f);
  }
  ~KeyDir() {
    std::remove(Path().c_str());
    rmdir(dir_.c_str());
  }
  std::string Path() const { return dir_ + "/secret_key"; }

 private:
  std::string dir_;
};

class NetworkFault : public testing::TestWithParam<Row> {};

TEST_P(NetworkFault, EndsWithItsCodeInTime) {
  const Row& row = GetParam();
  // The program's own disposition: default, which ends it on SIGPIPE.
  struct sigaction before {};
  sigaction(SIGPIPE, nullptr, &before);
  ASSERT_EQ(before.sa_handler, SIG_DFL);
  ASSERT_FALSE(SigpipeBlocked());

  tls_listener::Listener listener;
  ASSERT_TRUE(listener.Start(row.serve, row.serve != nullptr));
  KeyDir keys;
  ASSERT_TRUE(Secret().Complete());
  zt::SpecEnv env(keys.Path());
  const zt::SpecSDKImpl sdk(&env, "wwcorp", 1, "ability", "job", "");

  zt::TransportSettings settings = zt::BuiltInTransportSettings();
  if (row.cap != 0) settings.max_answer_bytes = row.cap;
  if (row.deadline.count() != 0) settings.total_deadline = row.deadline;
  const std::string request(row.request_bytes, 'r');
  std::string response = "untouched";

  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  const int32_t code = sdk.InvokeAt({"127.0.0.1", listener.port()}, settings,
                                    "sync_msg", request, &response);
  const auto took = std::chrono::duration_cast<milliseconds>(
      std::chrono::steady_clock::now() - start);
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(code, row.code) << out;
  EXPECT_GE(took, row.min_time);
  EXPECT_LE(took, row.max_time);
  EXPECT_EQ(response, row.code == 0 ? std::string(kAnswerText) : "untouched");
  // One trace line for the call, whatever happened.
  EXPECT_EQ(TraceLines(out), 1u) << out;

  struct sigaction after {};
  sigaction(SIGPIPE, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_DFL);
  EXPECT_FALSE(SigpipeBlocked());
  EXPECT_FALSE(SigpipePending());
}

INSTANTIATE_TEST_SUITE_P(Rows, NetworkFault, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

// The shipped library keeps the 30-second read timeout; only the local
// variant is built with a short one.
TEST(NetworkFaultSettings, LocalVariantReadTimeoutIsShort) {
  EXPECT_LT(ReadTimeout(), seconds(30));
  EXPECT_GE(zt::BuiltInTransportSettings().total_deadline, seconds(60));
}

}  // namespace
