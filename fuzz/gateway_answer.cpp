// The check and decryption of a status-200 answer from the gateway.
//
// Two modes, chosen by the input's last byte:
// - signed: the fuzzer picks the headers (duplicates and recased names
//   included) and the plain text; the target encrypts the text, adds the
//   right version and signature (unless told to leave one out) and then
//   predicts the outcome: a signed name twice in any mix of cases is a
//   signature fault; otherwise the version and the signature are found in
//   any letter case, while the signature covers only the exact lower-case
//   names: 0 with exactly the plain text, or the first failing check's code.
// - raw: hostile headers and bodies as they come.
// In both, the caller's response string changes only on success.
#include <httplib.h>

#include <string>

#include "ZentroSpecSdk.h"
#include "fuzz_support.h"
#include "message/message_cipher.h"
#include "message/signer.h"
#include "client/spec_sdk_impl.h"

namespace zt = Velmora::Zentro;

namespace {

// The first value under |name| in any letter case.
std::string First(const httplib::Headers& headers, const char* name) {
  const auto range = headers.equal_range(name);
  return range.first == range.second ? std::string() : range.first->second;
}

// Whether a name the signature stands on occurs more than once, in any case
// (the multimap's own count ignores case).
bool RepeatsASignatureName(const httplib::Headers& headers) {
  for (const char* name : {"zt-timestamp", "zt-nonce", "zt-secret-ver", "zt-signature"}) {
    if (headers.count(name) > 1) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zt::SpecEnv* env = zentro_fuzz::TestEnv();
  static const zt::SpecSDKImpl* const handle = new zt::SpecSDKImpl(
      env, &env->normal_slot(), "corp", 1, "ability", "job", "fuzz-req-id");
  const zt::SecretSnapshot secret = env->normal_slot().Get();
  FuzzedDataProvider fdp(data, size);

  const bool raw = fdp.ConsumeBool();
  httplib::Headers headers;
  const size_t header_count = fdp.ConsumeIntegralInRange<size_t>(0, 6);
  for (size_t i = 0; i < header_count; ++i) {
    std::string name = zentro_fuzz::PickHeaderName(&fdp);
    headers.emplace(std::move(name), fdp.ConsumeRandomLengthString(64));
  }

  std::string body;
  std::string plain;
  int32_t expected = 1;  // 1: no prediction (raw mode)
  if (raw) {
    body = fdp.ConsumeRemainingBytesAsString();
  } else {
    const bool add_version = !fdp.ConsumeBool();
    const bool add_signature = !fdp.ConsumeBool();
    plain = fdp.ConsumeRemainingBytesAsString();
    FUZZ_CHECK(zt::_PackMsg(secret->GetDecodedAeskey(), plain, &body) == 0);
    // Appended after the fuzzer's own headers: a value the fuzzer put first
    // is the one the check reads.
    if (add_version) headers.emplace("zt-secret-ver", std::to_string(secret->secret_ver));
    zt::Internal::HMAC_SHA256Signer signer(secret->sign_key);
    const std::string signature = signer.GenSignature("POST", headers, body);
    if (add_signature) headers.emplace("zt-signature", signature);

    if (RepeatsASignatureName(headers)) {
      expected = zt::kSpecErrSignature;
    } else if (First(headers, "zt-secret-ver") != std::to_string(secret->secret_ver)) {
      expected = zt::kSpecErrSecretVer;
    } else if (First(headers, "zt-signature") != signature) {
      expected = zt::kSpecErrSignature;
    } else if (plain.empty()) {
      expected = zt::kSpecErrUnpack;  // the format cannot carry an empty text
    } else {
      expected = 0;
    }
  }

  std::string response = "untouched";
  const int32_t status = handle->ParseResponse(*secret, headers, body, &response);
  FUZZ_CHECK(status == 0 || status == zt::kSpecErrSecretVer ||
             status == zt::kSpecErrSignature || status == zt::kSpecErrUnpack);
  if (status != 0) FUZZ_CHECK(response == "untouched");
  if (expected != 1) {
    FUZZ_CHECK(status == expected);
    if (status == 0) FUZZ_CHECK(response == plain);
  }
  return 0;
}
