// Debug mode end to end: once a debug token and an access token are handed
// over, requests go to the debug-transfer endpoint of the simulator, signed
// and encrypted with the debug record, and the log shows what debug mode
// promises (and, with debug mode off, nothing of the payload).
#include <gtest/gtest.h>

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
using zentro_sim::FindHeader;
using zentro_sim::RecordedRequest;
using zentro_sim::SimSecret;

const std::string kDebugPrefix = "/cgi-bin/chatdata/sdk_debug_trans?access_token=";

class DebugModeE2E : public testing::Test {
 protected:
  void SetUp() override {
    normal_ = e2e::NormalSecret();
    debug_ = e2e::DebugSecret();
    ASSERT_TRUE(normal_.Complete());
    ASSERT_TRUE(debug_.Complete());
    e2e::WriteKeyFile(std::string(e2e::kNormalLine) + "\n");
    testing::internal::CaptureStdout();
    capturing_ = true;
  }
  void TearDown() override {
    sim_.Stop();
    if (capturing_) testing::internal::GetCapturedStdout();
  }
  // The gateway knows one record: the one the requests under test must use.
  void StartSim(const SimSecret& secret) {
    ASSERT_TRUE(e2e::StartSim(&sim_, secret)) << sim_.StartError();
  }
  std::vector<e2e::LogLine> TakeLog() {
    capturing_ = false;
    raw_stdout_ = testing::internal::GetCapturedStdout();
    return e2e::ParseLog(raw_stdout_);
  }

  // What a request signed and encrypted with |secret| must look like.
  static void ExpectMadeWith(const SimSecret& secret, const RecordedRequest& r) {
    EXPECT_EQ(FindHeader(r.headers, "zt-secret-ver"), std::to_string(secret.version));
    EXPECT_EQ(FindHeader(r.headers, "zt-program-id"), secret.program_id);
    EXPECT_EQ(FindHeader(r.headers, "zt-signature"),
              zentro_sim::Sign(secret.sign_key, "POST", r.headers, r.body));
    std::string plain;
    EXPECT_TRUE(zentro_sim::Unpack(secret.AesKey(), r.body, &plain));
  }

  SimSecret normal_;
  SimSecret debug_;
  zentro_sim::PlatformSim sim_;
  bool capturing_ = false;
  std::string raw_stdout_;
};

// Host, path, extra header, record; the trace line says debug=1 and the
// response body is logged at DBG under the handle's own (empty) request id.
TEST_F(DebugModeE2E, RequestsGoThroughTheDebugTransferEndpoint) {
  StartSim(debug_);
  sim_.SetAccessToken("tok-123");
  ASSERT_TRUE(SpecOpenDebugMode(debug_.DebugToken(), "tok-123"));
  SpecSDK sdk("wwcorp", 5, "ab", "job");
  struct Case {
    const char* api_name;
    const char* path;
  };
  const Case kCases[] = {
      {"sync_msg", "/cgi-bin/chatdata/sync_msg"},
      {"document_list", "/cgi-bin/knowledgebase/list"},
      {"knowledge_base_list", "/cgi-bin/knowledgebase/list"},
  };
  std::vector<std::string> responses;
  for (const Case& c : kCases) {
    std::string response;
    EXPECT_EQ(sdk.Invoke(c.api_name, R"({"k":1})", &response), 0) << c.api_name;
    responses.push_back(response);
  }

  const std::vector<e2e::LogLine> log = TakeLog();
  const std::vector<RecordedRequest> got = sim_.Requests();
  ASSERT_EQ(got.size(), std::size(kCases));
  ASSERT_EQ(log.size(), 2 * got.size()) << raw_stdout_;
  for (size_t i = 0; i < got.size(); ++i) {
    const RecordedRequest& r = got[i];
    SCOPED_TRACE(kCases[i].api_name);
    EXPECT_TRUE(r.Accepted()) << r.reason;
    EXPECT_TRUE(r.debug_route);
    EXPECT_EQ(r.host, "127.0.0.1:" + std::to_string(sim_.port()));
    EXPECT_EQ(r.target, kDebugPrefix + "tok-123");
    EXPECT_EQ(FindHeader(r.headers, "zt-spec-trans-api"), kCases[i].path);
    EXPECT_EQ(FindHeader(r.headers, "zt-spec-sdk-version"), "cpp-1.4.0,java-1.4.0");
    ExpectMadeWith(debug_, r);
    EXPECT_EQ(r.envelope.corpid, "wwcorp");
    EXPECT_EQ(responses[i], r.envelope_text);

    const e2e::LogLine& trace = log[2 * i];
    EXPECT_EQ(trace.level, "INFO");
    EXPECT_EQ(trace.req_id, FindHeader(r.headers, "zt-req-id"));
    EXPECT_EQ(trace.message, std::string("TRACE invoke:debug=1,api_name=") +
                                 kCases[i].api_name + ",nonce=" +
                                 FindHeader(r.headers, "zt-nonce") + ",status=200");
    const e2e::LogLine& body = log[2 * i + 1];
    EXPECT_EQ(body.level, "DBG");
    EXPECT_EQ(body.req_id, "");
    ASSERT_EQ(body.message.compare(0, 10, "rsp body: "), 0) << body.message;
    // The body as received: transport text of the answer.
    std::string plain;
    ASSERT_TRUE(zentro_sim::Unpack(debug_.AesKey(), body.message.substr(10), &plain));
    EXPECT_EQ(plain, responses[i]);
  }
}

// The access token is appended as it is: an ampersand stays an ampersand.
TEST_F(DebugModeE2E, AccessTokenIsAppendedUnescaped) {
  StartSim(debug_);
  const std::string token = "tok&scope=all&x=1";
  sim_.SetAccessToken(token);
  ASSERT_TRUE(SpecOpenDebugMode(debug_.DebugToken(), token));
  SpecSDK sdk("wwcorp", 5, "ab", "job");
  std::string response;
  EXPECT_EQ(sdk.Invoke("search_chat", "{}", &response), 0);
  const std::vector<RecordedRequest> got = sim_.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].Accepted()) << got[0].reason;
  EXPECT_EQ(got[0].target, kDebugPrefix + token);
}

// The last call wins: its record for signing and encryption, and its access
// token, even from a call whose debug token is rejected. Handles bound to
// the debug record (made before the later calls) follow it as well.
TEST_F(DebugModeE2E, LaterOpenDebugModeWins) {
  StartSim(debug_);
  ASSERT_TRUE(SpecOpenDebugMode(normal_.DebugToken(), "first"));
  SpecSDK early("wwcorp", 5, "ab", "job");
  ASSERT_TRUE(SpecOpenDebugMode(debug_.DebugToken(), "second"));
  SpecSDK late("wwcorp", 5, "ab", "job");
  std::string response;
  EXPECT_EQ(early.Invoke("sync_msg", "{}", &response), 0);
  EXPECT_EQ(late.Invoke("sync_msg", "{}", &response), 0);
  // Not Base64 of a secret line: refused, but the token is replaced.
  EXPECT_FALSE(SpecOpenDebugMode("%%% not a token %%%", "third"));
  EXPECT_EQ(late.Invoke("sync_msg", "{}", &response), 0);

  const std::vector<RecordedRequest> got = sim_.Requests();
  ASSERT_EQ(got.size(), 3u);
  const char* kTokens[] = {"second", "second", "third"};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(got[i].Accepted()) << got[i].reason;
    EXPECT_EQ(got[i].target, kDebugPrefix + kTokens[i]);
    ExpectMadeWith(debug_, got[i]);
  }
}

// A handle made before debug mode keeps the key file's record, yet its
// requests take the debug route: the route is chosen per request.
TEST_F(DebugModeE2E, HandleMadeBeforeKeepsItsRecordButTakesTheDebugRoute) {
  StartSim(normal_);
  SpecSDK before("wwcorp", 5, "ab", "job");
  std::string response;
  ASSERT_EQ(before.Invoke("sync_msg", "{}", &response), 0);
  ASSERT_TRUE(SpecOpenDebugMode(debug_.DebugToken(), "tok-x"));
  EXPECT_EQ(before.Invoke("get_rule_list", R"({"after":1})", &response), 0);

  const std::vector<RecordedRequest> got = sim_.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0].debug_route);
  EXPECT_EQ(got[0].target, "/cgi-bin/chatdata/sync_msg");
  EXPECT_EQ(FindHeader(got[0].headers, "zt-spec-trans-api"), "");
  const RecordedRequest& r = got[1];
  EXPECT_TRUE(r.Accepted()) << r.reason;
  EXPECT_TRUE(r.debug_route);
  EXPECT_EQ(r.host, "127.0.0.1:" + std::to_string(sim_.port()));
  EXPECT_EQ(r.target, kDebugPrefix + "tok-x");
  EXPECT_EQ(FindHeader(r.headers, "zt-spec-trans-api"),
            "/cgi-bin/chatdata/keyword/get_rule_list");
  ExpectMadeWith(normal_, r);
  EXPECT_EQ(r.envelope.data, R"({"after":1})");
  EXPECT_EQ(response, r.envelope_text);
}

// An empty access token opens nothing: later handles use the key file's
// record on the normal route.
TEST_F(DebugModeE2E, EmptyAccessTokenLeavesDebugModeOff) {
  StartSim(normal_);
  EXPECT_FALSE(SpecOpenDebugMode(debug_.DebugToken(), ""));
  SpecSDK sdk("wwcorp", 5, "ab", "job");
  std::string response;
  EXPECT_EQ(sdk.Invoke("sync_msg", "{}", &response), 0);
  const std::vector<RecordedRequest> got = sim_.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].debug_route);
  ExpectMadeWith(normal_, got[0]);
  const std::vector<e2e::LogLine> log = TakeLog();
  ASSERT_EQ(log.size(), 1u) << raw_stdout_;
  EXPECT_EQ(log[0].message.compare(0, 20, "TRACE invoke:debug=0"), 0) << log[0].message;
}

// With debug mode off, neither the request, nor the answer (plain or
// encrypted), nor a refused response's body reaches standard output: only
// the INFO trace lines.
TEST_F(DebugModeE2E, DebugOffWritesNoPayload) {
  StartSim(normal_);
  const std::string kAnswer = "ANSWER-MARKER-5f3a";
  const std::string kRequest = R"({"q":"REQUEST-MARKER-9c1e"})";
  sim_.SetCanned("sync_msg", kAnswer);
  SpecSDK sdk("CORP-MARKER", 5, "ab", "job");
  std::string response;
  ASSERT_EQ(sdk.Invoke("sync_msg", kRequest, &response), 0);
  ASSERT_EQ(response, kAnswer);
  ASSERT_TRUE(sim_.SetFault("sync_msg",
                            zentro_sim::Fault::Of(zentro_sim::FaultKind::kBadSignature)));
  EXPECT_EQ(sdk.Invoke("sync_msg", kRequest, &response), -10005);
  ASSERT_TRUE(sim_.SetFault("sync_msg", zentro_sim::Fault::Status(404)));
  EXPECT_EQ(sdk.Invoke("sync_msg", kRequest, &response), -10003);

  const std::vector<e2e::LogLine> log = TakeLog();
  ASSERT_EQ(log.size(), 3u) << raw_stdout_;
  for (const e2e::LogLine& l : log) {
    EXPECT_EQ(l.level, "INFO");
    EXPECT_EQ(l.message.compare(0, 20, "TRACE invoke:debug=0"), 0) << l.message;
  }
  const std::vector<RecordedRequest> got = sim_.Requests();
  ASSERT_EQ(got.size(), 3u);
  std::set<std::string> secrets = {kAnswer, "REQUEST-MARKER", "CORP-MARKER",
                                   "simulated failure", normal_.sign_key,
                                   normal_.aes_key_b64_43,
                                   zentro_sim::Pack(normal_.AesKey(), kAnswer)};
  for (const RecordedRequest& r : got) secrets.insert(r.body);  // encrypted request
  for (const std::string& s : secrets) {
    EXPECT_EQ(raw_stdout_.find(s), std::string::npos) << s;
  }
}

}  // namespace
