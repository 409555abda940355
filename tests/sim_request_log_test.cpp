// The simulator's per-request log line: real requests over TLS to the
// gateway, and the line it writes for each (the verdict of every check, and
// the reason of a refusal).
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "platform_sim.h"
#include "request_log.h"

namespace {

namespace zs = zentro_sim;

// Both lines share version, AES key and program id and differ only in the signing key, so a
// request signed with the second still passes the version check but fails the signature check.
const char kLine[] = "7,signkey123,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,prog1";
const char kOtherKey[] = "7,otherkey99,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,prog1";

TEST(SimRequestLog, OneLineWithEveryVerdict) {
  const zs::SimSecret secret = zs::SimSecret::Parse(kLine);
  zs::PlatformSim sim;
  ASSERT_TRUE(sim.Start(0, secret, ""));
  zs::Envelope env;
  // A minimal envelope; the "{}" case below is what fails the envelope check instead.
  env.corpid = "c";

  struct Case {
    const char* name;
    const char* signer;
    std::string request;
    int status;
    std::vector<std::string> shown;      // parts the line must hold
    std::vector<std::string> not_shown;  // parts it must not hold
  };
  // A refusal's reason is written in parentheses after the status, so the accepted line must hold
  // no "(" and no "WRONG".
  const Case kCases[] = {
      {"accepted", kLine, env.ToJson(), 200,
       {" -> 200 [path ok, content-type ok, version ok, signature ok, body ok, envelope ok"},
       {"WRONG", "("}},
      {"signed with another key", kOtherKey, env.ToJson(), 401,
       {" -> 401 (", "signature WRONG", "version ok"}, {}},
      {"not an envelope", kLine, "{}", 400, {" -> 400 (", "envelope WRONG", "signature ok"}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so that Requests() holds exactly this case's one request.
    sim.ClearRequests();
    httplib::SSLClient client("localhost", sim.port());
    // The simulator's certificate comes from its own authority, so the client checks nothing here.
    client.enable_server_certificate_verification(false);
    const zs::CraftedRequest req =
        zs::CraftApiRequest(zs::SimSecret::Parse(c.signer), zs::PathOfApi("sync_msg"), c.request);
    auto res = client.Post(req.path.c_str(), httplib::Headers(req.headers.begin(), req.headers.end()),
                           req.body, "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    const std::vector<zs::RecordedRequest> got = sim.Requests();
    ASSERT_EQ(got.size(), 1u);
    // The line must start with method, path and arrow and never span two lines.
    const std::string line = zs::RequestLogLine(got[0]);
    EXPECT_EQ(line.rfind("POST /cgi-bin/chatdata/sync_msg -> ", 0), 0u) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    for (const std::string& s : c.shown) EXPECT_NE(line.find(s), std::string::npos) << s << " in " << line;
    for (const std::string& s : c.not_shown) EXPECT_EQ(line.find(s), std::string::npos) << s << " in " << line;
  }
}

}  // namespace
