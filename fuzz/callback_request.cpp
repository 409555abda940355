// The callback object's constructor end to end: record, request id, trace
// line, version, signature, decryption and the JSON fields; then the reply.
//
// Two modes, chosen by the input's last byte:
// - signed: the fuzzer picks the method, the headers and the plain text;
//   the target encrypts the text and signs the message under the test
//   secret (unless told to leave a header wrong) over the values of the
//   signed names as found in any letter case, so the fuzzer reaches the
//   JSON reader and the field rules. Checked: a message with a signed name
//   twice (in any mix of cases) is refused as a signature fault; otherwise
//   a correctly signed message is never refused before the JSON step, it is
//   accepted exactly when its text (up to the first NUL) is a JSON object,
//   and an accepted callback's reply verifies and decrypts back to the
//   answer.
// - raw: hostile headers and bodies as they come.
// In both, one constructor writes one log line, and one more when it refuses
// the message; the request id is printable ASCII, and a refused callback
// replies with an empty body.
#include <rapidjson/document.h>
#include <strings.h>

#include <cstring>
#include <map>
#include <string>

#include "ZentroSpecSdk.h"
#include "callback/callback_sdk_impl.h"
#include "fuzz_support.h"
#include "message/message_cipher.h"
#include "message/signer.h"

namespace zt = Velmora::Zentro;
using zentro_fuzz::LogCapture;
using HeaderMap = std::map<std::string, std::string>;

namespace {

bool IsPrintableAscii(const std::string& s) {
  for (char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Whether RapidJSON, parsing a copy the ordinary way, sees a JSON object in
// |plain| up to its first NUL.
bool IsJsonObject(const std::string& plain) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(plain.c_str());
  return !doc.HasParseError() && doc.IsObject();
}

void CheckLogLines(const std::string& log, size_t lines) {
  FUZZ_CHECK(!log.empty() && log.back() == '\n');
  size_t count = 0;
  for (char c : log) count += c == '\n' ? 1 : 0;
  FUZZ_CHECK(count == lines);
  FUZZ_CHECK(log.find('\r') == std::string::npos);
}

// Whether |name| is |signed_name| in any letter case. The whole name counts:
// a name with a NUL after "zt-nonce" is another name, to the library as to
// any web server.
bool IsName(const std::string& name, const char* signed_name) {
  return name.size() == strlen(signed_name) && strcasecmp(name.c_str(), signed_name) == 0;
}

// The names the signature stands on, as the platform spells them.
constexpr const char* kSignatureNames[] = {"zt-timestamp", "zt-nonce", "zt-secret-ver",
                                           "zt-signature"};

// Whether one of them occurs more than once in |headers|, in any case.
bool RepeatsASignatureName(const HeaderMap& headers) {
  for (const char* name : kSignatureNames) {
    int seen = 0;
    for (const auto& h : headers) seen += IsName(h.first, name) ? 1 : 0;
    if (seen > 1) return true;
  }
  return false;
}

// The signed headers of |headers| under their lower-case names, as the
// platform signed them before any web server recased them.
HeaderMap AsSigned(const HeaderMap& headers) {
  HeaderMap lowered;
  for (const auto& h : headers) {
    for (const char* name : kSignatureNames) {
      if (IsName(h.first, name)) lowered[name] = h.second;
    }
  }
  return lowered;
}

// The reply of |cb| to |answer|, checked as the platform would check it. The
// reply is signed over the method the web server reported, not over "POST".
void CheckReply(const zt::SpecCallbackSDKImpl& cb, const zt::SecretInfo& secret,
                const std::string& method, const std::string& answer) {
  HeaderMap headers;
  std::string body = "stale";
  FUZZ_CHECK(cb.BuildResponseHeaderBody(answer, &headers, &body) == 0);
  if (!cb.IsOk()) {
    FUZZ_CHECK(body.empty());
    FUZZ_CHECK(headers.count("zt-status") == 1 && headers["zt-status"] != "0");
    return;
  }
  FUZZ_CHECK(headers["zt-status"] == "0");
  if (answer.empty()) {
    FUZZ_CHECK(body.empty());
    return;
  }
  FUZZ_CHECK(headers["zt-secret-ver"] == std::to_string(secret.secret_ver));
  zt::Internal::HMAC_SHA256Signer signer(secret.sign_key);
  FUZZ_CHECK(headers["zt-signature"] == signer.GenSignature(method, headers, body));
  std::string plain;
  FUZZ_CHECK(zt::_UnpackMsg(secret.GetDecodedAeskey(), body, &plain) == 0);
  FUZZ_CHECK(plain == answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zt::SpecEnv* env = zentro_fuzz::TestEnv();
  const zt::SecretSnapshot secret = env->ChooseSecret()->Get();
  LogCapture& log = LogCapture::Get();
  FuzzedDataProvider fdp(data, size);

  const bool raw = fdp.ConsumeBool();
  std::string method = fdp.PickValueInArray<const char*>({"POST", "post", "GET", ""});
  HeaderMap headers;
  const size_t header_count = fdp.ConsumeIntegralInRange<size_t>(0, 6);
  for (size_t i = 0; i < header_count; ++i) {
    std::string name = zentro_fuzz::PickHeaderName(&fdp);
    headers[name] = fdp.ConsumeRandomLengthString(64);
  }

  std::string body;
  std::string plain;
  bool signed_right = false;
  if (raw) {
    body = fdp.ConsumeRemainingBytesAsString();
  } else {
    const bool keep_version = fdp.ConsumeBool();
    const bool keep_signature = fdp.ConsumeBool();
    plain = fdp.ConsumeRemainingBytesAsString();
    FUZZ_CHECK(zt::_PackMsg(secret->GetDecodedAeskey(), plain, &body) == 0);
    if (!keep_version) headers["zt-secret-ver"] = std::to_string(secret->secret_ver);
    if (!keep_signature) {
      zt::Internal::HMAC_SHA256Signer signer(secret->sign_key);
      headers["zt-signature"] = signer.GenSignature("POST", AsSigned(headers), body);
    }
    signed_right = !keep_version && !keep_signature;
  }
  const bool repeated = RepeatsASignatureName(headers);
  const auto given_id = headers.find("zt-req-id");

  log.Reset();
  const zt::SpecCallbackSDKImpl cb(env, method, headers, body);
  CheckLogLines(log.Text(), cb.status() == 0 ? 1 : 2);

  const int32_t status = cb.status();
  FUZZ_CHECK(status == 0 || status == zt::kSpecErrSecretVer ||
             status == zt::kSpecErrSignature || status == zt::kSpecErrUnpack ||
             status == zt::kSpecErrNotJson);
  FUZZ_CHECK(!cb.GetReqId().empty() && IsPrintableAscii(cb.GetReqId()));
  if (given_id != headers.end() && !given_id->second.empty() &&
      IsPrintableAscii(given_id->second)) {
    FUZZ_CHECK(cb.GetReqId() == given_id->second);
  }
  if (repeated) {
    FUZZ_CHECK(status == zt::kSpecErrSignature);
  } else if (signed_right && plain.empty()) {
    // The format cannot carry an empty text: its padding block would be
    // the whole ciphertext, which the decryption refuses.
    FUZZ_CHECK(status == zt::kSpecErrUnpack);
  } else if (signed_right) {
    FUZZ_CHECK(status == 0 || status == zt::kSpecErrNotJson);
    FUZZ_CHECK((status == 0) == IsJsonObject(plain));
  }
  if (status != 0) {
    FUZZ_CHECK(cb.GetCorpId().empty() && cb.GetData().empty() &&
               cb.GetNotifyId().empty());
  }
  CheckReply(cb, *secret, method, cb.IsOk() ? cb.GetData() : std::string());
  return 0;
}
