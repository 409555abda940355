// Invoke end to end over real TLS: the local library variant talks to the
// platform simulator, which checks and records every request and answers
// with a signed, encrypted response (or with the misbehaviour a test asks
// for). Every failure code of Invoke is provoked the way it happens on the
// wire, and the library's trace line is read back from standard output.
#include <httplib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "ZentroSpecSdk.h"
#include "e2e_support.h"
#include "platform_sim.h"

namespace {

using Velmora::Zentro::SpecOpenDebugMode;
using Velmora::Zentro::SpecSDK;
using zentro_sim::FaultKind;
using zentro_sim::FindHeader;
using zentro_sim::RecordedRequest;

const char kUntouched[] = "caller's text, untouched";

std::string Trace(int debug, const std::string& api_name, const std::string& nonce,
                  const std::string& tail) {
  return "TRACE invoke:debug=" + std::to_string(debug) + ",api_name=" + api_name +
         ",nonce=" + nonce + "," + tail;
}

bool IsDecimalU32(const std::string& s) {
  if (s.empty() || s.size() > 10) return false;
  if (s.find_first_not_of("0123456789") != std::string::npos) return false;
  if (s.size() > 1 && s[0] == '0') return false;
  return std::stoull(s) <= 4294967295ull;
}

bool IsReqId(const std::string& s) {
  return s.size() == 16 &&
         s.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"
                             "ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
}

class InvokeE2E : public testing::Test {
 protected:
  void SetUp() override {
    secret_ = e2e::NormalSecret();
    ASSERT_TRUE(secret_.Complete());
    e2e::WriteKeyFile(std::string(e2e::kNormalLine) + "\n");
    ASSERT_TRUE(e2e::StartSim(&sim_, secret_)) << sim_.StartError();
    testing::internal::CaptureStdout();
    capturing_ = true;
  }
  void TearDown() override {
    sim_.Stop();
    if (capturing_) testing::internal::GetCapturedStdout();
  }
  // Ends the capture and returns the library's log lines.
  std::vector<e2e::LogLine> TakeLog() {
    capturing_ = false;
    raw_stdout_ = testing::internal::GetCapturedStdout();
    return e2e::ParseLog(raw_stdout_);
  }

  zentro_sim::SimSecret secret_;
  zentro_sim::PlatformSim sim_;
  bool capturing_ = false;
  std::string raw_stdout_;
};

// Every name reaches its own server path (the names that share a path
// included), the echo answer comes back decrypted, and the trace line names
// the API as the caller wrote it, with the nonce that was actually sent.
TEST_F(InvokeE2E, EachNameReachesItsPathAndTracesTheCallersName) {
  struct Case {
    const char* api_name;
    const char* path;
  };
  const Case kCases[] = {
      {"create_private_task", "/cgi-bin/chatdata/analyze/create_model_task"},
      {"create_model_task", "/cgi-bin/chatdata/analyze/create_model_task"},
      {"get_private_task_result", "/cgi-bin/chatdata/analyze/get_model_task_result"},
      {"get_model_task_result", "/cgi-bin/chatdata/analyze/get_model_task_result"},
      {"document_list", "/cgi-bin/knowledgebase/list"},
      {"knowledge_base_list", "/cgi-bin/knowledgebase/list"},
      {"program_async_job_call_back", "/cgi-bin/spec/program_async_job_call_back"},
      {"sync_msg", "/cgi-bin/chatdata/sync_msg"},
      {"get_group_chat", "/cgi-bin/chatdata/groupchat/get"},
      {"get_agree_status_single", "/cgi-bin/chatdata/getagreestatus/single"},
      {"create_chatdata_export_job", "/cgi-bin/chatdata/export/create_job"},
      {"spec_notify_app", "/cgi-bin/chatdata/notifyapp"},
      {"knowledge_base_modify_name", "/cgi-bin/knowledgebase/rename"},
      {"get_zt_model_result", "/cgi-bin/chatdata/analyze/get_zt_model_result"},
  };
  SpecSDK sdk("wwcorp", 1000002, "ability-1", "job-1");
  std::vector<std::string> responses;
  for (const Case& c : kCases) {
    std::string response = kUntouched;
    const std::string request = std::string(R"({"api":")") + c.api_name + "\"}";
    EXPECT_EQ(sdk.Invoke(c.api_name, request, &response), 0) << c.api_name;
    responses.push_back(response);
  }
  const std::vector<e2e::LogLine> traces = e2e::LinesStartingWith(TakeLog(), "TRACE invoke:");
  const std::vector<RecordedRequest> got = sim_.Requests();
  ASSERT_EQ(got.size(), std::size(kCases));
  ASSERT_EQ(traces.size(), std::size(kCases));
  for (size_t i = 0; i < got.size(); ++i) {
    const Case& c = kCases[i];
    const RecordedRequest& r = got[i];
    SCOPED_TRACE(c.api_name);
    EXPECT_TRUE(r.Accepted()) << r.reason;
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, c.path);
    EXPECT_EQ(r.host, "localhost:" + std::to_string(sim_.port()));
    EXPECT_FALSE(r.debug_route);
    EXPECT_EQ(r.envelope.data, std::string(R"({"api":")") + c.api_name + "\"}");
    // No canned text: the gateway echoes the envelope it decrypted.
    EXPECT_EQ(responses[i], r.envelope_text);
    EXPECT_EQ(traces[i].level, "INFO");
    EXPECT_EQ(traces[i].req_id, FindHeader(r.headers, "zt-req-id"));
    EXPECT_EQ(traces[i].message,
              Trace(0, c.api_name, FindHeader(r.headers, "zt-nonce"), "status=200"));
  }
}

// A null response pointer is harmless: the call is made and checked all the
// same, and a failure still reports its code.
TEST_F(InvokeE2E, NullResponsePointerStillMakesTheCall) {
  SpecSDK sdk("wwcorp", 1, "a", "j");
  EXPECT_EQ(sdk.Invoke("sync_msg", "{}", nullptr), 0);
  ASSERT_TRUE(sim_.SetFault("sync_msg", zentro_sim::Fault::Of(FaultKind::kBadSignature)));
  EXPECT_EQ(sdk.Invoke("sync_msg", "{}", nullptr), -10005);
  EXPECT_EQ(sdk.Invoke("no_such_api", "{}", nullptr), -10006);
  const std::vector<RecordedRequest> got = sim_.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].Accepted()) << got[0].reason;
}

// Canned answers of awkward sizes and contents come back byte for byte:
// around the 32-byte padding block, with NUL and high bytes, and large.
TEST_F(InvokeE2E, CannedAnswerComesBackExactly) {
  std::string binary;
  for (int i = 0; i < 1000; ++i) binary.push_back(static_cast<char>(i * 7));
  struct Case {
    const char* name;
    const char* api_name;
    std::string answer;
  };
  const Case kCases[] = {
      {"json", "sync_msg", R"({"errcode":0,"msg_list":[{"text":"h\u00e9llo \"q\""}]})"},
      {"one_byte", "search_msg", "x"},
      {"31_bytes", "search_chat", std::string(31, 'a')},
      {"32_bytes", "create_rule", std::string(32, 'b')},
      {"33_bytes", "get_rule_list", std::string(33, 'c')},
      {"binary_with_nul", "knowledge_base_create", binary},
      {"large", "knowledge_base_detail", std::string(300 * 1024, 'z') + "end"},
  };
  SpecSDK sdk("wwcorp", 1, "", "");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    sim_.SetCanned(c.api_name, c.answer);
    std::string response = kUntouched;
    ASSERT_EQ(sdk.Invoke(c.api_name, "{}", &response), 0);
    EXPECT_EQ(response.size(), c.answer.size());
    EXPECT_TRUE(response == c.answer);
  }
}

// The headers of a request as the gateway received them.
TEST_F(InvokeE2E, RequestHeadersAsTheGatewaySawThem) {
  SpecSDK sdk("wwcorp", 7, "ab", "job");
  const int64_t before = std::time(nullptr);
  for (int i = 0; i < 3; ++i) {
    std::string response;
    ASSERT_EQ(sdk.Invoke("sync_msg", "{}", &response), 0);
  }
  const int64_t after = std::time(nullptr);
  // The handle's own id stays empty: generated ids are per request.
  EXPECT_EQ(sdk.GetReqId(), "");

  const std::set<std::string> kProtocolHeaders = {
      "zt-status",     "zt-secret-ver", "zt-timestamp", "zt-nonce",
      "zt-program-id", "zt-signature",  "zt-req-id",    "zt-spec-sdk-version"};
  std::set<std::string> req_ids;
  const std::vector<RecordedRequest> got = sim_.Requests();
  ASSERT_EQ(got.size(), 3u);
  for (const RecordedRequest& r : got) {
    EXPECT_TRUE(r.Accepted()) << r.reason;
    EXPECT_TRUE(r.content_type_ok);
    EXPECT_TRUE(r.signature_ok);
    std::multiset<std::string> names;
    for (const auto& h : r.headers) {
      if (h.first.compare(0, 3, "zt-") == 0) names.insert(h.first);
    }
    // Each exactly once, lower case, and no debug-transfer header.
    EXPECT_EQ(names, std::multiset<std::string>(kProtocolHeaders.begin(),
                                                kProtocolHeaders.end()));
    EXPECT_EQ(FindHeader(r.headers, "zt-status"), "0");
    EXPECT_EQ(FindHeader(r.headers, "zt-secret-ver"), "7");
    const std::string ts = FindHeader(r.headers, "zt-timestamp");
    ASSERT_TRUE(IsDecimalU32(ts)) << ts;
    EXPECT_GE(std::stoll(ts), before);
    EXPECT_LE(std::stoll(ts), after);
    EXPECT_TRUE(IsDecimalU32(FindHeader(r.headers, "zt-nonce")))
        << FindHeader(r.headers, "zt-nonce");
    EXPECT_EQ(FindHeader(r.headers, "zt-program-id"), "prog-normal");
    // Recomputed here over what arrived, independently of the sim's verdict.
    EXPECT_EQ(FindHeader(r.headers, "zt-signature"),
              zentro_sim::Sign(secret_.sign_key, "POST", r.headers, r.body));
    const std::string req_id = FindHeader(r.headers, "zt-req-id");
    EXPECT_TRUE(IsReqId(req_id)) << req_id;
    req_ids.insert(req_id);
    EXPECT_EQ(FindHeader(r.headers, "zt-spec-sdk-version"), "cpp-1.4.0,java-1.4.0");
    EXPECT_EQ(FindHeader(r.headers, "Content-Type"), "text/plain");
    EXPECT_EQ(FindHeader(r.headers, "Content-Length"), std::to_string(r.body.size()));
  }
  EXPECT_EQ(req_ids.size(), 3u) << "every call draws a fresh request id";
}

// The envelope the gateway decrypted: identity of the handle and the request
// text as an opaque string, whatever it holds.
TEST_F(InvokeE2E, EnvelopeAsTheGatewayDecryptedIt) {
  struct Case {
    const char* name;
    std::string corpid;
    uint32_t agentid;
    std::string ability_id;
    std::string job_info;
    std::string request;
  };
  const Case kCases[] = {
      {"plain", "wwcorp1", 1000002, "ability-x", "job-1", R"({"cursor":"","limit":10})"},
      {"empty_ability_and_job", "corp", 0, "", "", "{}"},
      {"max_agentid", "corp", 4294967295u, "a", "j", "[]"},
      {"escapes_everywhere", "co\"rp\\", 5, "ab\nid", "job\t\xc3\xa9\x01",
       "not json at all: \"q\" \\ / \x1f \xe4\xb8\xad"},
      {"nul_inside", std::string("c\0rp", 4), 6, "a", "j", std::string("da\0ta", 5)},
      {"empty_request", "corp", 8, "a", "j", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    sim_.ClearRequests();
    SpecSDK sdk(c.corpid, c.agentid, c.ability_id, c.job_info);
    std::string response;
    ASSERT_EQ(sdk.Invoke("search_msg", c.request, &response), 0);
    const std::vector<RecordedRequest> got = sim_.Requests();
    ASSERT_EQ(got.size(), 1u);
    const RecordedRequest& r = got[0];
    EXPECT_TRUE(r.Accepted()) << r.reason;
    EXPECT_TRUE(r.envelope_compact) << r.envelope_text;
    EXPECT_EQ(r.envelope.corpid, c.corpid);
    EXPECT_EQ(r.envelope.agentid, c.agentid);
    EXPECT_EQ(r.envelope.ability_id, c.ability_id);
    EXPECT_EQ(r.envelope.job_info, c.job_info);
    EXPECT_EQ(r.envelope.data, c.request);
    EXPECT_EQ(response, r.envelope_text);
  }
}

// A record that is not complete refuses every call before the route lookup:
// nothing is sent, the response string is left alone, and each refusal is
// one ERR line that names the key file, so that a program started without
// one is not left guessing. Each case is its own process, so the key file
// is read afresh.
struct SecretCase {
  const char* name;
  const char* key_file;  // nullptr: no file at all
};
void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.name; }

class IncompleteSecret : public InvokeE2E,
                         public testing::WithParamInterface<SecretCase> {};

TEST_P(IncompleteSecret, RefusesEveryNameWithMinus10001) {
  const SecretCase& c = GetParam();
  if (c.key_file == nullptr) {
    e2e::RemoveKeyFile();
  } else {
    e2e::WriteKeyFile(c.key_file);
  }
  SpecSDK sdk("wwcorp", 1, "a", "j");
  for (const char* api : {"sync_msg", "knowledge_base_list", "no_such_api", ""}) {
    SCOPED_TRACE(api);
    std::string response = kUntouched;
    EXPECT_EQ(sdk.Invoke(api, "{}", &response), -10001);
    EXPECT_EQ(response, kUntouched);
  }
  EXPECT_TRUE(sim_.Requests().empty());
  const std::vector<e2e::LogLine> log = TakeLog();
  ASSERT_EQ(log.size(), 4u) << raw_stdout_;
  for (const e2e::LogLine& line : log) {
    EXPECT_EQ(line.level, "ERR");
    EXPECT_NE(line.message.find("secret record incomplete: secret key file " +
                                std::string(ZENTRO_TEST_KEY_FILE)),
              std::string::npos)
        << line.message;
  }
}

const SecretCase kSecretCases[] = {
    {"missing_file", nullptr},
    {"empty_file", ""},
    {"three_fields", "7,sign,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8\n"},
    {"aes_key_42", "7,sign,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh,prog\n"},
    {"aes_key_44", "7,sign,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=,prog\n"},
    {"version_zero", "0,sign,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,prog\n"},
    {"version_not_a_number", "v7,sign,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,prog\n"},
    {"program_id_blank", "7,sign,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8, \t\r\n"},
};
INSTANTIATE_TEST_SUITE_P(KeyFiles, IncompleteSecret, testing::ValuesIn(kSecretCases),
                         [](const testing::TestParamInfo<SecretCase>& info) {
                           return std::string(info.param.name);
                         });

// Names are matched byte for byte: any other spelling is unknown, and an
// unknown name sends and logs nothing.
TEST_F(InvokeE2E, UnknownNamesGiveMinus10006AndSendNothing) {
  const std::string kNames[] = {
      "",
      "Sync_msg",
      "SYNC_MSG",
      "sync_Msg",
      " sync_msg",
      "sync_msg ",
      "\tsync_msg",
      "sync_msg\n",
      std::string("sync_msg\0", 9),
      std::string("sync\0_msg", 9),
      "sync_ms",
      "sync_msgs",
      "/cgi-bin/chatdata/sync_msg",
      "cgi-bin/chatdata/sync_msg",
      "sdk_debug_trans",
      "knowledge_base_list?x=1",
  };
  SpecSDK sdk("wwcorp", 1, "a", "j");
  for (const std::string& name : kNames) {
    SCOPED_TRACE(testing::PrintToString(name));
    std::string response = kUntouched;
    EXPECT_EQ(sdk.Invoke(name, "{}", &response), -10006);
    EXPECT_EQ(response, kUntouched);
  }
  EXPECT_TRUE(sim_.Requests().empty());
  EXPECT_TRUE(TakeLog().empty()) << raw_stdout_;
}

// A gateway that answers 200 with something that does not verify: each
// check has its own code, the response string is left alone, and the trace
// line still shows the status 200 that arrived.
TEST_F(InvokeE2E, ResponsesThatFailVerification) {
  struct Case {
    FaultKind fault;
    int32_t code;
  };
  const Case kCases[] = {
      {FaultKind::kWrongVersion, -10008},
      {FaultKind::kLeadingZeroVersion, -10008},
      // Found by the version check, but outside the signature's exact names.
      {FaultKind::kUpperCaseVersionName, -10005},
      {FaultKind::kBadSignature, -10005},
      {FaultKind::kMissingSignature, -10005},
      {FaultKind::kUpperCaseSignature, -10005},
      {FaultKind::kGarbageBody, -10004},
      {FaultKind::kWrongLengthBody, -10004},
      {FaultKind::kEmptyBody, -10004},
  };
  SpecSDK sdk("wwcorp", 1, "a", "j");
  for (const Case& c : kCases) {
    SCOPED_TRACE(zentro_sim::FaultName(c.fault));
    ASSERT_TRUE(sim_.SetFault("sync_msg", zentro_sim::Fault::Of(c.fault)));
    std::string response = kUntouched;
    EXPECT_EQ(sdk.Invoke("sync_msg", "{}", &response), c.code);
    EXPECT_EQ(response, kUntouched);
  }
  // The same handle still works once the gateway behaves.
  sim_.ClearFaults();
  std::string response;
  EXPECT_EQ(sdk.Invoke("sync_msg", "{}", &response), 0);

  const std::vector<e2e::LogLine> log = TakeLog();
  const std::vector<RecordedRequest> got = sim_.Requests();
  ASSERT_EQ(got.size(), std::size(kCases) + 1);
  ASSERT_EQ(log.size(), got.size()) << "one trace line per call and nothing else: " << raw_stdout_;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(got[i].Accepted()) << got[i].reason;
    EXPECT_EQ(log[i].message,
              Trace(0, "sync_msg", FindHeader(got[i].headers, "zt-nonce"), "status=200"));
  }
}

// Any status but 200 is -10003; outside debug mode only the trace line tells.
TEST_F(InvokeE2E, StatusOtherThan200GivesMinus10003) {
  SpecSDK sdk("wwcorp", 1, "a", "j");
  const int kStatuses[] = {201, 302, 404, 500, 503};
  for (int status : kStatuses) {
    SCOPED_TRACE(status);
    ASSERT_TRUE(sim_.SetFault("get_rule_detail", zentro_sim::Fault::Status(status)));
    std::string response = kUntouched;
    EXPECT_EQ(sdk.Invoke("get_rule_detail", "{}", &response), -10003);
    EXPECT_EQ(response, kUntouched);
  }
  const std::vector<e2e::LogLine> log = TakeLog();
  const std::vector<RecordedRequest> got = sim_.Requests();
  ASSERT_EQ(got.size(), std::size(kStatuses));
  ASSERT_EQ(log.size(), got.size()) << raw_stdout_;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].status, kStatuses[i]);
    EXPECT_EQ(log[i].level, "INFO");
    EXPECT_EQ(log[i].message,
              Trace(0, "get_rule_detail", FindHeader(got[i].headers, "zt-nonce"),
                    "status=" + std::to_string(kStatuses[i])));
  }
  EXPECT_EQ(raw_stdout_.find("simulated failure"), std::string::npos);
}

// In debug mode a refused request also has its response headers and body
// written at ERR, after the trace line and under the same request id.
TEST_F(InvokeE2E, StatusOtherThan200InDebugModeLogsHeadersAndBody) {
  ASSERT_TRUE(SpecOpenDebugMode(secret_.DebugToken(), "tok-404"));
  SpecSDK sdk("wwcorp", 1, "a", "j");
  ASSERT_TRUE(sim_.SetFault("sync_msg", zentro_sim::Fault::Status(404)));
  std::string response = kUntouched;
  EXPECT_EQ(sdk.Invoke("sync_msg", "{}", &response), -10003);
  EXPECT_EQ(response, kUntouched);

  const std::vector<e2e::LogLine> log = TakeLog();
  const std::vector<RecordedRequest> got = sim_.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].debug_route);
  const std::string req_id = FindHeader(got[0].headers, "zt-req-id");
  ASSERT_GE(log.size(), 3u) << raw_stdout_;
  EXPECT_EQ(log[0].message,
            Trace(1, "sync_msg", FindHeader(got[0].headers, "zt-nonce"), "status=404"));
  std::set<std::string> header_lines;
  for (size_t i = 1; i < log.size(); ++i) {
    EXPECT_EQ(log[i].level, "ERR");
    EXPECT_EQ(log[i].req_id, req_id);
    if (i + 1 < log.size()) {
      EXPECT_EQ(log[i].message.compare(0, 11, "RSP_HEADER "), 0) << log[i].message;
      header_lines.insert(log[i].message);
    }
  }
  EXPECT_EQ(header_lines.count("RSP_HEADER Content-Type: text/plain"), 1u);
  EXPECT_EQ(header_lines.count("RSP_HEADER Content-Length: 18"), 1u);
  // The body's line feed is written as a blank: one event, one line.
  EXPECT_EQ(log.back().message, "BODY: simulated failure ");
}

// A connection closed by the gateway without any answer: -10002, and the
// trace line carries the client's error code instead of a status.
TEST_F(InvokeE2E, ConnectionClosedWithoutAnswerGivesMinus10002) {
  ASSERT_TRUE(sim_.SetFault("knowledge_base_delete",
                            zentro_sim::Fault::Of(FaultKind::kDropConnection)));
  SpecSDK sdk("wwcorp", 1, "a", "j");
  std::string response = kUntouched;
  EXPECT_EQ(sdk.Invoke("knowledge_base_delete", "{}", &response), -10002);
  EXPECT_EQ(response, kUntouched);

  const std::vector<e2e::LogLine> log = TakeLog();
  const std::vector<RecordedRequest> got = sim_.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].Accepted()) << got[0].reason;
  ASSERT_EQ(log.size(), 1u) << raw_stdout_;
  EXPECT_EQ(log[0].level, "INFO");
  EXPECT_EQ(log[0].req_id, FindHeader(got[0].headers, "zt-req-id"));
  const std::string prefix =
      Trace(0, "knowledge_base_delete", FindHeader(got[0].headers, "zt-nonce"), "error=");
  ASSERT_EQ(log[0].message.compare(0, prefix.size(), prefix), 0) << log[0].message;
  const std::string code = log[0].message.substr(prefix.size());
  EXPECT_TRUE(IsDecimalU32(code) && code != "0") << code;
}

// Nothing listens on the port: -10002 with the connection error code.
TEST(InvokeNoServer, ClosedPortGivesMinus10002) {
  e2e::ClosedPort port;
  ASSERT_TRUE(port.Hold()) << "no port could be held on both loopback addresses";
  e2e::WriteKeyFile(std::string(e2e::kNormalLine) + "\n");
  testing::internal::CaptureStdout();
  SpecSDK sdk("wwcorp", 1, "a", "j");
  std::string response = kUntouched;
  const int32_t code = sdk.Invoke("sync_msg", "{}", &response);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, -10002);
  EXPECT_EQ(response, kUntouched);

  const std::vector<e2e::LogLine> log = e2e::ParseLog(out);
  ASSERT_EQ(log.size(), 1u) << out;
  EXPECT_EQ(log[0].level, "INFO");
  EXPECT_TRUE(IsReqId(log[0].req_id)) << log[0].req_id;
  const std::string prefix = "TRACE invoke:debug=0,api_name=sync_msg,nonce=";
  ASSERT_EQ(log[0].message.compare(0, prefix.size(), prefix), 0) << log[0].message;
  const std::string rest = log[0].message.substr(prefix.size());
  const size_t comma = rest.find(',');
  ASSERT_NE(comma, std::string::npos);
  EXPECT_TRUE(IsDecimalU32(rest.substr(0, comma))) << rest;
  EXPECT_EQ(rest.substr(comma + 1),
            "error=" + std::to_string(static_cast<int>(httplib::Error::Connection)));
}

}  // namespace
