// Decoding of callback requests made by an independent implementation of the
// platform's sender (tests/data/gen_callback_vectors.py): what is accepted,
// which status each rejection ends with, what a rejected object still
// exposes, and the one trace line per callback.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZentroSpecSdk.h"
#include "callback/callback_sdk_impl.h"
#include "callback_vectors.h"

namespace {

using Velmora::Zentro::SpecCallbackSDK;
using Velmora::Zentro::SpecCallbackSDKImpl;

void ExpectFields(const SpecCallbackSDKImpl& cb, const cbvec::Fields& f) {
  EXPECT_EQ(cb.GetCorpId(), f.corpid);
  EXPECT_EQ(cb.GetAgentId(), f.agentid);
  EXPECT_EQ(cb.GetData(), f.data);
  EXPECT_EQ(cb.GetCallType(), f.call_type);
  EXPECT_EQ(cb.GetIsAsync(), f.is_async);
  EXPECT_EQ(cb.GetJobInfo(), f.job_info);
  EXPECT_EQ(cb.GetAbilityId(), f.ability_id);
  EXPECT_EQ(cb.GetNotifyId(), f.notify_id);
}

void ExpectReqId(const std::string& got, const std::string& expected) {
  if (expected.empty()) {
    EXPECT_TRUE(cbvec::IsGeneratedReqId(got)) << got;
  } else {
    EXPECT_EQ(got, expected);
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CallbackDecode, AcceptsEveryPlatformRequest) {
  const cbvec::Vectors& vectors = cbvec::Load();
  ASSERT_FALSE(vectors.accepted.empty());
  cbvec::PrivateEnv env;
  for (const cbvec::Vector& v : vectors.accepted) {
    SCOPED_TRACE(v.name);
    const SpecCallbackSDKImpl cb(env.get(), v.method, v.headers, v.body);
    EXPECT_EQ(cb.status(), 0);
    EXPECT_TRUE(cb.IsOk());
    ExpectFields(cb, v.fields);
    ExpectReqId(cb.GetReqId(), v.req_id);
  }
}

TEST(CallbackDecode, RejectsWithTheRightStatusAndEmptyFields) {
  const cbvec::Vectors& vectors = cbvec::Load();
  ASSERT_FALSE(vectors.rejected.empty());
  cbvec::PrivateEnv env;
  for (const cbvec::Vector& v : vectors.rejected) {
    SCOPED_TRACE(v.name);
    const SpecCallbackSDKImpl cb(env.get(), v.method, v.headers, v.body);
    EXPECT_EQ(cb.status(), v.status);
    EXPECT_FALSE(cb.IsOk());
    // Nothing of a rejected request leaks into the fields, but the request
    // id is there for the log and for the reply.
    ExpectFields(cb, cbvec::Fields());
    ExpectReqId(cb.GetReqId(), v.req_id);
  }
}

// The caller's map and body may go away right after construction.
TEST(CallbackDecode, KeepsNothingOfTheCallersRequest) {
  const cbvec::Vector& v = cbvec::Load().Accepted("all_fields");
  cbvec::PrivateEnv env;
  auto headers = std::make_unique<cbvec::HeaderMap>(v.headers);
  auto body = std::make_unique<std::string>(v.body);
  const SpecCallbackSDKImpl cb(env.get(), v.method, *headers, *body);
  headers.reset();
  body.reset();
  ASSERT_TRUE(cb.IsOk());
  ExpectFields(cb, v.fields);
  EXPECT_EQ(cb.GetReqId(), v.req_id);
}

// The public class, through the key file that the local variant reads.
TEST(CallbackDecode, PublicClassUsesTheKeyFile) {
  const cbvec::Vectors& vectors = cbvec::Load();
  cbvec::WriteLocalKeyFile(vectors.secret_line);
  {
    const cbvec::Vector& v = vectors.Accepted("all_fields_lower_case_method");
    const SpecCallbackSDK cb(v.method, v.headers, v.body);
    ASSERT_TRUE(cb.IsOk());
    EXPECT_EQ(cb.GetStatus(), 0);
    EXPECT_EQ(cb.GetCorpId(), v.fields.corpid);
    EXPECT_EQ(cb.GetAgentId(), v.fields.agentid);
    EXPECT_EQ(cb.GetData(), v.fields.data);
    EXPECT_EQ(cb.GetCallType(), v.fields.call_type);
    EXPECT_EQ(cb.GetIsAsync(), v.fields.is_async);
    EXPECT_EQ(cb.GetJobInfo(), v.fields.job_info);
    EXPECT_EQ(cb.GetAbilityId(), v.fields.ability_id);
    EXPECT_EQ(cb.GetNotifyId(), v.fields.notify_id);
    EXPECT_EQ(cb.GetReqId(), v.req_id);
  }
  // The public object tells why it refused a request.
  for (const cbvec::Vector& v : vectors.rejected) {
    SCOPED_TRACE(v.name);
    const SpecCallbackSDK cb(v.method, v.headers, v.body);
    EXPECT_EQ(cb.GetStatus(), v.status);
  }
  {
    const cbvec::Vector& v = vectors.Rejected("wrong_signature");
    const SpecCallbackSDK cb(v.method, v.headers, v.body);
    EXPECT_FALSE(cb.IsOk());
    EXPECT_EQ(cb.GetCorpId(), "");
    EXPECT_EQ(cb.GetAgentId(), 0u);
    EXPECT_EQ(cb.GetData(), "");
    EXPECT_FALSE(cb.GetIsAsync());
    EXPECT_EQ(cb.GetReqId(), v.req_id);
  }
}

// The value of the header named |name| in any letter case, the exact
// lower-case spelling first; "" when absent.
std::string HeaderAnyCase(const cbvec::HeaderMap& headers, const std::string& name) {
  const auto exact = headers.find(name);
  if (exact != headers.end()) return exact->second;
  for (const auto& h : headers) {
    std::string lower = h.first;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == name) return h.second;
  }
  return "";
}

// Exactly one trace line per callback, accepted or not, tagged with the
// request id and free of secrets and of the decrypted payload; a callback
// refused by its checks gets one line more, which says why.
TEST(CallbackDecode, WritesOneTraceLinePerCallback) {
  struct Case {
    const char* vector;
    bool accepted;
    bool debug;
  };
  const Case kCases[] = {
      {"all_fields", true, false},
      {"all_fields", true, true},
      {"no_req_id_header", true, false},
      {"no_nonce_header", true, false},
      {"wrong_signature", false, false},
      {"leading_zero_version", false, true},
      {"all_names_capitalised", true, false},
      {"no_protocol_header", false, false},
      {"capitalised_repeats_refused", false, false},
      {"array_json", false, false},
  };
  const cbvec::Vectors& vectors = cbvec::Load();
  const cbvec::Secret secret = cbvec::ParseSecret(vectors.secret_line);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.vector) + (c.debug ? " debug" : ""));
    const cbvec::Vector& v = c.accepted ? vectors.Accepted(c.vector) : vectors.Rejected(c.vector);
    cbvec::PrivateEnv env;
    // Debug mode with the same secret line: the callback binds to the debug
    // record and decodes the same.
    if (c.debug) {
      ASSERT_TRUE(env.get()->OpenDebugMode(vectors.secret_line, "tok"));
    }
    // Only the constructor runs while standard output is captured, so no
    // failure message can get lost in it.
    testing::internal::CaptureStdout();
    auto cb = std::make_unique<SpecCallbackSDKImpl>(env.get(), v.method, v.headers, v.body);
    const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
    EXPECT_EQ(cb->IsOk(), c.accepted);
    const std::string req_id = cb->GetReqId();
    ASSERT_EQ(lines.size(), c.accepted ? 1u : 2u);
    const std::string& line = lines[0];
    EXPECT_EQ(line.rfind("1,<", 0), 0u) << line;
    EXPECT_NE(line.find(",INFO," + req_id + ",callback_sdk.cpp,"), std::string::npos) << line;
    // Both come from the request's headers, found in any letter case; the
    // record's program id is not what is logged.
    auto header = [&v](const char* name) { return HeaderAnyCase(v.headers, name); };
    const std::string expected_message =
        std::string("TRACE callback:debug=") + (c.debug ? "1" : "0") +
        ",body_size=" + std::to_string(v.body.size()) +
        ",progid=" + header("zt-program-id") + ",nonce=" + header("zt-nonce");
    const size_t at = line.find("TRACE callback:");
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_EQ(line.substr(at), expected_message);
    EXPECT_EQ(line.find(secret.sign_key), std::string::npos);
    EXPECT_EQ(line.find(secret.aes_key_text), std::string::npos);
    if (!v.fields.corpid.empty()) {
      EXPECT_EQ(line.find(v.fields.corpid), std::string::npos);
    }
    if (!c.accepted) {
      EXPECT_NE(lines[1].find(",ERR," + req_id + ",callback_sdk.cpp,"), std::string::npos)
          << lines[1];
      EXPECT_NE(lines[1].find("callback refused: " + std::to_string(cb->status())),
                std::string::npos)
          << lines[1];
    }
  }
}

// The refusal line names the status and, where the request shows it, the
// likely cause: a request without any "zt-" header almost always comes from
// a handler that did not pass the headers on, which a bare "secret version"
// code would hide behind a hunt for a wrong key.
TEST(CallbackDecode, RefusalLineSaysWhy) {
  struct Case {
    const char* vector;
    const char* says;
    bool names_the_handler;
  };
  const Case kCases[] = {
      {"no_protocol_header",
       "callback refused: -10008 secret version missing or different: the request carries "
       "no \"zt-\" header at all; the web server's handler most likely did not pass the "
       "request headers on",
       true},
      {"missing_version", "callback refused: -10008 secret version missing or different", false},
      {"other_version", "callback refused: -10008 secret version missing or different", false},
      {"capitalised_repeats_refused",
       "callback refused: -10005 signature missing or wrong: \"zt-nonce\" comes more than "
       "once (names in any letter case)",
       false},
      {"recased_fresh_timestamp_beside_signed",
       "callback refused: -10005 signature missing or wrong: \"zt-timestamp\" comes more "
       "than once (names in any letter case)",
       false},
      {"wrong_signature", "callback refused: -10005 signature missing or wrong", false},
  };
  cbvec::PrivateEnv env;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.vector);
    const cbvec::Vector& v = cbvec::Load().Rejected(c.vector);
    testing::internal::CaptureStdout();
    const SpecCallbackSDKImpl cb(env.get(), v.method, v.headers, v.body);
    const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(c.says), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find("did not pass") != std::string::npos, c.names_the_handler)
        << lines[1];
  }
}

// An unusable secret record refuses every callback before looking at it,
// and the trace line is still written.
TEST(CallbackDecode, IncompleteRecordRefusesEverything) {
  struct Case {
    const char* name;
    std::string content;
    bool create;
  };
  const cbvec::Secret s = cbvec::ParseSecret(cbvec::Load().secret_line);
  const std::string ver = std::to_string(s.version);
  const Case kCases[] = {
      {"missing_file", "", false},
      {"empty_file", "", true},
      {"three_fields", ver + "," + s.sign_key + "," + s.aes_key_text + "\n", true},
      {"version_zero", "0," + s.sign_key + "," + s.aes_key_text + "," + s.program_id, true},
      {"aes_key_42_chars",
       ver + "," + s.sign_key + "," + s.aes_key_text.substr(1) + "," + s.program_id, true},
      {"aes_key_44_chars",
       ver + "," + s.sign_key + "," + s.aes_key_text + "=," + s.program_id, true},
      {"blank_program_id", ver + "," + s.sign_key + "," + s.aes_key_text + ", \n", true},
      {"aes_key_43_chars_not_base64",
       ver + "," + s.sign_key + ",*" + s.aes_key_text.substr(1) + "," + s.program_id, true},
  };
  // Requests that would be accepted, and one that would be rejected otherwise.
  const cbvec::Vector* const kRequests[] = {
      &cbvec::Load().Accepted("all_fields"),
      &cbvec::Load().Accepted("no_req_id_header"),
      &cbvec::Load().Rejected("missing_version"),
  };
  for (const Case& c : kCases) {
    for (const cbvec::Vector* v : kRequests) {
      SCOPED_TRACE(std::string(c.name) + " / " + v->name);
      cbvec::PrivateEnv env(c.content, c.create);
      testing::internal::CaptureStdout();
      auto cb = std::make_unique<SpecCallbackSDKImpl>(env.get(), v->method, v->headers, v->body);
      const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
      EXPECT_EQ(cb->status(), -10001);
      ExpectFields(*cb, cbvec::Fields());
      ExpectReqId(cb->GetReqId(), v->req_id);
      const std::string req_id = cb->GetReqId();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("," + req_id + ",callback_sdk.cpp,"), std::string::npos);
      EXPECT_NE(lines[0].find("TRACE callback:debug=0,body_size=" +
                              std::to_string(v->body.size())),
                std::string::npos)
          << lines[0];
    }
  }
}

// Generated request ids are fresh for every callback.
TEST(CallbackDecode, GeneratesADistinctReqIdPerCallback) {
  const cbvec::Vector& v = cbvec::Load().Accepted("no_req_id_header");
  cbvec::PrivateEnv env;
  const SpecCallbackSDKImpl a(env.get(), v.method, v.headers, v.body);
  const SpecCallbackSDKImpl b(env.get(), v.method, v.headers, v.body);
  EXPECT_TRUE(cbvec::IsGeneratedReqId(a.GetReqId()));
  EXPECT_TRUE(cbvec::IsGeneratedReqId(b.GetReqId()));
  EXPECT_NE(a.GetReqId(), b.GetReqId());
}

// "zt-req-id" is not signed, yet it goes into the headers of requests made
// for the callback and into log lines: a value with anything outside
// printable ASCII counts as absent, so a fresh id replaces it. The callback
// itself is still accepted, and its trace line stays one line.
TEST(CallbackDecode, ReqIdOutsidePrintableAsciiIsReplaced) {
  struct Case {
    const char* name;
    std::string header;
    bool kept;
  };
  const Case kCases[] = {
      {"plain", "cbreq-0001", true},
      {"all_printable_ascii", " !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~", true},
      {"crlf_header_injection", "r1\r\nzt-secret-ver: 99", false},
      {"lone_lf", "r1\nforged log line", false},
      {"lone_cr", "r1\r", false},
      {"tab", "r1\tx", false},
      {"nul_inside", std::string("r1\0x", 4), false},
      {"escape", "r1\x1b[2J", false},
      {"delete", "r1\x7f", false},
      {"utf8", "r\xc3\xa9q", false},
  };
  const cbvec::Vector& v = cbvec::Load().Accepted("all_fields");
  cbvec::PrivateEnv env;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    cbvec::HeaderMap headers = v.headers;
    headers["zt-req-id"] = c.header;
    testing::internal::CaptureStdout();
    const SpecCallbackSDKImpl cb(env.get(), v.method, headers, v.body);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(cb.IsOk());
    if (c.kept) {
      EXPECT_EQ(cb.GetReqId(), c.header);
    } else {
      EXPECT_TRUE(cbvec::IsGeneratedReqId(cb.GetReqId())) << cb.GetReqId();
    }
    EXPECT_EQ(Lines(out).size(), 1u) << out;
  }
}

}  // namespace
