// Client handles made from callbacks, seen from the gateway: the local
// library variant talks to the platform simulator, which records the request
// id and the decrypted envelope of every request it gets.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZentroSpecSdk.h"
#include "callback_vectors.h"
#include "e2e_support.h"
#include "platform_sim.h"

namespace {

using Velmora::Zentro::SpecCallbackSDK;
using Velmora::Zentro::SpecSDK;

class CallbackHandle : public testing::Test {
 protected:
  void SetUp() override {
    secret_ = zentro_sim::SimSecret::Parse(cbvec::Load().secret_line);
    ASSERT_TRUE(secret_.Complete());
    cbvec::WriteLocalKeyFile(cbvec::Load().secret_line);
    ASSERT_TRUE(e2e::StartSim(&sim_, secret_)) << sim_.StartError();
  }
  void TearDown() override { sim_.Stop(); }

  static std::unique_ptr<SpecCallbackSDK> Decode(const cbvec::Vector& v) {
    return std::make_unique<SpecCallbackSDK>(v.method, v.headers, v.body);
  }

  zentro_sim::SimSecret secret_;
  zentro_sim::PlatformSim sim_;
};

// Every request of the handle carries the callback's identity and request
// id, also after the callback object is gone.
TEST_F(CallbackHandle, CarriesTheCallbacksIdentityAndReqId) {
  for (const char* name : {"all_fields", "no_req_id_header"}) {
    SCOPED_TRACE(name);
    sim_.ClearRequests();
    const cbvec::Vector& v = cbvec::Load().Accepted(name);
    std::unique_ptr<SpecCallbackSDK> cb = Decode(v);
    ASSERT_TRUE(cb->IsOk());
    const std::string req_id = cb->GetReqId();
    SpecSDK sdk(*cb);
    EXPECT_EQ(sdk.GetReqId(), req_id);
    cb.reset();

    for (int i = 0; i < 2; ++i) {
      std::string response;
      ASSERT_EQ(sdk.Invoke("sync_msg", R"({"cursor":""})", &response), 0);
    }
    const std::vector<zentro_sim::RecordedRequest> got = sim_.Requests();
    ASSERT_EQ(got.size(), 2u);
    for (const zentro_sim::RecordedRequest& r : got) {
      EXPECT_TRUE(r.Accepted()) << r.reason;
      EXPECT_FALSE(r.debug_route);
      EXPECT_EQ(zentro_sim::FindHeader(r.headers, "zt-req-id"), req_id);
      EXPECT_EQ(r.envelope.corpid, v.fields.corpid);
      EXPECT_EQ(r.envelope.agentid, v.fields.agentid);
      EXPECT_EQ(r.envelope.ability_id, v.fields.ability_id);
      EXPECT_EQ(r.envelope.job_info, v.fields.job_info);
      EXPECT_EQ(r.envelope.data, R"({"cursor":""})");
    }
  }
}

// The record is chosen when the handle is made: debug mode opened after the
// callback was decoded still sends the handle's requests the debug way.
TEST_F(CallbackHandle, ChoosesTheRecordAfreshAtConstruction) {
  const cbvec::Vector& v = cbvec::Load().Accepted("all_fields");
  std::unique_ptr<SpecCallbackSDK> cb = Decode(v);
  ASSERT_TRUE(cb->IsOk());
  ASSERT_TRUE(Velmora::Zentro::SpecOpenDebugMode(secret_.DebugToken(), "access-1"));
  SpecSDK sdk(*cb);
  cb.reset();
  std::string response;
  ASSERT_EQ(sdk.Invoke("sync_msg", "{}", &response), 0);
  const std::vector<zentro_sim::RecordedRequest> got = sim_.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].Accepted()) << got[0].reason;
  EXPECT_TRUE(got[0].debug_route);
  EXPECT_EQ(zentro_sim::FindHeader(got[0].headers, "zt-req-id"), v.req_id);
  EXPECT_EQ(got[0].envelope.corpid, v.fields.corpid);
}

// A request id that would inject headers into the handle's own request
// (here a second "zt-secret-ver") is replaced by a fresh one before anything
// is sent: the gateway sees one header of each name and a generated id.
TEST_F(CallbackHandle, InjectedReqIdNeverReachesTheRequest) {
  const cbvec::Vector& v = cbvec::Load().Accepted("all_fields");
  cbvec::HeaderMap headers = v.headers;
  headers["zt-req-id"] = "abc\r\nzt-secret-ver: 99\r\nx-injected: 1";
  SpecCallbackSDK cb(v.method, headers, v.body);
  ASSERT_TRUE(cb.IsOk());
  SpecSDK sdk(cb);
  std::string response;
  ASSERT_EQ(sdk.Invoke("sync_msg", "{}", &response), 0);
  const std::vector<zentro_sim::RecordedRequest> got = sim_.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].Accepted()) << got[0].reason;
  std::map<std::string, int> count;
  for (const auto& h : got[0].headers) ++count[h.first];
  EXPECT_EQ(count["zt-secret-ver"], 1);
  EXPECT_EQ(count["zt-req-id"], 1);
  EXPECT_EQ(count["x-injected"], 0);
  EXPECT_TRUE(cbvec::IsGeneratedReqId(zentro_sim::FindHeader(got[0].headers, "zt-req-id")));
  EXPECT_EQ(zentro_sim::FindHeader(got[0].headers, "zt-req-id"), cb.GetReqId());
}

// A rejected callback has no identity worth acting for: its handle keeps the
// request id but refuses every call before anything is sent.
TEST_F(CallbackHandle, RejectedCallbackGivesAHandleThatNeverSends) {
  for (const char* name : {"wrong_signature", "leading_zero_version", "array_json",
                           "empty_body", "capitalised_repeats_refused"}) {
    SCOPED_TRACE(name);
    const cbvec::Vector& v = cbvec::Load().Rejected(name);
    std::unique_ptr<SpecCallbackSDK> cb = Decode(v);
    ASSERT_FALSE(cb->IsOk());
    SpecSDK sdk(*cb);
    EXPECT_EQ(sdk.GetReqId(), cb->GetReqId());
    cb.reset();
    std::string response = "untouched";
    EXPECT_EQ(sdk.Invoke("sync_msg", "{}", &response), -10001);
    EXPECT_EQ(sdk.Invoke("no_such_api", "{}", &response), -10001);
    EXPECT_EQ(response, "untouched");
  }
  EXPECT_TRUE(sim_.Requests().empty());
}

}  // namespace
