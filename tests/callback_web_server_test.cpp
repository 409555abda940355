// Callbacks through a real web server that hands header names over in its own
// spelling, as web servers do: the JDK's server capitalises the first letter
// ("Zt-secret-ver"), Go's every word ("Zt-Secret-Ver"), others write upper
// case. The server below rewrites the names of the request before it hands
// them to SpecCallbackSDK, and the names of the reply before it sends them;
// the simulator posts the callbacks and judges the replies as the platform
// would.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "ZentroSpecSdk.h"
#include "callback_vectors.h"
#include "platform_sim.h"

namespace {

using Velmora::Zentro::SpecCallbackSDK;

constexpr char kSecretLine[] =
    "6,web-server-sign-key,MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY,prog-web";
constexpr char kFields[] = R"({"corpid":"corp-web","agentid":77,"call_type":1,"data":"d"})";
constexpr char kAnswer[] = R"({"errcode":0})";

enum class Spelling { kAsReceived, kFirstLetter, kEveryWord, kUpper };

std::string Respell(const std::string& name, Spelling spelling) {
  std::string out = name;
  bool word_start = true;
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    switch (spelling) {
      case Spelling::kAsReceived: break;
      case Spelling::kFirstLetter:
        c = static_cast<char>(&c == &out[0] ? std::toupper(u) : std::tolower(u));
        break;
      case Spelling::kEveryWord:
        c = static_cast<char>(word_start ? std::toupper(u) : std::tolower(u));
        break;
      case Spelling::kUpper: c = static_cast<char>(std::toupper(u)); break;
    }
    word_start = c == '-';
  }
  return out;
}

// A program's web server: one path per spelling.
class RecasingServer {
 public:
  RecasingServer() {
    server_.Post(R"(/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string path = req.matches[1];
      const Spelling spelling = path == "first" ? Spelling::kFirstLetter
                                : path == "every" ? Spelling::kEveryWord
                                : path == "upper" ? Spelling::kUpper
                                                  : Spelling::kAsReceived;
      // Names that fold into one keep the first value, as the JDK's
      // getFirst and Go's Get give it.
      std::map<std::string, std::string> headers;
      for (const auto& h : req.headers) headers.emplace(Respell(h.first, spelling), h.second);
      SpecCallbackSDK callback(req.method, headers, req.body);
      status_ = callback.GetStatus();
      std::map<std::string, std::string> reply;
      std::string body;
      callback.BuildResponseHeaderBody(kAnswer, &reply, &body);
      for (const auto& h : reply) {
        // The server writes its own length and type.
        if (h.first == "Content-Length" || h.first == "Content-Type") continue;
        res.set_header(Respell(h.first, spelling).c_str(), h.second);
      }
      res.set_content(body, "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Bounded: a listener that failed never runs.
    for (int i = 0; i < 5000 && port_ > 0 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~RecasingServer() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  int32_t last_status() const { return status_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int32_t> status_{1};
};

TEST(CallbackWebServer, RecasedNamesVerifyAndRepeatsAreRefused) {
  cbvec::WriteLocalKeyFile(kSecretLine);
  const zentro_sim::SimSecret secret = zentro_sim::SimSecret::Parse(kSecretLine);
  ASSERT_TRUE(secret.Complete());
  RecasingServer server;
  ASSERT_GT(server.port(), 0);
  struct Sent {
    const char* name;
    zentro_sim::CallbackFault fault;
    int32_t status;
    const char* zt_status;
  };
  const Sent kSent[] = {
      {"clean", zentro_sim::CallbackFault::kNone, 0, "0"},
      {"wrong_version", zentro_sim::CallbackFault::kWrongVersion, -10008, "1"},
      // A fresh unsigned "Zt-Timestamp" ahead of an hour-old signed one:
      // two names where the server keeps both, or the unsigned value alone
      // where it folds them, which the signature does not cover.
      {"recased_timestamp", zentro_sim::CallbackFault::kRecasedTimestamp, -10005, "2"},
  };
  for (const char* path : {"received", "first", "every", "upper"}) {
    for (const Sent& s : kSent) {
      SCOPED_TRACE(std::string(path) + " / " + s.name);
      zentro_sim::CallbackOptions options;
      options.fault = s.fault;
      options.req_id = std::string("web-") + s.name;
      const zentro_sim::CallbackReply reply = zentro_sim::SendCallback(
          "http://127.0.0.1:" + std::to_string(server.port()) + "/" + path, secret, kFields,
          options);
      EXPECT_EQ(server.last_status(), s.status);
      EXPECT_EQ(reply.zt_status, s.zt_status);
      EXPECT_TRUE(reply.as_expected) << reply.problem;
      if (s.status == 0) {
        EXPECT_EQ(reply.plain, kAnswer);
      }
    }
  }
}

}  // namespace
