// The simulator's inspector: its JSON API over real gateway traffic and real
// callbacks, the bounded ring, the record file, the JSON it writes for any
// bytes, and the guards against other origins (Host, Origin, content type).
#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZentroSpecSdk.h"
#include "client/call_report.h"
#include "connect_proxy.h"
#include "exchange/connection_pool.h"
#include "inspector.h"
#include "platform_sim.h"
#include "sim_internal.h"
#include "traffic_log.h"
#include "transport_fixture.h"

namespace zs = zentro_sim;
namespace zt = Velmora::Zentro;

namespace {

const char kLine[] = "7,signkey123,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,prog1";

rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  EXPECT_FALSE(doc.HasParseError()) << text;
  return doc;
}

std::string Str(const rapidjson::Value& v, const char* name) {
  EXPECT_TRUE(v.HasMember(name) && v[name].IsString()) << name;
  return v.HasMember(name) && v[name].IsString() ? v[name].GetString() : "";
}

std::string HeaderOf(const rapidjson::Value& pairs, const std::string& name) {
  for (const auto& p : pairs.GetArray()) {
    if (name == p[0].GetString()) return p[1].GetString();
  }
  return "";
}

// The replay memory replicas of one program share: the signatures they
// accepted.
struct ReplayMemory {
  std::mutex mu;
  std::set<std::string> seen;
  // True the first time |signature| comes.
  bool First(const std::string& signature) {
    std::lock_guard<std::mutex> lock(mu);
    return seen.insert(signature).second;
  }
};

// A program's web server that answers callbacks as the library would: it
// checks version and signature and replies with a signed, encrypted body
// that echoes the callback's fields. Given a shared memory, it refuses a
// callback any replica accepted before.
class ProgramServer {
 public:
  explicit ProgramServer(const zs::SimSecret& secret, ReplayMemory* memory = nullptr)
      : secret_(secret) {
    auto handler = [this, memory](const httplib::Request& req, httplib::Response& res) {
      ++received_;
      const zs::HeaderList in(req.headers.begin(), req.headers.end());
      std::string plain;
      const std::string ver = std::to_string(secret_.version);
      if (zs::FindHeader(in, "zt-secret-ver") != ver) {
        res.set_header("zt-status", "1");
        res.set_header("zt-secret-ver-expected", ver);
        return;
      }
      if (!zs::SignatureMatches(zs::Sign(secret_.sign_key, "POST", in, req.body),
                                zs::FindHeader(in, "zt-signature")) ||
          !zs::Unpack(secret_.AesKey(), req.body, &plain) || plain.empty() || plain[0] != '{' ||
          (memory != nullptr && !memory->First(zs::FindHeader(in, "zt-signature")))) {
        res.set_header("zt-status", "2");
        return;
      }
      const std::string body = zs::Pack(secret_.AesKey(), "{\"echo\":" + plain + "}");
      zs::HeaderList out = {{"zt-status", "0"},
                            {"zt-secret-ver", ver},
                            {"zt-timestamp", "1700000000"},
                            {"zt-nonce", "42"}};
      out.emplace_back("zt-signature", zs::Sign(secret_.sign_key, req.method, out, body));
      for (const auto& h : out) res.set_header(h.first.c_str(), h.second);
      res.set_content(body, "text/plain");
    };
    server_.Post("/callback", handler);
    server_.Put("/callback", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    std::string error;
    if (!zs::StartAcceptLoop(&server_, &thread_, &error)) ADD_FAILURE() << error;
  }
  ~ProgramServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/callback"; }
  int received() const { return received_; }

 private:
  zs::SimSecret secret_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> received_{0};
};

// Gateway, traffic log and inspector wired as "zentro-sim serve --inspect"
// does it, each on a free port.
class InspectorTest : public ::testing::Test {
 protected:
  void SetUp() override { Wire(100); }

  void Wire(size_t capacity) {
    secret_ = zs::SimSecret::Parse(kLine);
    log_ = std::make_unique<zs::TrafficLog>(capacity);
    zs::TrafficLog* log = log_.get();
    sim_.SetRequestObserver([log](zs::RecordedRequest r) { log->AddRequest(std::move(r)); });
    ASSERT_TRUE(sim_.Start(0, secret_));
    inspector_ = std::make_unique<zs::Inspector>(log_.get(), secret_, sim_.port());
    ASSERT_TRUE(inspector_->Start("127.0.0.1", 0));
    env_.corpid = "corp-1";
    env_.agentid = 1000001;
    env_.ability_id = "ability";
    env_.job_info = "job";
    env_.data = R"({"cursor":"","limit":2})";
  }

  void TearDown() override {
    inspector_.reset();
    sim_.Stop();
  }

  // Posts a request to the gateway; |mangle| may spoil it first.
  void CallGateway(const std::string& api, void (*mangle)(zs::CraftedRequest*) = nullptr) {
    zs::CraftedRequest req = zs::CraftApiRequest(secret_, zs::PathOfApi(api), env_.ToJson());
    if (mangle != nullptr) mangle(&req);
    httplib::SSLClient client("localhost", sim_.port());
    client.enable_server_certificate_verification(false);
    httplib::Request r;
    r.method = "POST";
    r.path = req.path;
    for (const auto& h : req.headers) r.headers.emplace(h.first, h.second);
    r.body = req.body;
    ASSERT_TRUE(client.send(r));
  }

  httplib::Client Page() const {
    httplib::Client c("127.0.0.1", inspector_->port());
    c.set_read_timeout(20, 0);
    return c;
  }

  rapidjson::Document GetJson(const std::string& path, int want_status = 200) {
    auto res = Page().Get(path);
    EXPECT_TRUE(res);
    if (!res) return rapidjson::Document();
    EXPECT_EQ(res->status, want_status) << path << ": " << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    return Parse(res->body);
  }

  httplib::Result PostJson(const std::string& body) {
    return Page().Post("/api/callbacks", body, "application/json");
  }

  std::vector<uint64_t> Ids(const std::string& query) {
    std::vector<uint64_t> ids;
    rapidjson::Document doc = GetJson("/api/requests" + query);
    if (!doc.IsObject()) return ids;
    for (const auto& e : doc["entries"].GetArray()) ids.push_back(e["id"].GetUint64());
    return ids;
  }

  zs::SimSecret secret_;
  zs::PlatformSim sim_;
  std::unique_ptr<zs::TrafficLog> log_;
  std::unique_ptr<zs::Inspector> inspector_;
  zs::Envelope env_;
};

// ---------------------------------------------------------------------------
// What the API shows of gateway traffic

TEST_F(InspectorTest, RequestsShowEveryCheckAndTheDecryptedTexts) {
  sim_.SetCanned("knowledge_base_list", R"({"errcode":0,"list":[]})");
  sim_.SetFault("sync_msg", zs::Fault::Of(zs::FaultKind::kBadSignature));
  CallGateway("sync_msg");
  CallGateway("knowledge_base_list", [](zs::CraftedRequest* r) {
    for (auto& h : r->headers) {
      if (h.first == "zt-signature") h.second[0] = h.second[0] == '0' ? '1' : '0';
    }
  });
  CallGateway("knowledge_base_list");

  rapidjson::Document list = GetJson("/api/requests");
  EXPECT_EQ(list["last_id"].GetUint64(), 3u);
  const auto& rows = list["entries"];
  ASSERT_EQ(rows.Size(), 3u);
  // Newest first; a summary carries no bodies.
  EXPECT_EQ(rows[0]["id"].GetUint64(), 3u);
  EXPECT_EQ(rows[2]["id"].GetUint64(), 1u);
  EXPECT_FALSE(rows[0].HasMember("body"));

  // Accepted, with a fault applied to the answer.
  EXPECT_TRUE(rows[2]["ok"].GetBool());
  EXPECT_EQ(Str(rows[2], "verdict"), "accepted");
  EXPECT_EQ(Str(rows[2], "fault"), "bad-signature");
  EXPECT_EQ(Str(rows[2], "path"), "/cgi-bin/chatdata/sync_msg");
  EXPECT_EQ(Str(rows[2], "req_id"), "simcraftedreq001");
  EXPECT_EQ(rows[2]["status"].GetInt(), 200);

  // Rejected: only the signature check fails, and the reason is given.
  const auto& bad = rows[1];
  EXPECT_FALSE(bad["ok"].GetBool());
  EXPECT_EQ(Str(bad, "verdict"), "rejected: zt-signature missing or wrong");
  EXPECT_EQ(bad["status"].GetInt(), 401);
  for (const char* check : {"path", "content_type", "version", "body", "envelope"}) {
    EXPECT_TRUE(bad["checks"][check].GetBool()) << check;
  }
  EXPECT_FALSE(bad["checks"]["signature"].GetBool());
  // A path two API names share shows both.
  ASSERT_EQ(bad["api"].Size(), 2u);
  EXPECT_EQ(std::string(bad["api"][0].GetString()), "document_list");
  EXPECT_EQ(std::string(bad["api"][1].GetString()), "knowledge_base_list");

  rapidjson::Document detail = GetJson("/api/requests/3");
  EXPECT_EQ(Str(detail, "envelope_text"), env_.ToJson());
  EXPECT_EQ(Str(detail, "response_text"), R"({"errcode":0,"list":[]})");
  EXPECT_EQ(HeaderOf(detail["headers"], "zt-secret-ver"), "7");
  EXPECT_EQ(HeaderOf(detail["headers"], "Content-Type"), "text/plain");
  EXPECT_FALSE(Str(detail, "body").empty());
  EXPECT_FALSE(detail.HasMember("command"));  // only callbacks have one

  GetJson("/api/requests/4", 404);
  GetJson("/api/requests/x", 404);
}

// The phases the gateway saw of each call it served, checked against what
// the library's own call report counted on the other end of the same
// socket: a new connection, the same one kept, and a new one for a call
// whose answer the gateway delays.
TEST_F(InspectorTest, CallsShowTheConnectionPhasesAndBytesTheGatewaySaw) {
  transport_fixture::Client client(kLine);
  zt::TransportSettings settings = zt::BuiltInTransportSettings();
  settings.reuse_connections = true;
  zt::SpecCallReport reports[3];
  const auto call = [&](int i) {
    std::string response;
    testing::internal::CaptureStdout();
    const int32_t code = client.sdk().InvokeAt({"127.0.0.1", sim_.port()}, settings, "sync_msg",
                                               "{\"q\":1}", &response,
                                               zt::CallReportAccess::Rep(&reports[i]));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, zt::kSpecOk) << log;
  };
  call(0);
  call(1);
  settings.reuse_connections = false;
  sim_.SetFault("sync_msg", zs::Fault::Delay(60));
  call(2);
  zt::ConnectionPool::Shared().CloseAll();

  // The bytes out and the writing time come once the answer is written,
  // just after the client may have read it.
  rapidjson::Document list;
  for (int tries = 0; tries < 200; ++tries) {
    list = GetJson("/api/requests");
    bool written = list["entries"].Size() == 3;
    for (const auto& e : list["entries"].GetArray()) {
      written = written && e["phases"]["bytes_out"].IsUint64();
    }
    if (written) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto& rows = list["entries"];
  ASSERT_EQ(rows.Size(), 3u);
  const rapidjson::Value* phases[3] = {&rows[2]["phases"], &rows[1]["phases"],
                                       &rows[0]["phases"]};
  for (int i = 0; i < 3; ++i) {
    const auto& p = *phases[i];
    SCOPED_TRACE(i);
    ASSERT_TRUE(p["bytes_out"].IsUint64());
    EXPECT_EQ(p["bytes_out"].GetUint64(), reports[i].bytes_received());
    if (i < 2) {
      EXPECT_EQ(p["bytes_in"].GetUint64(), reports[i].bytes_sent());
    } else {
      // A connection not kept: the client's closing alert follows the answer.
      EXPECT_LE(p["bytes_in"].GetUint64(), reports[i].bytes_sent());
      EXPECT_LE(reports[i].bytes_sent() - p["bytes_in"].GetUint64(), 32u);
    }
    EXPECT_EQ(p["reused"].GetBool(), reports[i].reused_connection());
    for (const char* phase : {"queued_us", "tls_us", "wait_us", "read_us", "handle_us", "write_us"}) {
      EXPECT_GE(p[phase].GetInt64(), 0) << phase;
    }
    // What lies within the call on the gateway's side. (The wait on a kept
    // connection holds its idle time, and the write ends after the client
    // may have read the answer.)
    for (const char* phase : {"queued_us", "tls_us", "read_us", "handle_us"}) {
      EXPECT_LE(p[phase].GetInt64(), reports[i].total_us()) << phase;
    }
    EXPECT_NEAR(static_cast<double>(p["accepted_ms"].GetInt64()),
                static_cast<double>(time(nullptr)) * 1000.0, 60000.0);
  }
  // A new connection: its first request, after a handshake.
  EXPECT_EQ((*phases[0])["request_on_connection"].GetUint64(), 1u);
  EXPECT_GT((*phases[0])["tls_us"].GetInt64(), 0);
  // Kept: the second request on the same connection, no handshake of its own.
  EXPECT_EQ((*phases[1])["connection"].GetUint64(), (*phases[0])["connection"].GetUint64());
  EXPECT_EQ((*phases[1])["request_on_connection"].GetUint64(), 2u);
  EXPECT_TRUE((*phases[1])["reused"].GetBool());
  EXPECT_EQ((*phases[1])["tls_us"].GetInt64(), 0);
  EXPECT_EQ((*phases[1])["queued_us"].GetInt64(), 0);
  // Not kept: a connection of its own; the delay is the gateway's handling.
  EXPECT_NE((*phases[2])["connection"].GetUint64(), (*phases[0])["connection"].GetUint64());
  EXPECT_EQ((*phases[2])["request_on_connection"].GetUint64(), 1u);
  EXPECT_GE((*phases[2])["handle_us"].GetInt64(), 60000);
  EXPECT_LT((*phases[0])["handle_us"].GetInt64(), 60000);
}

TEST_F(InspectorTest, DebugTransferAccessTokenIsNotShown) {
  const std::string token = "access-token-0123456789";
  sim_.SetAccessToken(token);
  const zs::CraftedRequest req =
      zs::CraftApiRequest(secret_, zs::PathOfApi("sync_msg"), env_.ToJson(), token);
  httplib::SSLClient client("localhost", sim_.port());
  client.enable_server_certificate_verification(false);
  httplib::Headers headers(req.headers.begin(), req.headers.end());
  auto res = client.Post(req.path, headers, req.body, "text/plain");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;

  auto detail = Page().Get("/api/requests/1");
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->body.find(token), std::string::npos) << detail->body;
  rapidjson::Document doc = Parse(detail->body);
  EXPECT_TRUE(doc["debug_route"].GetBool());
  EXPECT_EQ(Str(doc, "path"), "/cgi-bin/chatdata/sync_msg");
  EXPECT_EQ(Str(doc, "target"), std::string(zs::kDebugTransPrefix) + "(hidden, 23 characters)");
}

TEST_F(InspectorTest, FiltersAndPollingCursor) {
  CallGateway("sync_msg");                       // 1 ok
  CallGateway("document_list");                  // 2 ok
  CallGateway("sync_msg", [](zs::CraftedRequest* r) {  // 3 failed
    r->body = "garbage";
  });
  ProgramServer program(secret_);
  ASSERT_TRUE(PostJson(R"({"url":")" + program.Url() + R"(","fields":{}})"));  // 4 ok

  const struct {
    const char* query;
    std::vector<uint64_t> ids;
  } kCases[] = {
      {"", {4, 3, 2, 1}},
      {"?after=2", {4, 3}},
      {"?after=4", {}},
      {"?api=sync_msg", {3, 1}},
      {"?api=knowledge_base_list", {2}},  // same path as document_list
      {"?api=no_such_api", {}},
      {"?verdict=ok", {4, 2, 1}},
      {"?verdict=failed", {3}},
      {"?kind=callback", {4}},
      {"?kind=request&verdict=ok&api=sync_msg", {1}},
      {"?limit=2", {4, 3}},
  };
  for (const auto& c : kCases) EXPECT_EQ(Ids(c.query), c.ids) << c.query;

  // The cursor moves on even when nothing new matches the filter.
  rapidjson::Document doc = GetJson("/api/requests?kind=callback&after=4");
  EXPECT_EQ(doc["last_id"].GetUint64(), 4u);

  for (const char* q : {"?after=-1", "?after=1x", "?limit=", "?kind=both", "?verdict=yes"}) {
    rapidjson::Document err = GetJson(std::string("/api/requests") + q, 400);
    EXPECT_TRUE(err.HasMember("error")) << q;
  }
}

// ---------------------------------------------------------------------------
// Callbacks sent from the API

TEST_F(InspectorTest, CallbacksAreSentCheckedLoggedAndReplayed) {
  ProgramServer program(secret_);
  auto res = PostJson(R"({"url":")" + program.Url() +
                      R"(","fields":{"corpid":"c","agentid":7,"call_type":2},"req_id":"reqA"})");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  rapidjson::Document sent = Parse(res->body);
  EXPECT_EQ(program.received(), 1);
  EXPECT_TRUE(sent["ok"].GetBool()) << Str(sent, "verdict");
  EXPECT_EQ(Str(sent, "kind"), "callback");
  EXPECT_EQ(Str(sent, "zt_status"), "0");
  EXPECT_EQ(Str(sent, "fields"), R"({"corpid":"c","agentid":7,"call_type":2})");
  EXPECT_EQ(Str(sent, "reply_plain"), R"({"echo":{"corpid":"c","agentid":7,"call_type":2}})");
  EXPECT_EQ(HeaderOf(sent["request_headers"], "zt-req-id"), "reqA");
  EXPECT_TRUE(sent["checks"]["signature"].GetBool());
  EXPECT_EQ(Str(sent, "command").rfind("zentro-sim callback --url ", 0), 0u);

  // A fault the program must reject, and the sender judging its answer.
  res = PostJson(R"({"url":")" + program.Url() +
                 R"(","fields":"[1]","fault":"wrong-version","method":"PUT"})");
  ASSERT_TRUE(res);
  rapidjson::Document faulty = Parse(res->body);
  EXPECT_EQ(Str(faulty, "zt_status"), "1");
  EXPECT_TRUE(faulty["ok"].GetBool());  // "1" is what a wrong version should get
  EXPECT_EQ(Str(faulty, "method"), "PUT");
  EXPECT_EQ(Str(faulty, "problem"), "");
  EXPECT_EQ(program.received(), 2);

  // A replay repeats url, fields and options with a fresh signature.
  res = PostJson(R"({"replay":1})");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  rapidjson::Document again = Parse(res->body);
  EXPECT_EQ(program.received(), 3);
  EXPECT_EQ(again["id"].GetUint64(), 3u);
  EXPECT_EQ(again["replay_of"].GetUint64(), 1u);
  EXPECT_EQ(Str(again, "fields"), Str(sent, "fields"));
  EXPECT_EQ(Str(again, "req_id"), "reqA");
  EXPECT_TRUE(again["ok"].GetBool());
  EXPECT_NE(HeaderOf(again["request_headers"], "zt-nonce"),
            HeaderOf(sent["request_headers"], "zt-nonce"));

  // A byte-for-byte replay sends the very request again and, unless told
  // otherwise, expects a receiver that refuses replays; this one does not.
  res = PostJson(R"({"replay":1,"exact":true})");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  rapidjson::Document exact = Parse(res->body);
  EXPECT_EQ(program.received(), 4);
  EXPECT_TRUE(exact["exact_replay"].GetBool());
  EXPECT_EQ(HeaderOf(exact["request_headers"], "zt-nonce"),
            HeaderOf(sent["request_headers"], "zt-nonce"));
  EXPECT_EQ(Str(exact, "request_body"), Str(sent, "request_body"));
  EXPECT_EQ(Str(exact, "expect_status"), "2");
  EXPECT_FALSE(exact["ok"].GetBool());
  EXPECT_EQ(Str(exact, "problem"), "zt-status \"0\", expected \"2\"");
  EXPECT_EQ(Str(exact, "command"), Str(sent, "command") + " --replay");

  // An aged timestamp, with the answer the sender should expect for it.
  res = PostJson(R"({"url":")" + program.Url() +
                 R"(","fields":{},"ts_offset":-600,"expect_status":"0"})");
  ASSERT_TRUE(res);
  rapidjson::Document aged = Parse(res->body);
  EXPECT_TRUE(aged["ok"].GetBool()) << Str(aged, "verdict");
  const long long stamp = std::stoll(HeaderOf(aged["request_headers"], "zt-timestamp"));
  EXPECT_NEAR(static_cast<double>(stamp), static_cast<double>(time(nullptr) - 600), 30.0);
  EXPECT_NE(Str(aged, "command").find(" --ts-offset -600 --expect-status '0'"),
            std::string::npos)
      << Str(aged, "command");

  // Nobody listening: logged as not as expected.
  res = PostJson(R"({"url":"http://127.0.0.1:1/cb","fields":{}})");
  ASSERT_TRUE(res);
  rapidjson::Document lost = Parse(res->body);
  EXPECT_FALSE(lost["ok"].GetBool());
  EXPECT_FALSE(lost["responded"].GetBool());

  const std::string url = program.Url();
  const struct {
    std::string body;
    int status;
  } kBad[] = {
      {"[]", 400},
      {"{not json", 400},
      {R"({"fields":{}})", 400},                                   // no url
      {R"({"url":")" + url + R"("})", 400},                       // no fields
      {R"({"url":"https://x/","fields":{}})", 400},               // not http://
      {R"({"url":"http://a b/","fields":{}})", 400},              // blank in url
      {R"({"url":")" + url + R"(","fields":{},"req_id":"a\r\nX: y"})", 400},
      {R"({"url":")" + url + R"(","fields":{},"method":"post"})", 400},
      {R"({"url":")" + url + R"(","fields":{},"method":""})", 400},
      {R"({"url":")" + url + R"(","fields":{},"fault":"melt"})", 400},
      {R"({"url":5,"fields":{}})", 400},
      {R"({"url":")" + url + R"(","fields":{},"ts_offset":"1"})", 400},
      {R"({"url":")" + url + R"(","fields":{},"ts_offset":1.5})", 400},
      {R"({"url":")" + url + R"(","fields":{},"expect_status":"3"})", 400},
      {R"({"replay":"1"})", 400},
      {R"({"replay":1,"exact":"yes"})", 400},
      {R"({"replay":999})", 404},
  };
  for (const auto& c : kBad) {
    res = PostJson(c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.body;
    EXPECT_TRUE(Parse(res->body).HasMember("error")) << c.body;
  }
  EXPECT_EQ(program.received(), 5);
  // A request entry cannot be replayed as a callback.
  CallGateway("sync_msg");
  res = PostJson(R"({"replay":7})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

// Callbacks to several replicas sharing their memory, sent by the inspector
// (as "zentro-sim callback --targets --inspector" has it do): every
// delivery is logged with the replica that answered, whether it was an exact
// replay, and what the replica made of it.
TEST_F(InspectorTest, FanOutLogsEveryDeliveryWithItsReplicaAndVerdict) {
  ReplayMemory memory;
  ProgramServer a(secret_, &memory);
  ProgramServer b(secret_, &memory);
  auto res = PostJson(R"({"targets":[")" + a.Url() + R"(",")" + b.Url() +
                      R"("],"fields":{"corpid":"c"},"count":20,"concurrency":4,)"
                      R"("replay_share":25,"req_id":"fanReq"})");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  rapidjson::Document report = Parse(res->body);
  EXPECT_EQ(report["fan_out"].GetUint64(), 1u);
  EXPECT_EQ(report["distinct"].GetUint64(), 15u);
  EXPECT_EQ(report["replays"].GetUint64(), 5u);
  EXPECT_EQ(report["accepted"].GetUint64(), 15u);
  EXPECT_EQ(report["refused"].GetUint64(), 5u);
  EXPECT_TRUE(report["as_expected"].GetBool()) << Str(report, "problem");
  EXPECT_EQ(a.received() + b.received(), 20);

  rapidjson::Document list = GetJson("/api/requests?kind=callback");
  const auto& rows = list["entries"];
  ASSERT_EQ(rows.Size(), 20u);
  std::map<std::string, size_t> outcomes;
  std::map<std::string, std::string> replica_of_nonce;  // originals' replica URL
  size_t exact = 0;
  for (const auto& e : rows.GetArray()) {
    EXPECT_EQ(e["fan_out"].GetUint64(), 1u);
    const uint64_t replica = e["replica"].GetUint64();
    ASSERT_TRUE(replica == 1 || replica == 2) << replica;
    EXPECT_EQ(Str(e, "url"), replica == 1 ? a.Url() : b.Url());
    EXPECT_EQ(Str(e, "req_id"), "fanReq");
    EXPECT_EQ(e["status"].GetInt(), 200);
    EXPECT_GT(e["latency_us"].GetUint(), 0u);
    EXPECT_TRUE(e["ok"].GetBool());
    const std::string outcome = Str(e, "outcome");
    ++outcomes[outcome];
    EXPECT_EQ(Str(e, "zt_status"), outcome == "accepted" ? "0" : "2");
    EXPECT_EQ(Str(e, "verdict"), outcome + " by replica " + std::to_string(replica));
    rapidjson::Document detail = GetJson("/api/requests/" + std::to_string(e["id"].GetUint64()));
    const std::string nonce = HeaderOf(detail["request_headers"], "zt-nonce");
    if (!e["exact_replay"].GetBool()) {
      replica_of_nonce[nonce] = Str(e, "url");
      continue;
    }
    ++exact;
    // A replay names its original's entry once that is logged, and goes to
    // another replica with the very same request.
    const uint64_t original = e["replay_of"].GetUint64();
    if (original != 0) {
      rapidjson::Document first = GetJson("/api/requests/" + std::to_string(original));
      EXPECT_EQ(HeaderOf(first["request_headers"], "zt-nonce"), nonce);
      EXPECT_EQ(Str(first, "request_body"), Str(detail, "request_body"));
      EXPECT_NE(Str(first, "url"), Str(e, "url"));
    }
  }
  EXPECT_EQ(exact, 5u);
  EXPECT_EQ(replica_of_nonce.size(), 15u);
  EXPECT_EQ(outcomes["accepted"], 15u);
  EXPECT_EQ(outcomes["refused"], 5u);

  // What the command line sends through the inspector, and a replica that
  // does not answer.
  zs::FanOutOptions fan;
  fan.targets = {a.Url(), "http://127.0.0.1:1/callback"};
  fan.count = 4;
  zs::CallbackOptions options;
  zs::FanOutReport counted;
  std::string error;
  ASSERT_TRUE(zs::FanOutThroughInspector(inspector_->Url(), "", R"({"corpid":"c"})", options, fan,
                                         &counted, &error))
      << error;
  EXPECT_EQ(counted.accepted, 2u);
  EXPECT_EQ(counted.failed, 2u);
  ASSERT_EQ(counted.targets.size(), 2u);
  EXPECT_EQ(counted.targets[1].failed, 2u);
  EXPECT_FALSE(counted.as_expected());
  rapidjson::Document failed = GetJson("/api/requests?kind=callback&verdict=failed");
  ASSERT_EQ(failed["entries"].Size(), 2u);
  for (const auto& e : failed["entries"].GetArray()) {
    EXPECT_EQ(e["fan_out"].GetUint64(), 2u);
    EXPECT_EQ(e["replica"].GetUint64(), 2u);
    EXPECT_EQ(Str(e, "outcome"), "failed");
    EXPECT_EQ(Str(e, "verdict").rfind("failed: no response", 0), 0u) << Str(e, "verdict");
  }

  const std::string t = R"({"fields":{},"targets":)";
  const std::string url = "\"" + a.Url() + "\"";
  for (const std::string& bad :
       {t + "[]}", t + "\"" + a.Url() + "\"}", t + "[\"https://x/\"]}", t + "[5]}",
        t + "[" + url + "],\"count\":0}", t + "[" + url + "],\"count\":100001}",
        t + "[" + url + "],\"concurrency\":0}", t + "[" + url + "],\"replay_share\":100}",
        t + "[" + url + "],\"method\":\"post\"}", t + "[" + url + "],\"req_id\":\"a b\"}",
        std::string(R"({"targets":[)") + url + "]}"}) {
    res = PostJson(bad);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << bad;
  }
  EXPECT_FALSE(zs::FanOutThroughInspector(inspector_->Url(), "", "{}", options, zs::FanOutOptions(),
                                          &counted, &error));
  EXPECT_NE(error.find("400"), std::string::npos) << error;
}

// The proxy's tunnels as the inspector lists them: what each CONNECT
// carried, with every credential shown by its presence only, how it went,
// and whether clear-text HTTP passed; only the newest records are kept.
TEST(InspectorTunnels, ListShowsEachConnectButNoCredential) {
  zs::ConnectProxy proxy;
  proxy.RequireAuth("dev:hunter2");
  proxy.KeepTunnels(2);
  ASSERT_TRUE(proxy.Start("127.0.0.1", 0));
  const zs::SimSecret secret = zs::SimSecret::Parse(kLine);
  zs::TrafficLog log(10);
  zs::Inspector bare(&log, secret, 1);
  ASSERT_TRUE(bare.Start("127.0.0.1", 0));
  EXPECT_EQ(httplib::Client("127.0.0.1", bare.port()).Get("/api/tunnels")->status, 404);
  zs::Inspector inspector(&log, secret, 1);
  inspector.ShowTunnelsOf(&proxy);
  ASSERT_TRUE(inspector.Start("127.0.0.1", 0));
  const std::string target = "127.0.0.1:" + std::to_string(inspector.port());

  // Sends |head| (and then |then|) to the proxy; what came back once it closed.
  const auto exchange = [&proxy](const std::string& head, const std::string& then) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(proxy.port()));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    EXPECT_EQ(send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    std::string got;
    char buf[4096];
    ssize_t n;
    while (got.find("\r\n\r\n") == std::string::npos && (n = recv(fd, buf, sizeof(buf), 0)) > 0) {
      got.append(buf, static_cast<size_t>(n));
    }
    if (!then.empty()) {
      send(fd, then.data(), then.size(), 0);
      while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return got;
  };
  const std::string good = "Proxy-Authorization: Basic " + zs::Base64Encode("dev:hunter2");
  EXPECT_EQ(exchange("CONNECT " + target + " HTTP/1.1\r\n\r\n", "").rfind("HTTP/1.1 407", 0), 0u);
  // Through the tunnel in clear text: what a TLS tunnel never carries.
  const std::string relayed =
      exchange("CONNECT " + target + " HTTP/1.1\r\n" + good + "\r\n\r\n",
               "GET /api/info HTTP/1.1\r\nHost: " + target + "\r\nConnection: close\r\n\r\n");
  EXPECT_NE(relayed.find("gateway_port"), std::string::npos) << relayed;
  EXPECT_EQ(exchange("CONNECT " + target + " HTTP/1.1\r\n" +
                         "Proxy-Authorization: Basic " + zs::Base64Encode("dev:hunter3") +
                         "\r\nAuthorization: Bearer platform-token\r\nX-Odd: \xff\xfe\r\n\r\n",
                     "")
                .rfind("HTTP/1.1 407", 0),
            0u);

  rapidjson::Document doc;
  std::string body;
  for (int tries = 0; tries < 100; ++tries) {  // records close as the threads end
    body = httplib::Client("127.0.0.1", inspector.port()).Get("/api/tunnels")->body;
    doc = Parse(body);
    if (doc["tunnels"].Size() == 2 && !doc["tunnels"][0]["open"].GetBool() &&
        !doc["tunnels"][1]["open"].GetBool()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const std::string& secret_text :
       {std::string("hunter"), zs::Base64Encode("dev:hunter2"), zs::Base64Encode("dev:hunter3"),
        std::string("platform-token")}) {
    EXPECT_EQ(body.find(secret_text), std::string::npos) << secret_text << " in " << body;
  }
  EXPECT_EQ(doc["total"].GetUint64(), 3u);
  ASSERT_EQ(doc["tunnels"].Size(), 2u);  // the first one dropped
  const auto& refused = doc["tunnels"][0];
  const auto& clear = doc["tunnels"][1];
  EXPECT_EQ(refused["id"].GetUint64(), 3u);
  EXPECT_EQ(Str(refused, "target"), target);
  EXPECT_TRUE(refused["proxy_authorization"].GetBool());
  EXPECT_EQ(refused["status"].GetInt(), 407);
  EXPECT_EQ(Str(refused, "outcome"), "refused 407: wrong credentials");
  EXPECT_EQ(HeaderOf(refused["headers"], "Authorization"), "(present, not shown)");
  EXPECT_EQ(HeaderOf(refused["headers"], "X-Odd"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(clear["status"].GetInt(), 200);
  EXPECT_EQ(Str(clear, "outcome"), "closed");
  EXPECT_FALSE(clear["open"].GetBool());
  EXPECT_TRUE(clear["clear_text_http"].GetBool());
  EXPECT_GT(clear["bytes_up"].GetUint64(), 0u);
  EXPECT_GT(clear["bytes_down"].GetUint64(), clear["bytes_up"].GetUint64());
}

// ---------------------------------------------------------------------------
// Guards

TEST(InspectorGuard, HostHeaderMustNameTheServedAddress) {
  const struct {
    const char* host;
    const char* bound;
    bool allowed;
  } kCases[] = {
      {"127.0.0.1:8080", "127.0.0.1", true},
      {"localhost:8080", "127.0.0.1", true},
      {"LocalHost:8080", "127.0.0.1", true},
      {"[::1]:8080", "127.0.0.1", true},
      {"127.0.0.1:8081", "127.0.0.1", false},      // another port
      {"127.0.0.1", "127.0.0.1", false},           // port 80 implied
      {"evil.example:8080", "127.0.0.1", false},   // DNS rebinding
      {"localhost.evil.example:8080", "127.0.0.1", false},
      {"127.0.0.1.nip.io:8080", "127.0.0.1", false},
      {"10.0.0.5:8080", "127.0.0.1", false},
      {"", "127.0.0.1", false},
      {"127.0.0.1:8080:8080", "127.0.0.1", false},
      {"127.0.0.1:+8080", "127.0.0.1", false},
      {"[::1]:8080", "::1", true},
      {"localhost:8080", "::1", true},
      {"[::1]8080", "::1", false},
      {"192.168.1.5:8080", "192.168.1.5", true},
      {"localhost:8080", "192.168.1.5", false},    // not served on loopback
      {"192.168.1.6:8080", "192.168.1.5", false},
      {"192.168.1.6:8080", "0.0.0.0", true},       // any numeric address
      {"[fe80::1]:8080", "0.0.0.0", true},
      {"[192.168.1.6]:8080", "0.0.0.0", false},
      {"fe80::1:8080", "0.0.0.0", false},
      {"devbox:8080", "0.0.0.0", false},           // names can be rebound
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(zs::HostHeaderAllowed(c.host, c.bound, 8080), c.allowed)
        << c.host << " on " << c.bound;
  }
  EXPECT_TRUE(zs::HostHeaderAllowed("127.0.0.1", "127.0.0.1", 80));
}

TEST(InspectorGuard, InspectAddressOption) {
  const struct {
    const char* text;
    bool ok;
    const char* address;
    int port;
  } kCases[] = {
      {"8080", true, "127.0.0.1", 8080},  // loopback unless told otherwise
      {"0", true, "127.0.0.1", 0},
      {"0.0.0.0:9000", true, "0.0.0.0", 9000},
      {"127.0.0.2:9000", true, "127.0.0.2", 9000},
      {"[::1]:9000", true, "::1", 9000},
      {"[::]:9000", true, "::", 9000},
      {"localhost:9000", false, "", 0},  // names could resolve anywhere
      {"::1:9000", false, "", 0},
      {"[::1]", false, "", 0},
      {"65536", false, "", 0},
      {"", false, "", 0},
      {"-1", false, "", 0},
      {"127.0.0.1:", false, "", 0},
  };
  for (const auto& c : kCases) {
    std::string address;
    int port = -1;
    EXPECT_EQ(zs::ParseInspectAddress(c.text, &address, &port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address, c.address) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

TEST_F(InspectorTest, ForeignHostOriginAndContentTypeAreRefused) {
  CallGateway("sync_msg");
  ProgramServer program(secret_);
  const std::string cb = R"({"url":")" + program.Url() + R"(","fields":{}})";
  const std::string self = "127.0.0.1:" + std::to_string(inspector_->port());

  // DNS rebinding: the page's own address under a foreign name.
  for (const char* path : {"/", "/inspector.js", "/api/info", "/api/requests", "/api/requests/1"}) {
    auto res = Page().Get(path, {{"Host", "attacker.example:" + std::to_string(inspector_->port())}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << path;
    EXPECT_EQ(res->body.find("simcraftedreq001"), std::string::npos);
    EXPECT_EQ(res->body.find("corp-1"), std::string::npos);
  }
  const struct {
    httplib::Headers headers;
    std::string type;
    int status;
  } kPosts[] = {
      {{{"Host", "attacker.example"}}, "application/json", 403},
      {{{"Origin", "http://attacker.example"}}, "application/json", 403},
      {{{"Origin", "null"}}, "application/json", 403},
      {{}, "text/plain", 415},  // what a cross-site form or simple fetch can send
      {{}, "application/x-www-form-urlencoded", 415},
  };
  for (const auto& p : kPosts) {
    auto res = Page().Post("/api/callbacks", p.headers, cb, p.type.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, p.status) << p.type;
  }
  EXPECT_EQ(program.received(), 0);
  auto put = Page().Put("/api/callbacks", cb, "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405);
  EXPECT_EQ(program.received(), 0);

  // The page itself, and a POST from its own origin, pass.
  auto page = Page().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"),
            std::string::npos);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"),
            std::string::npos);
  auto own = Page().Post("/api/callbacks", {{"Origin", "http://" + self}}, cb,
                         "application/json; charset=utf-8");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200) << own->body;
  EXPECT_EQ(program.received(), 1);
}

// Served on every address, the inspector wants its access token on every
// request: in the header, or in the cookie that the one-time login link
// sets. A token anywhere else, a used link, or a right token under a
// foreign Host opens nothing.
TEST(InspectorRemote, EveryRequestNeedsTheAccessToken) {
  const zs::SimSecret secret = zs::SimSecret::Parse(kLine);
  zs::TrafficLog log(10);
  log.AddRequest(zs::RecordedRequest());
  zs::Inspector inspector(&log, secret, 1);
  std::string error;
  ASSERT_TRUE(inspector.Start("0.0.0.0", 0, &error)) << error;
  const std::string token = inspector.AccessToken();
  ASSERT_EQ(token.size(), 64u);
  ProgramServer program(secret);
  const std::string port = std::to_string(inspector.port());
  const std::string cookie = "zentro_inspector_" + port;
  auto client = [&] {
    httplib::Client c("127.0.0.1", inspector.port());
    c.set_read_timeout(20, 0);
    return c;
  };
  const std::string wrong(64, '0');
  const struct {
    const char* name;
    httplib::Headers headers;
    int status;
  } kCases[] = {
      {"none", {}, 401},
      {"wrong_header", {{zs::kInspectorTokenHeader, wrong}}, 401},
      {"short_header", {{zs::kInspectorTokenHeader, token.substr(0, 63)}}, 401},
      {"token_as_bearer", {{"Authorization", "Bearer " + token}}, 401},
      {"wrong_cookie", {{"Cookie", cookie + "=" + wrong}}, 401},
      {"cookie_of_another_port", {{"Cookie", "zentro_inspector_1=" + token}}, 401},
      {"header", {{zs::kInspectorTokenHeader, token}}, 200},
      {"cookie", {{"Cookie", "a=b; " + cookie + "=" + token + "; c=d"}}, 200},
      {"header_foreign_host",
       {{zs::kInspectorTokenHeader, token}, {"Host", "attacker.example:" + port}}, 403},
  };
  const std::string cb = R"({"url":")" + program.Url() + R"(","fields":{"corpid":"c"}})";
  for (const auto& c : kCases) {
    for (const char* path : {"/", "/inspector.js", "/api/info", "/api/requests"}) {
      auto res = client().Get(path, c.headers);
      ASSERT_TRUE(res) << c.name;
      EXPECT_EQ(res->status, c.status) << c.name << " " << path;
      if (c.status == 401) {
        EXPECT_NE(res->body.find("access token"), std::string::npos) << res->body;
      }
    }
    auto res = client().Post("/api/callbacks", c.headers, cb, "application/json");
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << " POST: " << res->body;
  }
  EXPECT_EQ(program.received(), 2);  // one for the header, one for the cookie
  // A fan-out asked for from the command line carries the token as well.
  zs::FanOutOptions fan;
  fan.targets = {program.Url()};
  zs::FanOutReport counted;
  std::string why;
  EXPECT_FALSE(zs::FanOutThroughInspector(inspector.Url(), "", "{}", zs::CallbackOptions(), fan,
                                          &counted, &why));
  EXPECT_NE(why.find("401"), std::string::npos) << why;
  EXPECT_TRUE(zs::FanOutThroughInspector(inspector.Url(), token, "{}", zs::CallbackOptions(), fan,
                                         &counted, &why))
      << why;
  EXPECT_EQ(counted.accepted, 1u);
  EXPECT_EQ(program.received(), 3);
  EXPECT_EQ(client().Get("/api/requests?token=" + token)->status, 401);

  // The login link works once, and only the current one.
  const std::string link = inspector.LoginUrl();
  const std::string path = link.substr(link.find("/login"));
  ASSERT_EQ(link.rfind("http://127.0.0.1:" + port + "/login?code=", 0), 0u) << link;
  EXPECT_EQ(client().Get("/login?code=" + wrong)->status, 403);
  auto login = client().Get(path);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 303);
  EXPECT_EQ(login->get_header_value("Location"), "/");
  EXPECT_EQ(login->get_header_value("Set-Cookie"),
            cookie + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(client().Get(path)->status, 403);  // spent
  EXPECT_EQ(inspector.LoginUrl(), "http://127.0.0.1:" + port + "/login?code=");

  // A new link for someone who holds the token.
  EXPECT_EQ(client().Get("/api/login-link")->status, 401);
  auto fresh = client().Get("/api/login-link", {{zs::kInspectorTokenHeader, token}});
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->status, 200);
  rapidjson::Document doc = Parse(fresh->body);
  const std::string again = Str(doc, "url");
  ASSERT_NE(again, link);
  EXPECT_EQ(again, inspector.LoginUrl());
  EXPECT_EQ(client().Get(again.substr(again.find("/login")))->status, 303);

  // On loopback nothing changes: no token, no login.
  zs::Inspector local(&log, secret, 1);
  ASSERT_TRUE(local.Start("127.0.0.1", 0));
  EXPECT_EQ(local.AccessToken(), "");
  EXPECT_EQ(local.LoginUrl(), "");
  EXPECT_EQ(httplib::Client("127.0.0.1", local.port()).Get("/api/requests")->status, 200);
}

// ---------------------------------------------------------------------------
// The ring, the record file, the JSON

class InspectorRingTest : public InspectorTest {
 protected:
  void SetUp() override { Wire(3); }
};

TEST_F(InspectorRingTest, KeepsOnlyTheLastEntries) {
  for (int i = 0; i < 5; ++i) CallGateway("sync_msg");
  EXPECT_EQ(Ids(""), (std::vector<uint64_t>{5, 4, 3}));
  GetJson("/api/requests/2", 404);
  GetJson("/api/requests/3");
  // Polling from before the oldest kept entry just gets what is kept.
  EXPECT_EQ(Ids("?after=1"), (std::vector<uint64_t>{5, 4, 3}));
  EXPECT_EQ(GetJson("/api/info")["capacity"].GetUint64(), 3u);
}

// The page offers every fault the callback sender can make, new ones too.
TEST_F(InspectorRingTest, OffersEveryCallbackFault) {
  const rapidjson::Document info = GetJson("/api/info");
  std::vector<std::string> offered;
  for (const auto& f : info["callback_faults"].GetArray()) offered.push_back(f.GetString());
  EXPECT_EQ(offered, zs::CallbackFaultNames());
}

TEST(TrafficLog, LongTextsAreCutFreedAndFlagged) {
  zs::TrafficLog log(10);
  zs::RecordedRequest r;
  r.body = std::string(zs::kMaxTextBytes + 100, 'b');
  r.envelope_text = std::string(zs::kMaxTextBytes * 4, 'e');
  r.headers = {{"x-long", std::string(zs::kMaxTextBytes * 2, 'h')}};
  const auto big = log.Get(log.AddRequest(r));
  EXPECT_EQ(big->request.body.size(), zs::kMaxTextBytes);
  EXPECT_EQ(big->request.headers[0].second.size(), zs::kMaxTextBytes);
  EXPECT_EQ(big->request.envelope_text.size(), zs::kMaxTextBytes);
  // The ring's bound is on memory, not only on what is shown.
  EXPECT_LT(big->request.envelope_text.capacity(), zs::kMaxTextBytes * 2);
  EXPECT_TRUE(big->truncated);

  // A body that decrypted is kept short: the envelope shows its content.
  r.body_ok = true;
  r.body = std::string(zs::kMaxDecryptedBodyBytes + 1, 'b');
  r.envelope.data = std::string(1000, 'd');
  const auto decrypted = log.Get(log.AddRequest(r));
  EXPECT_EQ(decrypted->request.body.size(), zs::kMaxDecryptedBodyBytes);
  EXPECT_TRUE(decrypted->request.envelope.data.empty());

  EXPECT_FALSE(log.Get(log.AddRequest(zs::RecordedRequest()))->truncated);
}

TEST(TrafficLog, RecordFileGetsEveryEntryAsAJsonLineAndKeepsWhatWasThere) {
  char dir[] = "/tmp/zentro_inspector_recordXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/traffic.jsonl";
  const char* path = file.c_str();
  {
    zs::TrafficLog log(1);  // the file holds more than the ring
    ASSERT_TRUE(log.OpenRecordFile(path));
    zs::RecordedRequest r;
    r.api_path = "/cgi-bin/chatdata/sync_msg";
    r.envelope_text = "{\"data\":\"line1\\nline2\"}";
    log.AddRequest(r);
    zs::SentCallback cb;
    cb.url = "http://127.0.0.1:1/cb";
    cb.fields_json = "{\"a\":\"\n\"}";  // a raw line feed must not split the line
    log.AddCallback(cb);
    log.AddRequest(r);
  }
  struct stat st;
  ASSERT_EQ(stat(path, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // decrypted traffic: owner only

  // Reopening appends.
  {
    zs::TrafficLog log(1);
    ASSERT_TRUE(log.OpenRecordFile(path));
    log.AddRequest(zs::RecordedRequest());
  }
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  unlink(path);
  rmdir(dir);
  ASSERT_EQ(lines.size(), 4u);
  const char* kinds[] = {"request", "callback", "request", "request"};
  const uint64_t ids[] = {1, 2, 3, 1};
  for (size_t i = 0; i < lines.size(); ++i) {
    rapidjson::Document doc = Parse(lines[i]);
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(Str(doc, "kind"), kinds[i]);
    EXPECT_EQ(doc["id"].GetUint64(), ids[i]);
  }
  EXPECT_EQ(Str(Parse(lines[0]), "envelope_text"), "{\"data\":\"line1\\nline2\"}");
  EXPECT_EQ(Str(Parse(lines[1]), "fields"), "{\"a\":\"\n\"}");
  EXPECT_FALSE(zs::TrafficLog(1).OpenRecordFile("/nonexistent-dir/record.jsonl"));
}

// Decrypted traffic must not land where others may read it: a planted
// symbolic link is not followed, and an existing file is taken only when it
// is this user's own with mode 0600 (a FIFO is refused without blocking).
TEST(TrafficLog, RecordFileRefusesWhatOthersCouldRead) {
  char dir[] = "/tmp/zentro_inspector_refuseXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  const std::string target = d + "/target";
  auto make_file = [](const std::string& path, mode_t mode) {
    std::ofstream(path) << "kept\n";
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  };
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;
  } kCases[] = {
      {"symlink_to_readable_file",
       [&](const std::string& p) {
         make_file(target, 0644);
         ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0);
       },
       "symbolic link"},
      {"dangling_symlink",  // O_CREAT would otherwise create its target
       [&](const std::string& p) { ASSERT_EQ(symlink((d + "/made").c_str(), p.c_str()), 0); },
       "symbolic link"},
      {"mode_0644", [&](const std::string& p) { make_file(p, 0644); }, "mode is 0644"},
      {"mode_0640", [&](const std::string& p) { make_file(p, 0640); }, "mode is 0640"},
      {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"hard_link",
       [&](const std::string& p) {
         make_file(target, 0600);
         ASSERT_EQ(link(target.c_str(), p.c_str()), 0);
       },
       "hard links"},
      {"another_users",
       [&](const std::string& p) {
         make_file(p, 0600);
         if (geteuid() == 0) {
           ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
         }
       },
       "another user"},
  };
  for (const auto& c : kCases) {
    if (std::string(c.name) == "another_users" && geteuid() != 0) continue;  // needs chown
    const std::string path = d + "/record.jsonl";
    c.make(path);
    zs::TrafficLog log(1);
    std::string error;
    EXPECT_FALSE(log.OpenRecordFile(path, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    log.AddRequest(zs::RecordedRequest());
    struct stat st;
    if (lstat(target.c_str(), &st) == 0) {
      EXPECT_EQ(st.st_size, 5) << c.name << ": the link's target was written";
      unlink(target.c_str());
    }
    EXPECT_NE(access((d + "/made").c_str(), F_OK), 0) << c.name;
    unlink(path.c_str());
  }
  // A file of this user with mode 0600 is appended to, whatever the umask.
  const std::string own = d + "/own.jsonl";
  make_file(own, 0600);
  EXPECT_TRUE(zs::TrafficLog(1).OpenRecordFile(own));
  const mode_t old_mask = umask(0277);
  const std::string fresh = d + "/fresh.jsonl";
  EXPECT_TRUE(zs::TrafficLog(1).OpenRecordFile(fresh));
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  unlink(own.c_str());
  unlink(fresh.c_str());
  rmdir(dir);
}

TEST(TrafficJson, AnyBytesBecomeValidJson) {
  zs::TrafficEntry e;
  e.id = 1;
  // A lone continuation byte, an overlong '/', a surrogate, a code point
  // above U+10FFFF, a cut sequence; then valid two-, three- and four-byte
  // characters, controls and markup that must come through unchanged.
  e.request.body = std::string("a\x80" "b\xC0\xAF" "c\xED\xA0\x80" "d\xF4\x90\x80\x80" "e\xE2\x82");
  e.request.envelope_text = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x01\x1f</script><b>";
  e.request.headers = {{"x\xff", "\"\\\n"}};
  rapidjson::Document doc = Parse(zs::EntryDetailJson(e));
  ASSERT_TRUE(doc.IsObject());
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(Str(doc, "body"), "a" + r + "b" + r + r + "c" + r + r + r + "d" + r + r + r + r +
                                  "e" + r + r);
  EXPECT_EQ(Str(doc, "envelope_text"), e.request.envelope_text);
  EXPECT_EQ(std::string(doc["headers"][0][0].GetString()), "x" + r);
  EXPECT_EQ(std::string(doc["headers"][0][1].GetString()), "\"\\\n");
}

TEST(TrafficJson, CallbackCommandSurvivesTheShell) {
  zs::SentCallback cb;
  cb.url = "http://127.0.0.1:8080/cb?x=1&y=$HOME";
  cb.fields_json = R"({"data":"it's \"$(rm -rf /)\" `id` \\ ;|&<>*?")" "\n" R"(line2"})";
  cb.options.req_id = "r'1";
  cb.options.method = "PUT";
  cb.options.fault = zs::CallbackFault::kBadSignature;
  const std::string cmd = zs::CallbackCommand(cb);
  ASSERT_EQ(cmd.rfind("zentro-sim callback ", 0), 0u);
  EXPECT_EQ(cmd.find(kLine), std::string::npos);  // no secret on the page

  // Run it with zentro-sim standing for a function that prints its arguments.
  char dir[] = "/tmp/zentro_inspector_cmdXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string script = std::string(dir) + "/run.sh";
  {
    std::ofstream out(script);
    out << "zentro-sim() { printf '%s\\0' \"$@\"; }\n" << cmd << "\n";
  }
  FILE* p = popen(("ZENTRO_SIM_SECRET=the-secret bash " + script).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  unlink(script.c_str());
  rmdir(dir);
  std::vector<std::string> args;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\0', at);
    args.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  const std::vector<std::string> want = {"callback", "--url", cb.url, "--secret", "the-secret",
                                         "--fields", cb.fields_json, "--req-id", "r'1",
                                         "--method", "PUT", "--fault", "bad-signature"};
  EXPECT_EQ(args, want);
}

}  // namespace
