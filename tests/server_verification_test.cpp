// Verification of the gateway's certificate, over real TLS on loopback. The
// simulator issues its certificate for a chosen host name from a certificate
// authority of its own; each row says whom the client trusts, which host it
// calls, and whether the call must get through. A refused server ends the
// call as "no response" before any byte of the request reaches it, with the
// HTTP library's error code and OpenSSL's reason in the trace line. Every
// row runs with connection reuse off and on: a kept connection must have
// passed the same check.
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "ZentroSpecSdk.h"
#include "exchange/connection_pool.h"
#include "platform_sim.h"
#include "tls_listener.h"
#include "transport_fixture.h"
#include "exchange/transport_settings.h"

namespace {

namespace zt = Velmora::Zentro;

const char kSecretLine[] =
    "11,verify-sign-key,dmVyaWZ5LWFlcy1rZXktMDEyMzQ1Njc4OWFiY2RlZmc,prog-verify";

// The file name under which a hashed CA folder holds |pem|.
std::string HashedName(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) return "";
  char name[32];
  std::snprintf(name, sizeof(name), "%08lx.0", X509_subject_name_hash(cert));
  X509_free(cert);
  return name;
}

enum class Trust { kNothing, kSystemStore, kCaFile, kCaDir, kCaFileAndOtherDir };
enum class Server { kSimulator, kSelfSigned };

struct Row {
  const char* name;
  Server server;
  const char* cert_host;  // what the simulator's certificate names
  const char* call_host;  // what the client calls
  Trust trust;
  int32_t code;
  const char* reason;     // in the trace line when refused
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

const Row kRows[] = {
    {"ca_file_and_matching_name", Server::kSimulator, "localhost", "localhost", Trust::kCaFile,
     zt::kSpecOk, nullptr},
    {"ca_folder_and_matching_address", Server::kSimulator, "localhost", "127.0.0.1",
     Trust::kCaDir, zt::kSpecOk, nullptr},
    {"file_trusted_folder_unrelated", Server::kSimulator, "localhost", "localhost",
     Trust::kCaFileAndOtherDir, zt::kSpecOk, nullptr},
    {"certificate_for_another_host", Server::kSimulator, "gateway.elsewhere.test", "localhost",
     Trust::kCaFile, zt::kSpecErrNoResponse, "hostname mismatch"},
    {"certificate_for_another_address", Server::kSimulator, "127.0.0.2", "127.0.0.1",
     Trust::kCaFile, zt::kSpecErrNoResponse, "IP address mismatch"},
    {"authority_unknown_to_system_store", Server::kSimulator, "localhost", "localhost",
     Trust::kSystemStore, zt::kSpecErrNoResponse, "unable to get local issuer certificate"},
    {"self_signed_server", Server::kSelfSigned, nullptr, "localhost", Trust::kCaFile,
     zt::kSpecErrNoResponse, "self-signed certificate"},
    // Verification off (the default) takes whatever answers.
    {"off_takes_another_host", Server::kSimulator, "gateway.elsewhere.test", "localhost",
     Trust::kNothing, zt::kSpecOk, nullptr},
    {"off_takes_self_signed", Server::kSelfSigned, nullptr, "localhost", Trust::kNothing,
     zt::kSpecErrNoResponse, nullptr},  // it takes the request and hangs up
};

class ServerVerification : public testing::TestWithParam<std::tuple<Row, bool>> {};

TEST_P(ServerVerification, TrustsOnlyWhatItShould) {
  const Row& row = std::get<0>(GetParam());
  const bool reuse = std::get<1>(GetParam());
  transport_fixture::Client client(kSecretLine);

  zentro_sim::PlatformSim sim;
  sim.SetCertificateHost(row.cert_host != nullptr ? row.cert_host : "localhost");
  ASSERT_TRUE(sim.Start(0, client.secret()));
  std::atomic<int> requests_seen{0};
  tls_listener::Listener self_signed;
  ASSERT_TRUE(self_signed.Start([&](tls_listener::Conn& c) {
    if (c.Handshake() && !c.ReadRequest().empty()) ++requests_seen;
  }));
  const int port = row.server == Server::kSimulator ? sim.port() : self_signed.port();

  zt::TransportSettings settings = zt::BuiltInTransportSettings();
  settings.reuse_connections = reuse;
  settings.verify_server_certificate = row.trust != Trust::kNothing;
  const std::string ca_pem = sim.CaPem();
  ASSERT_NE(ca_pem.find("BEGIN CERTIFICATE"), std::string::npos);
  switch (row.trust) {
    case Trust::kCaFile:
      settings.ca_file = client.dir().Write("ca.pem", ca_pem);
      break;
    case Trust::kCaDir: {
      const std::string dir = client.dir().Mkdir("ca");
      client.dir().Write("ca/" + HashedName(ca_pem), ca_pem);
      settings.ca_dir = dir;
      break;
    }
    case Trust::kCaFileAndOtherDir:
      settings.ca_file = client.dir().Write("ca.pem", ca_pem);
      settings.ca_dir = client.dir().Mkdir("empty");
      break;
    default:
      break;
  }

  // Twice: with reuse on, the second call may run on the first's connection.
  for (int i = 0; i < 2; ++i) {
    const auto call = client.Invoke(row.call_host, port, settings);
    EXPECT_EQ(call.code, row.code) << call.log;
    if (row.reason != nullptr) {
      const std::string error =
          "error=" + std::to_string(static_cast<int>(httplib::Error::SSLConnection));
      EXPECT_NE(call.log.find(error + ",server certificate not trusted: " + row.reason),
                std::string::npos)
          << call.log;
    } else {
      EXPECT_EQ(call.log.find("certificate"), std::string::npos) << call.log;
    }
  }
  // A refused server never sees the request.
  if (row.reason != nullptr) {
    EXPECT_EQ(requests_seen.load(), 0);
    EXPECT_TRUE(sim.Requests().empty());
  } else if (row.server == Server::kSimulator) {
    EXPECT_EQ(sim.Requests().size(), 2u);
    EXPECT_EQ(sim.AcceptedConnections(), reuse ? 1u : 2u);
  } else {
    EXPECT_EQ(requests_seen.load(), 2);
  }
  // Kept connections would hold the simulator's workers until they time out.
  zt::ConnectionPool::Shared().CloseAll();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ServerVerification, testing::Combine(testing::ValuesIn(kRows), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<Row, bool>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_reuse" : "_single");
    });

// A CA file that cannot be loaded fails the call before anything is sent.
TEST(ServerVerificationSetup, UnreadableCaFileIsNoResponse) {
  transport_fixture::Client client(kSecretLine);
  zentro_sim::PlatformSim sim;
  ASSERT_TRUE(sim.Start(0, client.secret()));
  for (const bool reuse : {false, true}) {
    zt::TransportSettings settings = zt::BuiltInTransportSettings();
    settings.verify_server_certificate = true;
    settings.reuse_connections = reuse;
    settings.ca_file = client.dir().Write(reuse ? "junk2.pem" : "junk.pem", "not a PEM file\n");
    const auto call = client.Invoke("localhost", sim.port(), settings);
    EXPECT_EQ(call.code, zt::kSpecErrNoResponse) << call.log;
    EXPECT_NE(call.log.find("error=" +
                            std::to_string(static_cast<int>(httplib::Error::SSLLoadingCerts))),
              std::string::npos)
        << call.log;
  }
  EXPECT_EQ(sim.AcceptedConnections(), 0u);
}

// Trusted authorities are read once per bundle and kept; a bundle replaced
// on disk (a renewed authority) is read anew at once, by a call with
// connection reuse off or on.
TEST(ServerVerificationSetup, ReplacedCaFileIsTrustedAtOnce) {
  transport_fixture::Client client(kSecretLine);
  zentro_sim::PlatformSim old_gateway;
  zentro_sim::PlatformSim renewed_gateway;  // another authority of its own
  ASSERT_TRUE(old_gateway.Start(0, client.secret()));
  ASSERT_TRUE(renewed_gateway.Start(0, client.secret()));
  const std::string ca_file = client.dir().Write("ca.pem", old_gateway.CaPem());

  for (const bool reuse : {false, true}) {
    zt::TransportSettings settings = zt::BuiltInTransportSettings();
    settings.verify_server_certificate = true;
    settings.reuse_connections = reuse;
    settings.ca_file = ca_file;
    struct Step {
      const zentro_sim::PlatformSim* gateway;
      int32_t code;
    };
    const Step before[] = {{&old_gateway, zt::kSpecOk},
                           {&renewed_gateway, zt::kSpecErrNoResponse}};
    for (const Step& step : before) {
      const auto call = client.Invoke("localhost", step.gateway->port(), settings);
      EXPECT_EQ(call.code, step.code) << call.log;
    }
    // Renewed the way packages do it: a new file renamed over the old one.
    const std::string next = client.dir().Write("ca-next.pem", renewed_gateway.CaPem());
    ASSERT_EQ(std::rename(next.c_str(), ca_file.c_str()), 0);
    auto call = client.Invoke("localhost", renewed_gateway.port(), settings);
    EXPECT_EQ(call.code, zt::kSpecOk) << call.log;
    if (!reuse) {
      // A connection kept under the old bundle may still serve; a new one
      // to the old authority's server is refused.
      call = client.Invoke("localhost", old_gateway.port(), settings);
      EXPECT_EQ(call.code, zt::kSpecErrNoResponse) << call.log;
    }
    // Back to the old authority for the next round.
    const std::string back = client.dir().Write("ca-back.pem", old_gateway.CaPem());
    ASSERT_EQ(std::rename(back.c_str(), ca_file.c_str()), 0);
    zt::ConnectionPool::Shared().CloseAll();
  }
}

}  // namespace
