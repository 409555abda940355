// Self-tests of the platform simulator (tools/sim): its wire primitives
// against independently computed vectors, its gateway checks and faults
// through plain httplib clients, and its callback sender against tiny
// hand-written program servers.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <rapidjson/document.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "callback_fields.h"
#include "platform_sim.h"
#include "sim_internal.h"

namespace zs = zentro_sim;

namespace {

// Version 7, AES key bytes 00..1f.
const char kLine[] = "7,signkey123,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,prog1\n";

// Turns each pair of hex digits into one byte, so "0a1f" gives the bytes 0x0a and 0x1f; a lone
// last digit is dropped by the i + 1 bound, and a pair with no leading hex digit makes std::stoi
// throw.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Reads the whole file as bytes; a file that cannot be opened yields empty text, which the
// fixture's parse check then reports.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Keeps every header pair in the multimap's iteration order, so a name that occurs twice reaches
// the checks twice.
zs::HeaderList ToList(const httplib::Headers& h) { return zs::HeaderList(h.begin(), h.end()); }

// ---------------------------------------------------------------------------
// Wire primitives

class SimVectors : public ::testing::Test {
 protected:
  // The vectors file lives in the directory the build passes as ZENTRO_TEST_DATA_DIR; a parse
  // error stops each test of this fixture before it reads doc_.
  void SetUp() override {
    text_ = ReadFile(std::string(ZENTRO_TEST_DATA_DIR) + "/sim_vectors.json");
    doc_.Parse(text_.c_str());
    ASSERT_FALSE(doc_.HasParseError());
  }
  std::string text_;
  rapidjson::Document doc_;
};

// Each "sign" vector is checked at two stages: the canonical text first, then the signature over
// it. A mismatch therefore shows whether the text is built differently or hashed differently.
TEST_F(SimVectors, SignatureMatchesIndependentVectors) {
  for (const auto& v : doc_["sign"].GetArray()) {
    SCOPED_TRACE(v["name"].GetString());
    zs::HeaderList headers;
    for (const auto& h : v["headers"].GetArray()) {
      headers.emplace_back(h[0].GetString(), h[1].GetString());
    }
    // Keys and bodies travel as hex in the JSON, so they can hold any byte, including NUL.
    const std::string key = FromHex(v["key_hex"].GetString());
    const std::string body = FromHex(v["body_hex"].GetString());
    EXPECT_EQ(zs::CanonicalText(v["method"].GetString(), headers, body), v["canonical"].GetString());
    EXPECT_EQ(zs::Sign(key, v["method"].GetString(), headers, body), v["signature"].GetString());
  }
}

// Each "pack" vector must encrypt to exactly the stored transport text and decrypt back to the
// plain bytes. |back| starts as "sentinel", so an Unpack that reported success without writing
// would fail the comparison.
TEST_F(SimVectors, PackMatchesIndependentVectorsAndRoundTrips) {
  for (const auto& v : doc_["pack"].GetArray()) {
    SCOPED_TRACE(v["name"].GetString());
    const std::string key = FromHex(v["key_hex"].GetString());
    const std::string plain = FromHex(v["plain_hex"].GetString());
    EXPECT_EQ(zs::Pack(key, plain), v["transport"].GetString());
    std::string back = "sentinel";
    ASSERT_TRUE(zs::Unpack(key, v["transport"].GetString(), &back));
    EXPECT_EQ(back, plain);
  }
}

TEST(SimWire, UnpackRejectsMalformedTransportText) {
  // The AES key is decoded from the third field of kLine; 43 Base64 characters carry 32 bytes,
  // checked next.
  const std::string key = zs::SimSecret::Parse(kLine).AesKey();
  ASSERT_EQ(key.size(), 32u);
  // A raw ciphertext whose decryption ends in |last| after 31 bytes of |fill|.
  auto with_padding = [&](char fill, unsigned char last) {
    // 31 fill bytes and one final byte make 32 bytes, so |last| lands where the decrypted padding
    // length is read.
    std::string block(31, fill);
    block.push_back(static_cast<char>(last));
    // Encrypt by packing 32 bytes and dropping the extra padding block.
    std::string cipher;
    // Packing 32 bytes appends a whole padding block; keeping only the first 32 cipher bytes
    // leaves a text whose decryption ends in |last|.
    EXPECT_TRUE(zs::Base64Decode(zs::Pack(key, block), &cipher));
    return zs::Base64Encode(cipher.substr(0, 32));
  };
  struct Case {
    const char* name;
    std::string text;
  };
  // The padding byte must lie in 1..32 and every padding byte must repeat it: 0 and 33 fail, and 2
  // fails because the byte before it is 'a'. The first four cases fail before any decryption, as
  // bad Base64.
  const Case kCases[] = {
      {"empty", ""},
      {"not_base64", "%%not base64%%"},
      {"bad_length_base64", "QUJD="},
      {"padding_inside", "QU=D"},
      {"48_bytes", zs::Base64Encode(std::string(48, 'x'))},
      {"16_bytes", zs::Base64Encode(std::string(16, 'x'))},
      {"pad_zero", with_padding('a', 0)},
      {"pad_33", with_padding('a', 33)},
      {"pad_bytes_disagree", with_padding('a', 2)},
  };
  // Every case must leave |out| as it was, so a failed Unpack writes nothing.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out = "untouched";
    EXPECT_FALSE(zs::Unpack(key, c.text, &out));
    EXPECT_EQ(out, "untouched");
  }
}

TEST(SimWire, SecretLines) {
  const std::string aes = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
  struct Case {
    const char* name;
    std::string line;
    bool complete;
    uint32_t version;
    const char* program_id;
  };
  // A trailing CRLF is trimmed and an empty field between commas is skipped, so "7,,k,..." still
  // has four fields. A version that is 0, has trailing text or exceeds 4294967295 leaves the
  // version at 0 and the program id empty. An AES key of the wrong form still leaves both of them
  // filled.
  const Case kCases[] = {
      {"plain", "7,k," + aes + ",p1", true, 7, "p1"},
      {"crlf", "7,k," + aes + ",p1\r\n", true, 7, "p1"},
      {"doubled_comma", "7,,k," + aes + ",p1", true, 7, "p1"},
      {"three_fields", "7,k," + aes, false, 0, ""},
      {"version_zero", "0,k," + aes + ",p1", false, 0, ""},
      {"version_text", "12abc,k," + aes + ",p1", false, 0, ""},
      {"version_too_big", "4294967296,k," + aes + ",p1", false, 0, ""},
      {"aes_44", "7,k," + aes + "=,p1", false, 7, "p1"},
      {"aes_not_base64", "7,k," + std::string(43, '%') + ",p1", false, 7, "p1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const zs::SimSecret s = zs::SimSecret::Parse(c.line);
    EXPECT_EQ(s.Complete(), c.complete);
    EXPECT_EQ(s.version, c.version);
    EXPECT_EQ(s.program_id, c.program_id);
  }
  // Line() gives back the line with its newline, and DebugToken() is the Base64 of the line
  // without it.
  const zs::SimSecret s = zs::SimSecret::Parse(kLine);
  EXPECT_EQ(s.Line(), kLine);
  std::string decoded;
  ASSERT_TRUE(zs::Base64Decode(s.DebugToken(), &decoded));
  EXPECT_EQ(decoded + "\n", kLine);
}

// There are 46 rows, and several API names can share one path. Names match exactly ("Sync_msg" has
// no path), and path lookup is exact, so a trailing '/' is not a route.
TEST(SimWire, RouteTableHasEveryRowAndSharedPaths) {
  EXPECT_EQ(zs::Routes().size(), 46u);
  EXPECT_EQ(zs::PathOfApi("create_private_task"), zs::PathOfApi("create_model_task"));
  EXPECT_EQ(zs::PathOfApi("document_list"), "/cgi-bin/knowledgebase/list");
  EXPECT_EQ(zs::PathOfApi("knowledge_base_list"), "/cgi-bin/knowledgebase/list");
  EXPECT_EQ(zs::PathOfApi("Sync_msg"), "");
  EXPECT_TRUE(zs::IsRoutePath("/cgi-bin/chatdata/analyze/get_zt_model_result"));
  EXPECT_FALSE(zs::IsRoutePath("/cgi-bin/chatdata/sync_msg/"));
}

// ---------------------------------------------------------------------------
// The gateway

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start(0, ...) lets the system pick a free port, which port() then reports.
    secret_ = zs::SimSecret::Parse(kLine);
    ASSERT_TRUE(sim_.Start(0, secret_));
    ASSERT_GT(sim_.port(), 0);
    // The double quote in the corp id, the largest 32-bit agent id and the newline in the data
    // test the escaping and ranges of the envelope's JSON text.
    env_.corpid = "ww\"corp";
    env_.agentid = 4294967295u;
    env_.job_info = "job";
    env_.data = "{\"limit\":10}\n";
  }

  // The simulator answers over TLS with a certificate the test does not verify. |host| becomes the
  // Host header the simulator records, and |method| can replace POST for the method checks. The 30
  // s read timeout is what the dropped-connection case measures against.
  httplib::Result Post(const zs::CraftedRequest& req, const std::string& method = "POST",
                       const std::string& host = "localhost") {
    httplib::SSLClient client(host, sim_.port());
    client.enable_server_certificate_verification(false);
    client.set_read_timeout(30, 0);
    httplib::Request r;
    r.method = method;
    r.path = req.path;
    // The crafted headers are copied in order, so a duplicate or renamed header reaches the wire
    // as built.
    for (const auto& h : req.headers) r.headers.emplace(h.first, h.second);
    r.body = req.body;
    return client.send(r);
  }

  // A correctly versioned, signed and encrypted request for |api|'s path, carrying the fixture's
  // envelope.
  zs::CraftedRequest Valid(const std::string& api = "sync_msg") {
    return zs::CraftApiRequest(secret_, zs::PathOfApi(api), env_.ToJson());
  }

  zs::SimSecret secret_;
  zs::PlatformSim sim_;
  zs::Envelope env_;
};

// With no canned answer the simulator echoes the plain envelope back as its answer. It also
// records every check it passed, the Host it saw and the request id that CraftApiRequest sets.
TEST_F(GatewayTest, ValidRequestGetsVerifiableAnswerAndIsRecorded) {
  const zs::CraftedRequest req = Valid();
  auto res = Post(req);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const zs::ResponseCheck check = zs::CheckApiResponse(secret_, ToList(res->headers), res->body);
  EXPECT_TRUE(check.Ok());
  EXPECT_EQ(check.plain, env_.ToJson());  // no canned answer: echo

  const auto recs = sim_.Requests();
  ASSERT_EQ(recs.size(), 1u);
  const zs::RecordedRequest& r = recs[0];
  EXPECT_TRUE(r.Accepted());
  EXPECT_TRUE(r.path_ok && r.content_type_ok && r.version_ok && r.signature_ok &&
              r.program_id_ok && r.body_ok && r.envelope_ok && r.envelope_compact);
  EXPECT_FALSE(r.debug_route);
  EXPECT_EQ(r.target, "/cgi-bin/chatdata/sync_msg");
  EXPECT_EQ(r.host, "localhost:" + std::to_string(sim_.port()));
  EXPECT_EQ(r.body, req.body);
  EXPECT_EQ(zs::FindHeader(r.headers, "zt-req-id"), "simcraftedreq001");
  EXPECT_EQ(r.envelope.corpid, env_.corpid);
  EXPECT_EQ(r.envelope.agentid, 4294967295u);
  EXPECT_EQ(r.envelope.data, env_.data);
  EXPECT_EQ(r.response_text, env_.ToJson());

  // The debug host of the local variant is the same port under another name.
  ASSERT_TRUE(Post(Valid(), "POST", "127.0.0.1"));
  EXPECT_EQ(sim_.Requests().at(1).host, "127.0.0.1:" + std::to_string(sim_.port()));
}

TEST_F(GatewayTest, InvalidRequestsGetStatusAndReason) {
  using Mutate = std::function<void(zs::CraftedRequest*)>;
  // Changes every header whose name matches exactly, so a header of another letter case is left
  // alone.
  auto set_header = [](zs::CraftedRequest* r, const std::string& name, const std::string& value) {
    for (auto& h : r->headers) {
      if (h.first == name) h.second = value;
    }
  };
  auto rename_header = [](zs::CraftedRequest* r, const std::string& from, const std::string& to) {
    for (auto& h : r->headers) {
      if (h.first == from) h.first = to;
    }
  };
  // Builds a freshly signed and encrypted request around |plain|, so the only thing wrong is the
  // envelope itself.
  auto with_envelope = [this](const std::string& plain) -> Mutate {
    return [this, plain](zs::CraftedRequest* r) {
      *r = zs::CraftApiRequest(secret_, zs::PathOfApi("sync_msg"), plain);
    };
  };
  struct Case {
    const char* name;
    Mutate mutate;
    const char* method;
    int status;
    const char* reason;
  };
  // The envelope must have exactly five members in the order corpid, agentid, ability_id,
  // job_info, data. Its agentid must be a whole number, its data a string, and no text may follow
  // it. Each case expects a status and a word that the one-line reason must contain.
  const Case kCases[] = {
      {"unknown_path", [](zs::CraftedRequest* r) { r->path = "/cgi-bin/chatdata/nope"; }, "POST",
       404, "unknown API path"},
      {"get", [](zs::CraftedRequest*) {}, "GET", 405, "only POST"},
      {"json_content_type",
       [&](zs::CraftedRequest* r) { set_header(r, "Content-Type", "application/json"); }, "POST",
       400, "text/plain"},
      {"wrong_version", [&](zs::CraftedRequest* r) { set_header(r, "zt-secret-ver", "8"); },
       "POST", 401, "zt-secret-ver"},
      {"version_leading_zero", [&](zs::CraftedRequest* r) { set_header(r, "zt-secret-ver", "07"); },
       "POST", 401, "zt-secret-ver"},
      {"bad_signature",
       [&](zs::CraftedRequest* r) { set_header(r, "zt-signature", std::string(64, 'a')); }, "POST",
       401, "zt-signature"},
      {"upper_case_signature",
       [&](zs::CraftedRequest* r) {
         // The signature is compared as lower-case hex, so the upper-case form of the right value
         // is refused.
         std::string sig = zs::FindHeader(r->headers, "zt-signature");
         for (char& c : sig) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
         set_header(r, "zt-signature", sig);
       },
       "POST", 401, "zt-signature"},
      {"nonce_name_capitalised",
       [&](zs::CraftedRequest* r) { rename_header(r, "zt-nonce", "Zt-Nonce"); }, "POST", 401,
       "zt-signature"},
      {"body_changed_after_signing", [](zs::CraftedRequest* r) { r->body[0] ^= 1; }, "POST", 401,
       "zt-signature"},
      {"body_not_transport_text",
       [&](zs::CraftedRequest* r) {
         // After replacing the body, the request is signed again. The signature then passes and
         // the refusal comes from the body failing to decrypt.
         r->body = "bm90IGEgYmxvY2s=";  // Base64, but not of whole blocks
         set_header(r, "zt-signature", zs::Sign(secret_.sign_key, "POST", r->headers, r->body));
       },
       "POST", 400, "does not decrypt"},
      {"envelope_out_of_order",
       with_envelope(R"({"agentid":1,"corpid":"c","ability_id":"","job_info":"","data":""})"),
       "POST", 400, "envelope"},
      {"agentid_string",
       with_envelope(R"({"corpid":"c","agentid":"1","ability_id":"","job_info":"","data":""})"),
       "POST", 400, "envelope"},
      {"agentid_fraction",
       with_envelope(R"({"corpid":"c","agentid":1.0,"ability_id":"","job_info":"","data":""})"),
       "POST", 400, "envelope"},
      {"data_as_object",
       with_envelope(R"({"corpid":"c","agentid":1,"ability_id":"","job_info":"","data":{}})"),
       "POST", 400, "envelope"},
      {"sixth_member",
       with_envelope(
           R"({"corpid":"c","agentid":1,"ability_id":"","job_info":"","data":"","x":1})"),
       "POST", 400, "envelope"},
      {"trailing_text",
       with_envelope(R"({"corpid":"c","agentid":1,"ability_id":"","job_info":"","data":""} x)"),
       "POST", 400, "envelope"},
  };
  // Each case starts from a fresh valid request. The check at 415 requires the first newline of
  // the reason to be its last character, so the reason is one line. The newest record must show
  // the refusal with the same status.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    zs::CraftedRequest req = Valid();
    c.mutate(&req);
    auto res = Post(req, c.method);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_NE(res->body.find(c.reason), std::string::npos) << res->body;
    EXPECT_EQ(res->body.find('\n'), res->body.size() - 1);  // one line
    const auto recs = sim_.Requests();
    ASSERT_FALSE(recs.empty());
    EXPECT_FALSE(recs.back().Accepted());
    EXPECT_EQ(recs.back().status, c.status);
  }
}

TEST_F(GatewayTest, DebugTransferRoute) {
  // The token holds '&' and appears raw in the debug target path, as the recorded target shows.
  sim_.SetAccessToken("tok&1");
  const std::string path = zs::PathOfApi("knowledge_base_create");
  const std::string body = env_.ToJson();
  {
    // With a token, CraftApiRequest posts to kDebugTransPrefix plus the token and names the real
    // API path in a zt-spec-trans-api header. The simulator records that header's value as
    // api_path.
    auto res = Post(zs::CraftApiRequest(secret_, path, body, "tok&1"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    const zs::RecordedRequest r = sim_.Requests().back();
    EXPECT_TRUE(r.debug_route);
    EXPECT_EQ(r.target, std::string(zs::kDebugTransPrefix) + "tok&1");
    EXPECT_EQ(r.api_path, path);
  }
  struct Case {
    const char* name;
    std::function<void(zs::CraftedRequest*)> mutate;
    int status;
  };
  // A token that differs or is empty gives 403, a missing zt-spec-trans-api header gives 400, and
  // a path no route has gives 404.
  const Case kCases[] = {
      {"wrong_token", [](zs::CraftedRequest* r) { r->path += "x"; }, 403},
      {"empty_token",
       [](zs::CraftedRequest* r) { r->path = zs::kDebugTransPrefix; }, 403},
      {"missing_trans_api",
       [](zs::CraftedRequest* r) { r->headers.pop_back(); }, 400},
      {"trans_api_unknown",
       [](zs::CraftedRequest* r) { r->headers.back().second = "/cgi-bin/x"; }, 404},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    zs::CraftedRequest req = zs::CraftApiRequest(secret_, path, body, "tok&1");
    // The mutations below edit the last header, so it must be zt-spec-trans-api.
    ASSERT_EQ(req.headers.back().first, "zt-spec-trans-api");
    c.mutate(&req);
    auto res = Post(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
  }
}

// Each fault replaces the previous one on sync_msg. A status case stops after checking the code,
// and a dropped connection expects no response at all. Every other case checks which of the
// version, signature and body checks the faulted answer still passes.
TEST_F(GatewayTest, FaultsBreakExactlyOnePartOfTheAnswer) {
  struct Case {
    zs::Fault fault;
    int status;  // 0: no response expected
    bool version_ok, signature_ok, body_ok;
  };
  const Case kCases[] = {
      {zs::Fault::Of(zs::FaultKind::kNone), 200, true, true, true},
      {zs::Fault::Delay(50), 200, true, true, true},
      {zs::Fault::Status(503), 503, false, false, false},
      {zs::Fault::Of(zs::FaultKind::kWrongVersion), 200, false, true, true},
      {zs::Fault::Of(zs::FaultKind::kLeadingZeroVersion), 200, false, true, true},
      // Found by a case-insensitive lookup, but then not signed.
      {zs::Fault::Of(zs::FaultKind::kUpperCaseVersionName), 200, true, false, true},
      {zs::Fault::Of(zs::FaultKind::kBadSignature), 200, true, false, true},
      {zs::Fault::Of(zs::FaultKind::kMissingSignature), 200, true, false, true},
      {zs::Fault::Of(zs::FaultKind::kUpperCaseSignature), 200, true, false, true},
      {zs::Fault::Of(zs::FaultKind::kGarbageBody), 200, true, true, false},
      {zs::Fault::Of(zs::FaultKind::kWrongLengthBody), 200, true, true, false},
      {zs::Fault::Of(zs::FaultKind::kEmptyBody), 200, true, true, false},
      {zs::Fault::Of(zs::FaultKind::kDropConnection), 0, false, false, false},
      // The signed timestamp is old, and only an unsigned one is added.
      {zs::Fault::Of(zs::FaultKind::kRecasedTimestamp), 200, true, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(zs::FaultName(c.fault.kind));
    ASSERT_TRUE(sim_.SetFault("sync_msg", c.fault));
    const auto start = std::chrono::steady_clock::now();
    auto res = Post(Valid());
    // For a dropped connection the record keeps status 0, since no response went out.
    if (c.status == 0) {
      EXPECT_FALSE(res);
      // Far below the client's 30 s read timeout: the client saw the close.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
      EXPECT_EQ(sim_.Requests().back().status, 0);
      continue;
    }
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status != 200) continue;
    const zs::ResponseCheck check = zs::CheckApiResponse(secret_, ToList(res->headers), res->body);
    EXPECT_EQ(check.version_ok, c.version_ok);
    EXPECT_EQ(check.signature_ok, c.signature_ok);
    EXPECT_EQ(check.body_ok, c.body_ok);
    // The record keeps the kind of fault that shaped the answer.
    EXPECT_EQ(sim_.Requests().back().fault, c.fault.kind);
  }

  // A fault set through one API name covers every name of the same path,
  // "*" covers the rest, and ClearFaults removes both.
  EXPECT_FALSE(sim_.SetFault("no_such_api", zs::Fault::Status(500)));
  // The fault set under document_list reaches knowledge_base_list through their shared path, and
  // it wins over "*": that request gets 502, not 504. knowledge_base_create has no fault of its
  // own, so "*" gives it 504.
  ASSERT_TRUE(sim_.SetFault("document_list", zs::Fault::Status(502)));
  ASSERT_TRUE(sim_.SetFault("*", zs::Fault::Status(504)));
  EXPECT_EQ(Post(Valid("knowledge_base_list"))->status, 502);
  EXPECT_EQ(Post(Valid("knowledge_base_create"))->status, 504);
  sim_.ClearFaults();
  EXPECT_EQ(Post(Valid("knowledge_base_list"))->status, 200);
}

// What the recased-timestamp fault sends: an unsigned "Zt-Timestamp" with the
// current time, ahead of the signed "zt-timestamp" an hour old; alone when
// the signed one is left out.
TEST_F(GatewayTest, RecasedTimestampFaultPutsAnUnsignedStampAhead) {
  // |now| is read before the request, and both stamps are allowed 5 s of drift. The unsigned stamp
  // must be current and the signed one an hour old.
  for (const bool omit : {false, true}) {
    SCOPED_TRACE(omit ? "no signed timestamp" : "stale signed timestamp");
    zs::Fault fault = zs::Fault::Of(zs::FaultKind::kRecasedTimestamp);
    fault.omit_timestamp = omit;
    ASSERT_TRUE(sim_.SetFault("sync_msg", fault));
    const long long now = static_cast<long long>(time(nullptr));
    auto res = Post(Valid());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    // Stamps are collected under both spellings, in the order the response's header map yields
    // them.
    std::vector<std::pair<std::string, long long>> stamps;
    for (const auto& h : res->headers) {
      if (h.first == "Zt-Timestamp" || h.first == "zt-timestamp") {
        stamps.emplace_back(h.first, std::stoll(h.second));
      }
    }
    ASSERT_EQ(stamps.size(), omit ? 1u : 2u);
    EXPECT_EQ(stamps[0].first, "Zt-Timestamp");
    EXPECT_LE(std::llabs(stamps[0].second - now), 5);
    if (!omit) {
      EXPECT_EQ(stamps[1].first, "zt-timestamp");
      EXPECT_LE(std::llabs(stamps[1].second - (now - 3600)), 5);
    }
    // Signed over what the signing rule takes: the exact lower-case names.
    EXPECT_TRUE(zs::CheckApiResponse(secret_, ToList(res->headers), res->body).Ok());
  }
}

// The canned file is keyed by API name or by path. An object value is answered as compact JSON
// text, and a string value as its bare text. The file is deleted right after Start, so its
// contents must already be loaded by then.
TEST(Gateway, CannedAnswersFromFileAndAtRuntime) {
  char dir[] = "/tmp/zentro_sim_canned_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/canned.json";
  {
    std::ofstream out(path);
    out << R"({"sync_msg": {"errcode": 0, "list": [1, 2]},
              "/cgi-bin/knowledgebase/list": "plain text answer"})";
  }
  const zs::SimSecret secret = zs::SimSecret::Parse(kLine);
  zs::PlatformSim sim;
  ASSERT_TRUE(sim.Start(0, secret, path));
  // An answer can also be set while the simulator runs, here for search_msg.
  sim.SetCanned("search_msg", "{\"hits\":[]}");
  std::remove(path.c_str());
  rmdir(dir);

  struct Case {
    const char* api;
    const char* answer;
  };
  // document_list has no key of its own in the file and gets the path-keyed answer, since its path
  // is /cgi-bin/knowledgebase/list.
  const Case kCases[] = {
      {"sync_msg", R"({"errcode":0,"list":[1,2]})"},
      {"document_list", "plain text answer"},
      {"search_msg", R"({"hits":[]})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.api);
    httplib::SSLClient client("localhost", sim.port());
    client.enable_server_certificate_verification(false);
    const zs::CraftedRequest req = zs::CraftApiRequest(secret, zs::PathOfApi(c.api), "{}");
    httplib::Headers headers(req.headers.begin(), req.headers.end());
    // An invalid envelope is refused before any answer is chosen.
    auto res = client.Post(req.path.c_str(), headers, req.body, "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);

    // An envelope with only the corp id set is accepted, so the other members can keep their
    // defaults.
    zs::Envelope env;
    env.corpid = "c";
    const zs::CraftedRequest ok = zs::CraftApiRequest(secret, zs::PathOfApi(c.api), env.ToJson());
    res = client.Post(ok.path.c_str(), httplib::Headers(ok.headers.begin(), ok.headers.end()),
                      ok.body, "text/plain");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const zs::ResponseCheck check = zs::CheckApiResponse(secret, ToList(res->headers), res->body);
    EXPECT_TRUE(check.Ok());
    EXPECT_EQ(check.plain, c.answer);
  }

  // Start fails both on a canned file that cannot be read and on an incomplete secret line.
  zs::PlatformSim bad;
  EXPECT_FALSE(bad.Start(0, secret, "/nonexistent/canned.json"));
  zs::PlatformSim incomplete;
  EXPECT_FALSE(incomplete.Start(0, zs::SimSecret::Parse("0,k,x,p")));
}

TEST_F(GatewayTest, SecondSimulatorCannotShareThePort) {
  // A shared port would split the connections between two simulators.
  zs::PlatformSim other;
  // The port is already held by sim_, so this Start fails and StartError names the address.
  EXPECT_FALSE(other.Start(sim_.port(), secret_));
  EXPECT_NE(other.StartError().find("cannot listen on 127.0.0.1:" + std::to_string(sim_.port())),
            std::string::npos)
      << other.StartError();
  // A second Stop call on a stopped simulator is allowed.
  sim_.Stop();
  sim_.Stop();  // idempotent
}

// The fields a receiver's decoder would skip without an error, each named
// with its getter and the form it must have; fields of the right form, in
// any order and any subset, give nothing to report.
TEST(CallbackFields, WhatTheReceiverCannotReadIsNamed) {
  // Each failing case must give exactly one problem, and that problem must begin with the listed
  // text. The number bounds are those of an unsigned 32-bit agent id, and 1.0 counts as a
  // fraction, not a whole number.
  const struct {
    const char* name;
    const char* fields;
    const char* problem;  // "" when every field is read
  } kCases[] = {
      {"all_fields",
       R"({"corpid":"c","agentid":4294967295,"data":"{\"a\":1}","call_type":0,"is_async":true,)"
       R"("job_info":"j","ability_id":"a","notify_id":"n"})",
       ""},
      {"none", "{}", ""},
      {"data_object", R"({"data":{"a":1}})",
       "\"data\" is an object; the receiver skips it and GetData() does not hold it: it must be "
       "a JSON string (structured data goes in as JSON text inside the string)"},
      {"agentid_digits", R"({"agentid":"42"})", "\"agentid\" is a string; the receiver skips it and GetAgentId()"},
      {"agentid_negative", R"({"agentid":-1})", "\"agentid\" is a negative number"},
      {"agentid_too_big", R"({"agentid":4294967296})", "\"agentid\" is a number above 4294967295"},
      {"call_type_fraction", R"({"call_type":1.0})", "\"call_type\" is a number with a fraction"},
      {"is_async_number", R"({"is_async":1})", "\"is_async\" is a whole number; the receiver skips it and GetIsAsync()"},
      {"corpid_null", R"({"corpid":null})", "\"corpid\" is null"},
      {"unknown_name", R"({"corp_id":"c"})", "\"corp_id\" is no callback field"},
      {"twice", R"({"corpid":"a","corpid":"b"})", "\"corpid\" appears more than once"},
      {"array", R"([{"corpid":"c"}])", "the fields are not a JSON object"},
      {"not_json", "corpid=c", "the fields are not a JSON object"},
  };
  // The message after << only runs when problems is not empty, that is, when the expectation has
  // already failed.
  for (const auto& c : kCases) {
    const std::vector<std::string> problems = zs::CallbackFieldProblems(c.fields);
    if (*c.problem == '\0') {
      EXPECT_TRUE(problems.empty()) << c.name << ": " << problems.front();
      continue;
    }
    ASSERT_EQ(problems.size(), 1u) << c.name;
    EXPECT_EQ(problems[0].find(c.problem), 0u) << c.name << ": " << problems[0];
  }
}

// The secret line's problem names the field and the form it must have; a
// 44-character AES key that keeps its Base64 padding is told apart.
TEST(SimWire, SecretLineProblemNamesTheField) {
  const std::string aes43 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
  const struct {
    const char* name;
    std::string line;
    const char* problem;
  } kCases[] = {
      {"complete", "7,sign," + aes43 + ",prog", ""},
      {"padded_aes_key", "7,sign," + aes43 + "=,prog",
       "the AES key (third field) has 44 characters and ends in \"=\""},
      {"short_aes_key", "7,sign," + aes43.substr(1) + ",prog",
       "the AES key (third field) has 42 characters"},
      {"three_fields", "7,sign," + aes43, "the secret line has 3 of its 4 fields"},
      {"version_zero", "0,sign," + aes43 + ",prog", "the version (first field)"},
      {"empty", "", "the secret line is empty"},
  };
  // find of "" is always 0, so a complete line is further required to give an empty problem.
  for (const auto& c : kCases) {
    const std::string problem = zs::SecretLineProblem(c.line);
    EXPECT_EQ(problem.find(c.problem), 0u) << c.name << ": " << problem;
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "") << c.name;
    }
    // With the sign key "sign", the text "sign," would appear only if a problem quoted the line's
    // fields.
    EXPECT_EQ(problem.find("sign,"), std::string::npos) << "a key was repeated";
  }
}

// The start of an accept loop is bounded and names what went wrong: a loop
// whose workers cannot be made, or that is slower than the limit, is a
// failed start (the thread joined), never an endless wait or a server
// reported as running that accepts nothing.
TEST(AcceptLoop, StartIsBoundedAndReportsTheFailure) {
  // new_task_queue is httplib's factory for the worker pool. One factory throws, and one takes 300
  // ms against a 50 ms start limit. Both must give a failed start with the error text and no
  // joinable thread.
  const struct {
    const char* name;
    std::function<httplib::TaskQueue*()> queue;  // null: httplib's own
    bool started;
    const char* error;
  } kCases[] = {
      {"workers", nullptr, true, ""},
      {"no_workers", []() -> httplib::TaskQueue* { throw std::runtime_error("no threads left"); },
       false, "the accept loop failed: no threads left"},
      {"slow_workers",
       []() -> httplib::TaskQueue* {
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         return new httplib::ThreadPool(1);
       },
       false, "the accept loop did not start within 50 ms"},
  };
  for (const auto& c : kCases) {
    httplib::Server server;
    server.Get("/ping", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("pong", "text/plain");
    });
    // Left unset, the server keeps httplib's own worker pool.
    if (c.queue) server.new_task_queue = c.queue;
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread thread;
    std::string error;
    EXPECT_EQ(zs::StartAcceptLoop(&server, &thread, &error, std::chrono::milliseconds(50)),
              c.started)
        << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    if (!c.started) {
      EXPECT_FALSE(thread.joinable()) << c.name;
      continue;
    }
    // A started loop must really answer, so the ping goes through the server before stop and join.
    auto res = httplib::Client("127.0.0.1", port).Get("/ping");
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->body, "pong");
    server.stop();  // not lost: the loop runs
    thread.join();
  }
}

TEST_F(GatewayTest, ConcurrentRequestsAreAllRecorded) {
  // Four threads send five requests each, 20 in all. Every one must get 200 and every one must be
  // recorded, so the records survive concurrent handlers.
  constexpr int kThreads = 4;
  constexpr int kEach = 5;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto res = Post(Valid());
        if (res && res->status == 200) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
  EXPECT_EQ(sim_.Requests().size(), static_cast<size_t>(kThreads * kEach));
  sim_.ClearRequests();
  EXPECT_TRUE(sim_.Requests().empty());
}

// A server left running under load can stop keeping records, so its memory
// stays flat; every request is still answered, and recording resumes on
// request.
TEST_F(GatewayTest, RecordsCanBeTurnedOff) {
  // One request is recorded before recording is turned off; the search_msg request made while it
  // is off is answered but not added.
  ASSERT_TRUE(Post(Valid()));
  sim_.KeepRequests(false);
  auto res = Post(Valid("search_msg"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  ASSERT_EQ(sim_.Requests().size(), 1u);
  sim_.KeepRequests(true);
  // Once recording is back on, the next request becomes the second record, with its own path.
  ASSERT_TRUE(Post(Valid("search_msg")));
  const auto recs = sim_.Requests();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].api_path, "/cgi-bin/chatdata/search_msg");
}

// ---------------------------------------------------------------------------
// The callback sender, against a tiny program server that answers the way a
// test tells it to.

enum class Answer {
  kCorrect,           // checks the callback and replies as the program should
  kAcceptEverything,  // replies "0" without checking
  kSignOverPost,      // signs the reply over "POST" whatever the method
  // The reply carries zt-secret-ver "8" instead of the secret's version.
  kWrongReplyVersion,
  // The reply's signature is sent as upper-case hex.
  kUpperCaseSignature,
  // The reply body is plain text that does not decrypt.
  kBodyNotTransport,
  kRejectAsTwo,       // answers "2" to everything
  kWrongExpected,     // answers "1" with a wrong expected version
  // Sets HTTP status 500 on a reply that is otherwise signed and accepting, as for
  // kAcceptEverything.
  kHttp500,
  kRecasedNames,      // as kCorrect, reply header names as "Zt-Status"
  kRepeatedNonce,     // as kCorrect, with a second nonce under "Zt-Nonce"
};

// The first letter of |name| and of every word after a '-' in upper case.
std::string EveryWordCapitalised(std::string name) {
  // word_start is set after each character, so it is the character after a '-' that is raised:
  // "zt-secret-ver-expected" becomes "Zt-Secret-Ver-Expected".
  bool word_start = true;
  for (char& c : name) {
    if (word_start) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    word_start = c == '-';
  }
  return name;
}

// Whether a signed name occurs more than once in |headers|, in any case.
bool RepeatsASignedName(const zs::HeaderList& headers) {
  // Names are compared without regard to case, so "zt-nonce" and "Zt-Nonce" count as two
  // occurrences of one name.
  for (const char* name : {"zt-timestamp", "zt-nonce", "zt-secret-ver", "zt-signature"}) {
    int seen = 0;
    for (const auto& h : headers) seen += strcasecmp(h.first.c_str(), name) == 0 ? 1 : 0;
    if (seen > 1) return true;
  }
  return false;
}

class CallbackSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    secret_ = zs::SimSecret::Parse(kLine);
    // POST and PUT both reach Reply, so the sender's method option can be tested with either.
    server_.Post("/cb", [this](const httplib::Request& req, httplib::Response& res) {
      Reply(req, res);
    });
    server_.Put("/cb", [this](const httplib::Request& req, httplib::Response& res) {
      Reply(req, res);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    std::string error;
    // The default start limit applies; the test stops here if the loop did not start.
    ASSERT_TRUE(zs::StartAcceptLoop(&server_, &thread_, &error)) << error;
  }
  // The joinable check covers a test that has already joined thread_ and left an empty thread in
  // its place.
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  void Reply(const httplib::Request& req, httplib::Response& res) {
    {
      // Reply runs on a server worker while the test reads the id through LastReqId, hence the
      // lock.
      std::lock_guard<std::mutex> lock(mu_);
      last_req_id_ = req.get_header_value("zt-req-id");
    }
    const zs::HeaderList in = ToList(req.headers);
    const std::string ver = std::to_string(secret_.version);
    std::string status = "0";
    std::string plain;
    if (answer_ == Answer::kRejectAsTwo) {
      status = "2";
    } else if (answer_ == Answer::kWrongExpected) {
      status = "1";
    } else if (answer_ == Answer::kCorrect || answer_ == Answer::kRecasedNames ||
               answer_ == Answer::kRepeatedNonce) {
      // The checks run in this order. A signed name that occurs twice gives "2". A version other
      // than the secret's gives "1". A signature that fails over "POST" (whatever the method), a
      // body that does not decrypt, or plain text not starting with '{' gives "2".
      if (RepeatsASignedName(in)) {
        status = "2";
      } else if (zs::FindHeader(in, "zt-secret-ver") != ver) {
        status = "1";
      } else if (!zs::SignatureMatches(zs::Sign(secret_.sign_key, "POST", in, req.body),
                                       zs::FindHeader(in, "zt-signature")) ||
                 !zs::Unpack(secret_.AesKey(), req.body, &plain) || plain.empty() ||
                 plain[0] != '{') {
        status = "2";
      }
    }
    if (answer_ == Answer::kHttp500) res.status = 500;
    // In kRecasedNames every reply header name is sent in capitalised form.
    const auto name = [this](const char* n) {
      return answer_ == Answer::kRecasedNames ? EveryWordCapitalised(n) : std::string(n);
    };
    res.set_header(name("zt-status").c_str(), status);
    // Status "1" comes with the version the program expects; kWrongExpected sends "9" instead.
    if (status == "1") {
      res.set_header(name("zt-secret-ver-expected").c_str(),
                     answer_ == Answer::kWrongExpected ? "9" : ver);
    }
    // A reply with a non-zero status ends here, with no body and no signature.
    if (status != "0") return;
    const std::string body = answer_ == Answer::kBodyNotTransport
                                 ? "not transport text"
                                 : zs::Pack(secret_.AesKey(), "{\"answer\":1}");
    // The timestamp and nonce are fixed values; the version is the secret's except in
    // kWrongReplyVersion.
    zs::HeaderList out = {
        {"zt-timestamp", "1700000000"},
        {"zt-nonce", "42"},
        {"zt-secret-ver", answer_ == Answer::kWrongReplyVersion ? "8" : ver},
    };
    // The reply is signed over the request's own method, so a PUT callback gets a reply signed
    // over "PUT". kSignOverPost signs over "POST" instead.
    std::string sig = zs::Sign(secret_.sign_key,
                               answer_ == Answer::kSignOverPost ? "POST" : req.method, out, body);
    if (answer_ == Answer::kUpperCaseSignature) {
      for (char& c : sig) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    out.emplace_back("zt-signature", sig);
    // The second nonce is added after signing, so it is not covered by the signature.
    if (answer_ == Answer::kRepeatedNonce) out.emplace_back("Zt-Nonce", "43");
    for (const auto& h : out) res.set_header(name(h.first.c_str()).c_str(), h.second);
    res.set_content(body, "text/plain");
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cb"; }

  zs::SimSecret secret_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Written by the test thread and read by the server's worker, hence atomic.
  std::atomic<Answer> answer_{Answer::kCorrect};
  std::mutex mu_;
  std::string last_req_id_;  // guarded by mu_

  std::string LastReqId() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_req_id_;
  }
};

// Each case pairs a program behaviour with a callback fault and expects the sender's verdict, the
// zt-status it saw and a word of its problem text. For example, recased_timestamp gets "2" from a
// correct program, because RepeatsASignedName sees both Zt-Timestamp and zt-timestamp. An
// accepting program gets "0" for the same callback, which the sender reports under zt-status.
TEST_F(CallbackSenderTest, RepliesAreJudgedAgainstWhatWasSent) {
  const std::string fields = R"({"corpid":"c","agentid":1,"call_type":2,"data":"{}"})";
  struct Case {
    const char* name;
    Answer answer;
    zs::CallbackFault fault;
    const char* method;
    bool as_expected;
    const char* zt_status;
    const char* problem;
  };
  const Case kCases[] = {
      {"clean", Answer::kCorrect, zs::CallbackFault::kNone, "POST", true, "0", ""},
      {"clean_put", Answer::kCorrect, zs::CallbackFault::kNone, "PUT", true, "0", ""},
      {"wrong_version", Answer::kCorrect, zs::CallbackFault::kWrongVersion, "POST", true, "1", ""},
      {"bad_signature", Answer::kCorrect, zs::CallbackFault::kBadSignature, "POST", true, "2", ""},
      {"garbage_body", Answer::kCorrect, zs::CallbackFault::kGarbageBody, "POST", true, "2", ""},
      {"non_object", Answer::kCorrect, zs::CallbackFault::kNonObjectJson, "POST", true, "2", ""},
      {"accepts_bad_signature", Answer::kAcceptEverything, zs::CallbackFault::kBadSignature,
       "POST", false, "0", "zt-status"},
      {"reply_signed_over_post", Answer::kSignOverPost, zs::CallbackFault::kNone, "PUT", false,
       "0", "zt-signature"},
      {"reply_wrong_version", Answer::kWrongReplyVersion, zs::CallbackFault::kNone, "POST", false,
       "0", "zt-secret-ver"},
      {"reply_upper_signature", Answer::kUpperCaseSignature, zs::CallbackFault::kNone, "POST",
       false, "0", "zt-signature"},
      {"reply_body_garbage", Answer::kBodyNotTransport, zs::CallbackFault::kNone, "POST", false,
       "0", "decrypt"},
      {"version_answered_as_two", Answer::kRejectAsTwo, zs::CallbackFault::kWrongVersion, "POST",
       false, "2", "zt-status"},
      {"wrong_expected_version", Answer::kWrongExpected, zs::CallbackFault::kWrongVersion, "POST",
       false, "1", "zt-secret-ver-expected"},
      {"http_500", Answer::kHttp500, zs::CallbackFault::kNone, "POST", false, "0", "HTTP status"},
      // Reply names are read as an HTTP client reads them.
      {"recased_reply_names", Answer::kRecasedNames, zs::CallbackFault::kNone, "POST", true, "0",
       ""},
      {"recased_reply_names_version", Answer::kRecasedNames, zs::CallbackFault::kWrongVersion,
       "POST", true, "1", ""},
      {"reply_repeats_nonce", Answer::kRepeatedNonce, zs::CallbackFault::kNone, "POST", false,
       "0", "zt-nonce more than once"},
      {"recased_timestamp", Answer::kCorrect, zs::CallbackFault::kRecasedTimestamp, "POST", true,
       "2", ""},
      {"recased_timestamp_accepted", Answer::kAcceptEverything,
       zs::CallbackFault::kRecasedTimestamp, "POST", false, "0", "zt-status"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    answer_ = c.answer;
    zs::CallbackOptions options;
    options.method = c.method;
    options.fault = c.fault;
    // A request id per case, checked at 951 to have reached the program.
    options.req_id = std::string("req-") + c.name;
    const zs::CallbackReply r = zs::SendCallback(Url(), secret_, fields, options);
    ASSERT_TRUE(r.responded) << r.problem;
    EXPECT_EQ(r.as_expected, c.as_expected) << r.problem;
    EXPECT_EQ(r.zt_status, c.zt_status);
    EXPECT_NE(r.problem.find(c.problem), std::string::npos) << r.problem;
    EXPECT_EQ(LastReqId(), options.req_id);
    // The decrypted reply is checked only when the program accepted the callback as it should.
    if (c.as_expected && std::string(c.zt_status) == "0") {
      EXPECT_EQ(r.plain, "{\"answer\":1}");
    }
  }
}

TEST_F(CallbackSenderTest, CraftedCallbackIsSignedOverPostAndNoServerMeansNoResponse) {
  zs::CallbackOptions options;
  options.method = "put";
  // The method keeps the letter case it was given. No zt-req-id is sent unless one is asked for,
  // and zt-program-id comes from the secret's fourth field.
  const zs::CallbackRequest req = zs::CraftCallback(secret_, "{\"corpid\":\"c\"}", options);
  EXPECT_EQ(req.method, "put");
  EXPECT_EQ(zs::FindHeader(req.headers, "zt-req-id"), "");  // none asked for
  EXPECT_EQ(zs::FindHeader(req.headers, "zt-program-id"), "prog1");
  // The callback is signed over "POST" even though its method is "put".
  EXPECT_EQ(zs::FindHeader(req.headers, "zt-signature"),
            zs::Sign(secret_.sign_key, "POST", req.headers, req.body));
  std::string plain;
  ASSERT_TRUE(zs::Unpack(secret_.AesKey(), req.body, &plain));
  EXPECT_EQ(plain, "{\"corpid\":\"c\"}");

  // The recased-timestamp fault: an unsigned "Zt-Timestamp" right ahead of
  // the signed "zt-timestamp", which is an hour old.
  zs::CallbackOptions recased;
  recased.fault = zs::CallbackFault::kRecasedTimestamp;
  const zs::CallbackRequest r2 = zs::CraftCallback(secret_, "{}", recased);
  const long long now = static_cast<long long>(time(nullptr));
  // The search runs to the unsigned Zt-Timestamp; the check at 979 requires a header after it,
  // which must be the signed zt-timestamp, an hour old.
  size_t at = 0;
  while (at < r2.headers.size() && r2.headers[at].first != "Zt-Timestamp") ++at;
  ASSERT_LT(at + 1, r2.headers.size());
  EXPECT_LE(std::llabs(std::stoll(r2.headers[at].second) - now), 5);
  EXPECT_EQ(r2.headers[at + 1].first, "zt-timestamp");
  EXPECT_LE(std::llabs(std::stoll(r2.headers[at + 1].second) - (now - 3600)), 5);
  // The signature covers the lower-case names only, so the extra unsigned stamp leaves it valid.
  EXPECT_EQ(zs::FindHeader(r2.headers, "zt-signature"),
            zs::Sign(secret_.sign_key, "POST", r2.headers, r2.body));

  // After the server stops, its port accepts no connection, so the send must end with no response.
  const int closed_port = port_;
  server_.stop();
  thread_.join();
  // An empty, finished thread gives TearDown something to join.
  thread_ = std::thread([] {});
  // The 2000 ms timeout bounds the wait on the closed port.
  options.timeout_ms = 2000;
  const zs::CallbackReply r = zs::SendCallback(
      "http://127.0.0.1:" + std::to_string(closed_port) + "/cb", secret_, "{}", options);
  EXPECT_FALSE(r.responded);
  EXPECT_FALSE(r.as_expected);
  EXPECT_NE(r.problem.find("no response"), std::string::npos);
  // An https URL to the default port on loopback also comes back not as expected.
  EXPECT_FALSE(zs::SendCallback("https://127.0.0.1/cb", secret_, "{}", options).as_expected);
}

// The fault texts of the serve command that shape the answer's timestamp or
// replay an answer.
TEST(SimFaultTextTest, TimestampAndReplayFaults) {
  struct Case {
    const char* text;
    bool ok;
    zs::FaultKind kind;
    int64_t offset;
    bool omit;
  };
  // ts-offset takes a whole number with an optional minus sign but no plus sign or trailing text.
  // ts-offset and no-timestamp leave the kind kNone and set only the offset or the omit flag. A
  // fault that takes no argument refuses ":1".
  const Case kCases[] = {
      {"ts-offset:-70", true, zs::FaultKind::kNone, -70, false},
      {"ts-offset:3600", true, zs::FaultKind::kNone, 3600, false},
      {"no-timestamp", true, zs::FaultKind::kNone, 0, true},
      {"replay", true, zs::FaultKind::kReplayAnswer, 0, false},
      {"recased-timestamp", true, zs::FaultKind::kRecasedTimestamp, 0, false},
      {"recased-timestamp:1", false, zs::FaultKind::kNone, 0, false},
      {"ts-offset:", false, zs::FaultKind::kNone, 0, false},
      {"ts-offset:+5", false, zs::FaultKind::kNone, 0, false},
      {"ts-offset:1x", false, zs::FaultKind::kNone, 0, false},
      {"no-timestamp:1", false, zs::FaultKind::kNone, 0, false},
      {"replay:1", false, zs::FaultKind::kNone, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    zs::Fault f;
    ASSERT_EQ(zs::ParseFault(c.text, &f), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.timestamp_offset_s, c.offset);
    EXPECT_EQ(f.omit_timestamp, c.omit);
  }
  // Every kind's name parses back to that kind (a status needs its number).
  for (int k = 0; std::string(zs::FaultName(static_cast<zs::FaultKind>(k))) != "?"; ++k) {
    const auto kind = static_cast<zs::FaultKind>(k);
    zs::Fault f;
    const bool parsed = zs::ParseFault(zs::FaultName(kind), &f);
    // The bare name of the HTTP status kind does not parse, as it needs a number after it.
    EXPECT_EQ(parsed, kind != zs::FaultKind::kHttpStatus) << zs::FaultName(kind);
    if (parsed) {
      EXPECT_EQ(f.kind, kind) << zs::FaultName(kind);
    }
  }
  // Every callback fault name parses, and back to its own kind.
  for (const std::string& name : zs::CallbackFaultNames()) {
    zs::CallbackFault fault;
    EXPECT_TRUE(zs::ParseCallbackFault(name, &fault)) << name;
  }
  zs::CallbackFault fault;
  ASSERT_TRUE(zs::ParseCallbackFault("recased-timestamp", &fault));
  EXPECT_EQ(fault, zs::CallbackFault::kRecasedTimestamp);
}

// On a port the system picked, the simulator also holds that port on ::1
// (bound, not listening): a client of "localhost" tries ::1 first, and must
// be refused there rather than reach another program that listens on the
// same number at ::1. It lets the port go when it stops.
TEST(PlatformSimPort, FreePortIsHeldOnIpv6LoopbackToo) {
  // A V6ONLY socket bound to [::1] port 0 tests whether this machine has an IPv6 loopback; if not,
  // the test is skipped.
  const int probe = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  int one = 1;
  setsockopt(probe, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  if (bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(probe);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  close(probe);

  // On a system-picked port the simulator also binds [::1] on the same number.
  zs::PlatformSim sim;
  ASSERT_TRUE(sim.Start(0, zs::SimSecret::Parse(kLine))) << sim.StartError();
  a.sin6_port = htons(static_cast<uint16_t>(sim.port()));
  const int other = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(other, 0);
  setsockopt(other, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
  // Binding that [::1] port from another socket must fail with EADDRINUSE.
  EXPECT_NE(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0)
      << "another program could listen on [::1]:" << sim.port();
  EXPECT_EQ(errno, EADDRINUSE);
  // Reaching it is refused at once, so the client goes on to 127.0.0.1.
  const int client = socket(AF_INET6, SOCK_STREAM, 0);
  // The port is bound but not listening, so a connection is refused at once rather than timing
  // out.
  EXPECT_NE(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  close(client);

  // After Stop the [::1] port is free again, and the same socket can bind it.
  sim.Stop();
  EXPECT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0) << errno;
  close(other);
}

}  // namespace
