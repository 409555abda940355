// The transport fields of the process-wide options, through the public road:
// SpecSetOptions, then Invoke against the simulator on the local variant's
// port. Unset options keep the built-in behaviour: one connection per call,
// the gateway's certificate not checked, the built-in limits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "ZentroSpecSdk.h"
#include "exchange/connection_pool.h"
#include "e2e_support.h"
#include "platform_sim.h"
#include "exchange/transport_options.h"
#include "exchange/transport_settings.h"

namespace {

namespace zt = Velmora::Zentro;
using std::chrono::milliseconds;

// Each row sets some options and states the settings a call then runs with.
struct MappingRow {
  const char* name;
  void (*set)(zt::OptionValues*);
  void (*expect)(zt::TransportSettings*);
};
void PrintTo(const MappingRow& row, std::ostream* os) { *os << row.name; }

const MappingRow kMapping[] = {
    {"nothing_set_keeps_the_built_in", [](zt::OptionValues*) {}, [](zt::TransportSettings*) {}},
    {"connect_timeout", [](zt::OptionValues* o) { o->connect_timeout_ms = 1500; },
     [](zt::TransportSettings* s) { s->connect_timeout = milliseconds(1500); }},
    {"read_timeout", [](zt::OptionValues* o) { o->read_timeout_ms = 250; },
     [](zt::TransportSettings* s) { s->read_timeout = milliseconds(250); }},
    {"deadline", [](zt::OptionValues* o) { o->deadline_ms = 90000; },
     [](zt::TransportSettings* s) { s->total_deadline = milliseconds(90000); }},
    {"verification_and_authorities",
     [](zt::OptionValues* o) {
       o->verify_server_certificate = true;
       o->ca_file = "/etc/ca.pem";
       o->ca_dir = "/etc/ca.d";
     },
     [](zt::TransportSettings* s) {
       s->verify_server_certificate = true;
       s->ca_file = "/etc/ca.pem";
       s->ca_dir = "/etc/ca.d";
     }},
    {"reuse", [](zt::OptionValues* o) { o->reuse_connections = true; },
     [](zt::TransportSettings* s) { s->reuse_connections = true; }},
};

class OptionsToSettings : public testing::TestWithParam<MappingRow> {};

TEST_P(OptionsToSettings, LaysOptionsOverTheBuiltIn) {
  const zt::TransportSettings base = zt::BuiltInTransportSettings();
  zt::OptionValues options;
  GetParam().set(&options);
  zt::TransportSettings want = base;
  GetParam().expect(&want);
  const zt::TransportSettings got = zt::WithOptions(base, options);
  EXPECT_EQ(got.connect_timeout, want.connect_timeout);
  EXPECT_EQ(got.read_timeout, want.read_timeout);
  EXPECT_EQ(got.write_timeout, want.write_timeout);
  EXPECT_EQ(got.total_deadline, want.total_deadline);
  EXPECT_EQ(got.max_answer_bytes, want.max_answer_bytes);
  EXPECT_EQ(got.verify_server_certificate, want.verify_server_certificate);
  EXPECT_EQ(got.ca_file, want.ca_file);
  EXPECT_EQ(got.ca_dir, want.ca_dir);
  EXPECT_EQ(got.reuse_connections, want.reuse_connections);
}

INSTANTIATE_TEST_SUITE_P(Rows, OptionsToSettings, testing::ValuesIn(kMapping),
                         [](const testing::TestParamInfo<MappingRow>& info) {
                           return std::string(info.param.name);
                         });

class TransportOptionsE2E : public testing::Test {
 protected:
  void SetUp() override {
    e2e::WriteKeyFile(std::string(e2e::kNormalLine) + "\n");
    // The first handle reads the key file: only now that it is written.
    sdk_ = std::make_unique<zt::SpecSDK>("wwcorp", 1, "ability", "job");
    ASSERT_TRUE(e2e::StartSim(&sim_, e2e::NormalSecret()));
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    zt::ConnectionPool::Shared().CloseAll();
    sim_.Stop();
    testing::internal::GetCapturedStdout();
  }
  int32_t Call() {
    std::string response;
    return sdk_->Invoke("sync_msg", "{\"n\":1}", &response);
  }
  std::string WriteCa(const std::string& name, const std::string& pem) {
    const std::string key_file = ZENTRO_TEST_KEY_FILE;
    const std::string path = key_file.substr(0, key_file.rfind('/')) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(pem.c_str(), f);
    std::fclose(f);
    return path;
  }

  zentro_sim::PlatformSim sim_;
  std::unique_ptr<zt::SpecSDK> sdk_;
};

TEST_F(TransportOptionsE2E, NothingSetOneConnectionPerCall) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Call(), zt::kSpecOk);
  EXPECT_EQ(sim_.AcceptedConnections(), 3u);
}

TEST_F(TransportOptionsE2E, ReuseOnThenOff) {
  zt::SpecOptions options;
  options.set_reuse_connections(true);
  ASSERT_EQ(zt::SpecSetOptions(options), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Call(), zt::kSpecOk);
  EXPECT_EQ(sim_.AcceptedConnections(), 1u);
  EXPECT_EQ(zt::ConnectionPool::Shared().idle(), 1u);
  // Switching reuse off lets go of the kept connection at once.
  options.set_reuse_connections(false);
  ASSERT_EQ(zt::SpecSetOptions(options), 0);
  EXPECT_EQ(zt::ConnectionPool::Shared().idle(), 0u);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Call(), zt::kSpecOk);
  EXPECT_EQ(sim_.AcceptedConnections(), 3u);
}

// Changed TLS settings: the connection kept under the old ones is closed,
// not used for a call that must verify the server. (Refusals are tested in
// server_verification_test.)
TEST_F(TransportOptionsE2E, VerificationFollowsTheOptions) {
  zt::SpecOptions options;
  options.set_reuse_connections(true);
  ASSERT_EQ(zt::SpecSetOptions(options), 0);
  EXPECT_EQ(Call(), zt::kSpecOk);
  EXPECT_EQ(zt::ConnectionPool::Shared().idle(), 1u);

  options.set_verify_server_certificate(true);
  options.set_ca_file(WriteCa("sim-ca.pem", sim_.CaPem()));
  ASSERT_EQ(zt::SpecSetOptions(options), 0);
  EXPECT_EQ(zt::ConnectionPool::Shared().idle(), 0u);
  EXPECT_EQ(Call(), zt::kSpecOk);
  EXPECT_EQ(Call(), zt::kSpecOk);
  EXPECT_EQ(sim_.AcceptedConnections(), 2u);
  // Other options leave the kept connection alone.
  options.set_answer_max_age_seconds(600);
  ASSERT_EQ(zt::SpecSetOptions(options), 0);
  EXPECT_EQ(Call(), zt::kSpecOk);
  EXPECT_EQ(sim_.AcceptedConnections(), 2u);
}

TEST_F(TransportOptionsE2E, ReadTimeoutEndsASlowAnswer) {
  ASSERT_TRUE(sim_.SetFault("sync_msg", zentro_sim::Fault::Delay(3000)));
  zt::SpecOptions options;
  options.set_read_timeout_ms(300);
  ASSERT_EQ(zt::SpecSetOptions(options), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call(), zt::kSpecErrNoResponse);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(200));
  EXPECT_LT(took, milliseconds(2500));  // loose; the answer would take 3 s
}

}  // namespace
