// The C interface: caller-owned buffers, header arrays in and out, the log
// lines it writes, and the round trip of a callback made by the platform
// simulator. Every case runs in its own process, so debug mode opened by one
// case does not leak into another.
#include "ZentroSpecSdk_C.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "c_buffers.h"
#include "free_port.h"
#include "platform_sim.h"

namespace {

// AES key text: Base64 of "c-api-test-aes-key-0123456789abc" without "=".
const char kSecretLine[] =
    "7,c-api-sign-key-9f3e,Yy1hcGktdGVzdC1hZXMta2V5LTAxMjM0NTY3ODlhYmM,prog-c-api";
const char kAccessToken[] = "c-api-access-token-5d2a";

zentro_sim::SimSecret TestSecret() {
  return zentro_sim::SimSecret::Parse(kSecretLine);
}

// Debug mode gives every handle made afterwards a complete secret without
// touching the key file that other test programs share.
void OpenDebugMode() {
  ASSERT_TRUE(SpecOpenDebugModeNative(TestSecret().DebugToken().c_str(),
                                      kAccessToken));
}

// Reply headers as (name, value) pairs, in the order of the item array.
std::vector<std::pair<std::string, std::string>> Items(const SpecHeaderArray* a) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int32_t i = 0; i < SpecHeaderArrayCount(a); ++i) {
    out.emplace_back(SpecHeaderArrayKey(a, i), SpecHeaderArrayValue(a, i));
  }
  return out;
}

SpecHeaderArray* ToArray(const zentro_sim::HeaderList& headers) {
  SpecHeaderArray* array = SpecHeaderArrayNew(static_cast<int32_t>(headers.size()));
  for (size_t i = 0; i < headers.size(); ++i) {
    EXPECT_EQ(SpecHeaderArraySet(array, static_cast<int32_t>(i),
                                 headers[i].first.c_str(),
                                 headers[i].second.c_str()),
              0);
  }
  return array;
}

// ---- Buffers ------------------------------------------------------------

TEST(CApiBufferTest, CopyCutsAtFirstNulAndZeroFills) {
  struct Case {
    const char* name;
    std::string text;
    const char* visible;
  };
  const Case kCases[] = {
      {"empty", std::string(), ""},
      {"plain", "{\"errcode\":0}", "{\"errcode\":0}"},
      {"embedded nul", std::string("head\0tail", 9), "head"},
      {"leading nul", std::string("\0abc", 4), ""},
      {"trailing nuls", std::string("ab\0\0", 4), "ab"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    char* buffer = Velmora::Zentro::CopyToCBuffer(c.text);
    size_t visible = std::strlen(c.visible);
    // The buffer is exactly size + 1 bytes; AddressSanitizer flags any read
    // past it.
    EXPECT_EQ(std::string(buffer, visible), c.visible);
    for (size_t i = visible; i < c.text.size() + 1; ++i) {
      EXPECT_EQ(buffer[i], '\0') << "byte " << i;
    }
    SpecFreeBuffer(buffer);
  }
}

TEST(CApiBufferTest, RedactedTokens) {
  struct Case {
    const char* token;
    const char* redacted;
  };
  const Case kCases[] = {
      {nullptr, "(null)"},
      {"", "(len=0)"},
      {"abc", "(len=3)"},
      {"abcdefgh", "(len=8)"},
      {"abcdefghijklmnopqrstuvwxyz", "(len=26)"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Velmora::Zentro::RedactToken(c.token), c.redacted);
  }
}

// ---- Invoke -------------------------------------------------------------

// The error line shows an errno only when a system call of this very call
// failed: a name refused before anything was sent must not show what the
// caller's own last failure left in errno; a refused connection shows its.
TEST(CApiInvokeTest, FailureLeavesResponseAndLogsErrnoOnlyOfItsOwnCall) {
  e2e::ClosedPort closed;
  ASSERT_TRUE(closed.Hold());
  OpenDebugMode();
  SpecSDKHandle sdk = SpecSdk1("corp-1", 1000001);
  ASSERT_NE(sdk, nullptr);
  EXPECT_STREQ(GetReqId(sdk), "");  // each request draws a fresh id
  char sentinel[] = "caller's own";
  char* response = sentinel;
  testing::internal::CaptureStdout();
  errno = ENOTCONN;  // left over from the caller's own work
  // Unknown names are refused before anything is sent.
  EXPECT_EQ(Invoke(sdk, "no_such_api", "{}", &response), -10006);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(response, sentinel);
  EXPECT_TRUE(std::regex_search(
      out, std::regex(",ERR,,ZentroSpecSdk_C\\.cpp,[0-9]+,Invoke error, api "
                      "no_such_api ret = -10006 \\(API name not in the route "
                      "table\\), cost [0-9]+ ms\n")))
      << out;
  EXPECT_EQ(out.find("errno"), std::string::npos) << out;

  // Nothing listens on the port held here. The refusal is read
  // with getsockopt; errno keeps the non-blocking connect's EINPROGRESS,
  // which is no reason and must not be shown as one.
  errno = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Invoke(sdk, "sync_msg", "{}", &response), -10002);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(response, sentinel);
  EXPECT_TRUE(std::regex_search(
      out, std::regex(",ERR,,ZentroSpecSdk_C\\.cpp,[0-9]+,Invoke error, api "
                      "sync_msg ret = -10002 \\(no response from the gateway\\), "
                      "cost [0-9]+ ms( system errno = [1-9][0-9]*, errmsg = [^\n]+)?\n")))
      << out;
  EXPECT_EQ(out.find("errno = " + std::to_string(EINPROGRESS)), std::string::npos) << out;
  DeleteSpecSDK(sdk);
}

TEST(CApiInvokeTest, HandleFromRejectedCallbackNeverSends) {
  OpenDebugMode();
  SpecCallbackSDKHandle cb = SpecCallbackSDK("POST", nullptr, "");
  ASSERT_NE(cb, nullptr);
  ASSERT_FALSE(IsOk(cb));
  EXPECT_EQ(GetStatus(cb), SPEC_ERR_SECRET_VER);  // no headers at all
  // The getters are safe on a rejected callback and give empty values.
  EXPECT_STREQ(GetCorpId(cb), "");
  EXPECT_STREQ(GetData(cb), "");
  EXPECT_STREQ(GetJobInfo(cb), "");
  EXPECT_STREQ(GetAbilityId(cb), "");
  EXPECT_STREQ(GetNotifyId(cb), "");
  EXPECT_EQ(GetAgentId(cb), 0u);
  EXPECT_EQ(GetCallType(cb), 0u);
  EXPECT_FALSE(GetIsAsync(cb));

  SpecSDKHandle sdk = SpecSdk4(cb);
  ASSERT_NE(sdk, nullptr);
  char* response = nullptr;
  EXPECT_EQ(Invoke(sdk, "sync_msg", "{}", &response), -10001);
  EXPECT_EQ(response, nullptr);
  DeleteSpecSDK(sdk);
  DeleteSpecCallbackSDK(cb);
}

// ---- Callback header arrays and the rejected reply ------------------------

TEST(CApiCallbackTest, HeaderArraysAndRejectedReplies) {
  OpenDebugMode();
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Headers kStatus1 = {{"Content-Length", "0"},
                            {"Content-Type", "text/plain"},
                            {"zt-secret-ver-expected", "7"},
                            {"zt-status", "1"}};
  const Headers kStatus2 = {{"Content-Length", "0"},
                            {"Content-Type", "text/plain"},
                            {"zt-status", "2"}};
  struct Case {
    const char* name;
    bool null_record;
    bool null_items;
    int32_t count;  // kAll: the number of |items|
    Headers items;
    const Headers* reply;
  };
  constexpr int32_t kAll = INT32_MAX;
  const Case kCases[] = {
      {"null record", true, false, kAll, {}, &kStatus1},
      {"count 0, null items", false, true, 0, {}, &kStatus1},
      {"count 3, null items", false, true, 3, {}, &kStatus1},
      {"negative count", false, false, -2, {{"zt-secret-ver", "7"}}, &kStatus1},
      // A signed name twice is refused before the version is looked at,
      // whichever item holds the right one.
      {"version twice, right one later", false, false, kAll,
       {{"zt-secret-ver", "999"}, {"zt-secret-ver", "7"}}, &kStatus2},
      {"version twice, right one first", false, false, kAll,
       {{"zt-secret-ver", "7"}, {"zt-secret-ver", "999"}}, &kStatus2},
      // Found in any letter case; the request then fails on its missing
      // signature.
      {"names in any case", false, false, kAll, {{"Zt-Secret-Ver", "7"}}, &kStatus2},
      {"recased version twice", false, false, kAll,
       {{"Zt-Secret-Ver", "7"}, {"Zt-Secret-Ver", "999"}}, &kStatus2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SpecHeaderArray request{nullptr, 0};
    std::vector<SpecHeaderItem> storage;
    for (const auto& item : c.items) storage.push_back({item.first, item.second});
    request.items = c.null_items ? nullptr : storage.data();
    request.count = c.count != kAll ? c.count : static_cast<int32_t>(storage.size());

    SpecCallbackSDKHandle cb =
        SpecCallbackSDK("POST", c.null_record ? nullptr : &request, "body");
    ASSERT_NE(cb, nullptr);
    EXPECT_FALSE(IsOk(cb));

    // The record already holds an item array: it is released and replaced
    // (the leak checker of the sanitizer build sees it otherwise).
    SpecHeaderArray* reply = SpecHeaderArrayNew(4);
    ASSERT_EQ(SpecHeaderArraySet(reply, 0, "stale", "item"), 0);
    char* body = nullptr;
    BuildResponseHeaderBody(cb, "{\"ignored\":true}", reply, &body);
    EXPECT_EQ(Items(reply), *c.reply);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body[0], '\0');  // one NUL byte: the empty text
    SpecFreeBuffer(body);
    SpecHeaderArrayFree(reply);
    DeleteSpecCallbackSDK(cb);
  }
}

TEST(CApiCallbackTest, HeaderArrayHelpers) {
  SpecHeaderArray* empty = SpecHeaderArrayNew(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->items, nullptr);
  EXPECT_EQ(SpecHeaderArrayCount(empty), 0);
  EXPECT_EQ(SpecHeaderArraySet(empty, 0, "k", "v"), -1);
  SpecHeaderArrayFree(empty);
  SpecHeaderArray* negative = SpecHeaderArrayNew(-5);
  ASSERT_NE(negative, nullptr);
  EXPECT_EQ(SpecHeaderArrayCount(negative), 0);
  SpecHeaderArrayFree(negative);

  SpecHeaderArray* array = SpecHeaderArrayNew(2);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SpecHeaderArrayCount(array), 2);
  EXPECT_EQ(SpecHeaderArraySet(array, 1, "zt-nonce", "42"), 0);
  EXPECT_EQ(SpecHeaderArraySet(array, 2, "k", "v"), -1);
  EXPECT_EQ(SpecHeaderArraySet(array, -1, "k", "v"), -1);
  EXPECT_EQ(SpecHeaderArraySet(array, 0, nullptr, "v"), -1);
  EXPECT_EQ(SpecHeaderArraySet(array, 0, "k", nullptr), -1);
  EXPECT_STREQ(SpecHeaderArrayKey(array, 0), "");
  EXPECT_STREQ(SpecHeaderArrayKey(array, 1), "zt-nonce");
  EXPECT_STREQ(SpecHeaderArrayValue(array, 1), "42");
  EXPECT_EQ(SpecHeaderArrayKey(array, 2), nullptr);
  EXPECT_EQ(SpecHeaderArrayValue(array, -1), nullptr);
  EXPECT_EQ(SpecHeaderArrayKey(nullptr, 0), nullptr);
  EXPECT_EQ(SpecHeaderArrayCount(nullptr), 0);
  SpecHeaderArrayFree(array);

  // Appending, as a web server's header walk does: to an empty array and
  // after set items, keeping what is there; nothing changes on bad input.
  SpecHeaderArray* grown = SpecHeaderArrayNew(1);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(SpecHeaderArraySet(grown, 0, "zt-nonce", "42"), 0);
  EXPECT_EQ(SpecHeaderArrayAppend(grown, "zt-req-id", "r-1"), 0);
  EXPECT_EQ(SpecHeaderArrayAppend(grown, "Host", ""), 0);
  EXPECT_EQ(SpecHeaderArrayAppend(grown, nullptr, "v"), -1);
  EXPECT_EQ(SpecHeaderArrayAppend(grown, "k", nullptr), -1);
  EXPECT_EQ(SpecHeaderArrayAppend(nullptr, "k", "v"), -1);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"zt-nonce", "42"}, {"zt-req-id", "r-1"}, {"Host", ""}};
  EXPECT_EQ(Items(grown), expected);
  SpecHeaderArrayFree(grown);
  SpecHeaderArray* from_empty = SpecHeaderArrayNew(0);
  ASSERT_NE(from_empty, nullptr);
  EXPECT_EQ(SpecHeaderArrayAppend(from_empty, "a", "1"), 0);
  EXPECT_EQ(Items(from_empty), (std::vector<std::pair<std::string, std::string>>{{"a", "1"}}));
  SpecHeaderArrayFree(from_empty);

  // Release functions accept null.
  SpecHeaderArrayFree(nullptr);
  SpecFreeBuffer(nullptr);
  DeleteSpecSDK(nullptr);
  DeleteSpecCallbackSDK(nullptr);
}

// ---- Against the platform simulator --------------------------------------

class CApiSimTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(e2e::StartSim(&sim_, TestSecret())) << sim_.StartError();
    OpenDebugMode();
  }
  void TearDown() override { sim_.Stop(); }

  zentro_sim::CallbackRequest Crafted(const std::string& req_id) {
    zentro_sim::CallbackOptions options;
    options.req_id = req_id;
    return zentro_sim::CraftCallback(
        TestSecret(),
        "{\"corpid\":\"corp-cb\",\"agentid\":4200,\"data\":\"{\\\"q\\\":1}\","
        "\"call_type\":3,\"is_async\":true,\"job_info\":\"job-9\","
        "\"ability_id\":\"ab-5\",\"notify_id\":\"n-77\"}",
        options);
  }

  zentro_sim::PlatformSim sim_;
};

TEST_F(CApiSimTest, ResponseWithNulIsCutAtIt) {
  sim_.SetCanned("sync_msg", std::string("{\"a\":1}\0hidden", 14));
  SpecSDKHandle sdk = SpecSdk3("corp-1", 7, "ability", "job");
  ASSERT_NE(sdk, nullptr);
  char* response = nullptr;
  testing::internal::CaptureStdout();
  int32_t rc = Invoke(sdk, "sync_msg", "{\"cursor\":\"\"}", &response);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << out;
  ASSERT_NE(response, nullptr);
  EXPECT_STREQ(response, "{\"a\":1}");
  for (size_t i = 7; i < 15; ++i) EXPECT_EQ(response[i], '\0') << "byte " << i;
  EXPECT_TRUE(std::regex_search(
      out, std::regex(",INFO,,ZentroSpecSdk_C\\.cpp,[0-9]+,Invoke api sync_msg "
                      "ret 0 cost [0-9]+ ms\n")))
      << out;
  SpecFreeBuffer(response);
  DeleteSpecSDK(sdk);
}

// Header names are found in any letter case, as web servers hand them over,
// and a signed name that comes twice is refused, also when the array repeats
// it byte for byte (which a map would quietly fold into one) and whichever
// copy holds the genuine value.
TEST_F(CApiSimTest, RecasedNamesAndRepeatedSignedNames) {
  const zentro_sim::CallbackRequest req = Crafted("");
  const std::string good = zentro_sim::FindHeader(req.headers, "zt-signature");
  std::string bad = good;
  bad[0] = bad[0] == '0' ? '1' : '0';
  const std::string stamp = zentro_sim::FindHeader(req.headers, "zt-timestamp");
  struct Case {
    const char* name;
    zentro_sim::HeaderList extra;  // appended to the crafted headers
    bool capitalise;               // "zt-secret-ver" -> "Zt-secret-ver"
    int32_t status;
  };
  const Case kCases[] = {
      {"as_sent", {}, false, SPEC_OK},
      {"capitalised", {}, true, SPEC_OK},
      {"signature_forged_copy_behind", {{"zt-signature", bad}}, false, SPEC_ERR_SIGNATURE},
      {"signature_genuine_copy_behind", {{"zt-signature", good}}, false, SPEC_ERR_SIGNATURE},
      {"timestamp_same_value_again", {{"zt-timestamp", stamp}}, false, SPEC_ERR_SIGNATURE},
      {"timestamp_recased_copy", {{"ZT-TIMESTAMP", stamp}}, false, SPEC_ERR_SIGNATURE},
      {"capitalised_nonce_twice", {{"Zt-nonce", "1"}}, true, SPEC_ERR_SIGNATURE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    zentro_sim::HeaderList headers = req.headers;
    headers.insert(headers.end(), c.extra.begin(), c.extra.end());
    if (c.capitalise) {
      for (auto& h : headers) h.first[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(h.first[0])));
    }
    SpecHeaderArray* array = ToArray(headers);
    testing::internal::CaptureStdout();
    SpecCallbackSDKHandle cb = SpecCallbackSDK(req.method.c_str(), array, req.body.c_str());
    testing::internal::GetCapturedStdout();
    SpecHeaderArrayFree(array);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(GetStatus(cb), c.status);
    EXPECT_STREQ(GetCorpId(cb), c.status == SPEC_OK ? "corp-cb" : "");
    DeleteSpecCallbackSDK(cb);
  }
}

TEST_F(CApiSimTest, AcceptedCallbackReplyAndHandleFromIt) {
  const std::string req_id = "cApiReqId000001";
  zentro_sim::CallbackRequest req = Crafted(req_id);
  SpecHeaderArray* array = ToArray(req.headers);
  SpecCallbackSDKHandle cb =
      SpecCallbackSDK(req.method.c_str(), array, req.body.c_str());
  SpecHeaderArrayFree(array);  // only read during the call
  ASSERT_NE(cb, nullptr);
  ASSERT_TRUE(IsOk(cb));
  EXPECT_STREQ(GetCorpId(cb), "corp-cb");
  EXPECT_EQ(GetAgentId(cb), 4200u);
  EXPECT_EQ(GetCallType(cb), 3u);
  EXPECT_STREQ(GetData(cb), "{\"q\":1}");
  EXPECT_TRUE(GetIsAsync(cb));
  EXPECT_STREQ(GetJobInfo(cb), "job-9");
  EXPECT_STREQ(GetAbilityId(cb), "ab-5");
  EXPECT_STREQ(GetNotifyId(cb), "n-77");

  SpecHeaderArray reply{nullptr, 0};
  char* body = nullptr;
  BuildResponseHeaderBody(cb, "{\"errcode\":0}", &reply, &body);
  ASSERT_NE(body, nullptr);
  zentro_sim::HeaderList reply_headers;
  for (const auto& item : Items(&reply)) reply_headers.push_back(item);
  zentro_sim::CallbackOptions options;
  options.req_id = req_id;
  zentro_sim::CallbackReply check = zentro_sim::CheckCallbackReply(
      TestSecret(), options, 200, reply_headers, body);
  EXPECT_TRUE(check.as_expected) << check.problem;
  EXPECT_EQ(check.plain, "{\"errcode\":0}");
  delete[] reply.items;  // the C++ way of releasing it
  SpecFreeBuffer(body);

  // The handle copies the callback's identity and request id, so the
  // callback may go first.
  SpecSDKHandle sdk = SpecSdk4(cb);
  ASSERT_NE(sdk, nullptr);
  DeleteSpecCallbackSDK(cb);
  EXPECT_STREQ(GetReqId(sdk), req_id.c_str());
  char* response = nullptr;
  testing::internal::CaptureStdout();
  int32_t rc = Invoke(sdk, "sync_msg", "{}", &response);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find(",INFO," + req_id + ",ZentroSpecSdk_C.cpp,"), std::string::npos)
      << out;
  SpecFreeBuffer(response);
  DeleteSpecSDK(sdk);

  std::vector<zentro_sim::RecordedRequest> got = sim_.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].Accepted()) << got[0].reason;
  EXPECT_EQ(zentro_sim::FindHeader(got[0].headers, "zt-req-id"), req_id);
  EXPECT_EQ(got[0].envelope.corpid, "corp-cb");
  EXPECT_EQ(got[0].envelope.agentid, 4200u);
  EXPECT_EQ(got[0].envelope.ability_id, "ab-5");
  EXPECT_EQ(got[0].envelope.job_info, "job-9");
}

// Nulls the header does not forbid are harmless: Invoke without a place for
// the answer still makes the call, a reply without a header array or body
// pointer drops that part, and building the reply again into the same record
// and body pointer releases what they held (the leak checker of the sanitizer
// build sees it otherwise).
TEST_F(CApiSimTest, NullDestinationsAndRepeatedReplies) {
  zentro_sim::CallbackRequest req = Crafted("cApiReqIdNull01");
  SpecHeaderArray* array = ToArray(req.headers);
  SpecCallbackSDKHandle cb =
      SpecCallbackSDK(req.method.c_str(), array, req.body.c_str());
  SpecHeaderArrayFree(array);
  ASSERT_NE(cb, nullptr);
  ASSERT_TRUE(IsOk(cb));

  SpecHeaderArray reply{nullptr, 0};
  char* body = nullptr;
  BuildResponseHeaderBody(cb, "{\"n\":1}", nullptr, &body);
  ASSERT_NE(body, nullptr);
  EXPECT_NE(body[0], '\0');
  BuildResponseHeaderBody(cb, "{\"n\":2}", &reply, nullptr);
  EXPECT_EQ(SpecHeaderArrayCount(&reply), 7);
  BuildResponseHeaderBody(cb, "{\"n\":3}", nullptr, nullptr);
  // Twice more into the same record and body pointer: the last reply wins
  // and verifies.
  BuildResponseHeaderBody(cb, "{\"n\":4}", &reply, &body);
  BuildResponseHeaderBody(cb, "{\"n\":5}", &reply, &body);
  zentro_sim::HeaderList reply_headers;
  for (const auto& item : Items(&reply)) reply_headers.push_back(item);
  zentro_sim::CallbackOptions options;
  options.req_id = "cApiReqIdNull01";
  zentro_sim::CallbackReply check = zentro_sim::CheckCallbackReply(
      TestSecret(), options, 200, reply_headers, body);
  EXPECT_TRUE(check.as_expected) << check.problem;
  EXPECT_EQ(check.plain, "{\"n\":5}");
  delete[] reply.items;
  SpecFreeBuffer(body);

  SpecSDKHandle sdk = SpecSdk4(cb);
  ASSERT_NE(sdk, nullptr);
  DeleteSpecCallbackSDK(cb);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Invoke(sdk, "sync_msg", "{}", nullptr), 0);
  EXPECT_EQ(Invoke(sdk, "no_such_api", nullptr, nullptr), -10006);
  EXPECT_EQ(Invoke(sdk, nullptr, nullptr, nullptr), -10006);
  testing::internal::GetCapturedStdout();
  DeleteSpecSDK(sdk);
  std::vector<zentro_sim::RecordedRequest> got = sim_.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].Accepted()) << got[0].reason;
}

// The report of a C call: the numbers by field (an unknown field is -1),
// the texts lent, the same record the observer is shown, on the calling
// thread; a refused call reports too, and a null place makes none.
struct ObservedC {
  int calls = 0;
  int64_t bytes_sent = -1;
  std::string req_id;
};

void ObserveC(const SpecCallReportC* report, void* context) {
  auto* seen = static_cast<ObservedC*>(context);
  ++seen->calls;
  seen->bytes_sent = SpecCallReportGet(report, SPEC_REPORT_BYTES_SENT);
  seen->req_id = SpecCallReportReqId(report);
}

TEST_F(CApiSimTest, InvokeWithReportAndObserver) {
  ObservedC seen;
  SpecOptionsC* options = SpecOptionsCreate();
  SpecOptionsSetCallObserver(options, &ObserveC, &seen);
  ASSERT_EQ(SpecUpdateOptionsC(options), 0);
  SpecOptionsDestroy(options);

  SpecSDKHandle sdk = SpecSdk3("corp-1", 7, "ability", "job");
  char* response = nullptr;
  SpecCallReportC* report = nullptr;
  testing::internal::CaptureStdout();
  ASSERT_EQ(InvokeWithReport(sdk, "sync_msg", "{}", &response, &report), 0);
  ASSERT_NE(report, nullptr);
  struct Field {
    int field;
    bool positive;  // else 0 (or -1 when unknown)
  };
  const Field fields[] = {{SPEC_REPORT_STATUS, false},     {SPEC_REPORT_ATTEMPTS, true},
                          {SPEC_REPORT_REUSED, false},     {SPEC_REPORT_BYTES_SENT, true},
                          {SPEC_REPORT_BYTES_RECEIVED, true}, {SPEC_REPORT_TLS_US, true},
                          {SPEC_REPORT_FIRST_BYTE_US, true}, {SPEC_REPORT_TOTAL_US, true}};
  for (const Field& f : fields) {
    const int64_t value = SpecCallReportGet(report, f.field);
    if (f.positive) {
      EXPECT_GT(value, 0) << "field " << f.field;
    } else {
      EXPECT_EQ(value, 0) << "field " << f.field;
    }
  }
  EXPECT_EQ(SpecCallReportGet(report, SPEC_REPORT_HTTP_STATUS), 200);
  EXPECT_EQ(SPEC_REPORT_TOTAL_US, 10);
  for (int unknown : {-1, 11, 1000}) EXPECT_EQ(SpecCallReportGet(report, unknown), -1);
  EXPECT_EQ(SpecCallReportGet(nullptr, SPEC_REPORT_STATUS), -1);
  EXPECT_STREQ(SpecCallReportApiName(report), "sync_msg");
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.req_id, SpecCallReportReqId(report));
  EXPECT_EQ(seen.bytes_sent, SpecCallReportGet(report, SPEC_REPORT_BYTES_SENT));
  SpecCallReportFree(report);
  SpecFreeBuffer(response);

  response = nullptr;
  EXPECT_EQ(InvokeWithReport(sdk, "no_such_api", "{}", &response, &report), -10006);
  EXPECT_EQ(response, nullptr);
  EXPECT_EQ(SpecCallReportGet(report, SPEC_REPORT_STATUS), -10006);
  EXPECT_EQ(SpecCallReportGet(report, SPEC_REPORT_ATTEMPTS), 0);
  SpecCallReportFree(report);
  EXPECT_EQ(InvokeWithReport(sdk, "sync_msg", "{}", nullptr, nullptr), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen.calls, 3);
  SpecCallReportFree(nullptr);
  DeleteSpecSDK(sdk);
}

// ---- Logging, debug mode and notify ids ----------------------------------

TEST(CApiLogTest, LevelsAndUndefinedLevels) {
  struct Case {
    char level;
    const char* expected;  // a piece of the one line written
    bool message_written;
  };
  const Case kCases[] = {
      {'E', ",ERR,,caller.c,42,hello from C\n", true},
      {'I', ",INFO,,caller.c,42,hello from C\n", true},
      {'D', ",DBG,,caller.c,42,hello from C\n", true},
      {'W', ",ERR,,ZentroSpecSdk_C.cpp,", false},
      {'W', ",undefined log level: 87\n", false},
      {'e', ",undefined log level: 101\n", false},
      {'\0', ",undefined log level: 0\n", false},
      {static_cast<char>(0x80), ",undefined log level: -128\n", false},
      {static_cast<char>(0xFF), ",undefined log level: -1\n", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("level code ") + std::to_string(c.level));
    testing::internal::CaptureStdout();
    SpecLogC(c.level, "/src/app/caller.c", 42, "hello from C");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    EXPECT_EQ(out.find("hello from C") != std::string::npos, c.message_written)
        << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
}

TEST(CApiLogTest, MessageIsWrittenVerbatim) {
  testing::internal::CaptureStdout();
  SpecLogCWithReqId("rid-123", 'I', "caller.c", 7, "100% done %s %d %n %%");
  SpecLogCWithReqId("rid-123", 'I', "caller.c", 8, nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_search(
      out, std::regex("^1,<[0-9]+,[0-9]+>,[0-9-]+ [0-9:.]+,INFO,rid-123,"
                      "caller\\.c,7,100% done %s %d %n %%\n$")))
      << out;
}

TEST(CApiDebugModeTest, LogLineRedactsBothTokens) {
  const std::string token = TestSecret().DebugToken();
  testing::internal::CaptureStdout();
  bool opened = SpecOpenDebugModeNative(token.c_str(), kAccessToken);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(opened);
  EXPECT_NE(out.find(",INFO,,ZentroSpecSdk_C.cpp,"), std::string::npos) << out;
  EXPECT_NE(out.find("open debug mode C, debug_token: (len=" +
                     std::to_string(token.size()) + "), access_token: (len=" +
                     std::to_string(std::strlen(kAccessToken)) + ")\n"),
            std::string::npos)
      << out;
  // Neither token nor any part of the secret line shows: the token's first
  // four characters alone decode to the version and a byte of the key.
  for (const std::string& secret :
       {token, std::string(kAccessToken), TestSecret().sign_key,
        TestSecret().aes_key_b64_43, token.substr(0, 4), token.substr(8, 12),
        std::string(kAccessToken).substr(0, 4)}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
  }

  EXPECT_FALSE(SpecOpenDebugModeNative("not base64 at all", ""));
}

TEST(CApiNotifyIdTest, FreshBufferEveryCall) {
  testing::internal::CaptureStdout();
  char* first = GenerateNotifyId();
  char* second = GenerateNotifyId();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_STRNE(first, second);
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}"))) << first;
  EXPECT_TRUE(std::regex_search(
      out, std::regex(std::string(",INFO,,ZentroSpecSdk_C\\.cpp,[0-9]+,"
                                  "generate notify id: ") +
                      first + "\n")))
      << out;
  SpecFreeBuffer(first);
  SpecFreeBuffer(second);
}

}  // namespace
