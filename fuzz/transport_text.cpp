// Base64 decoding and unpacking of arbitrary transport text, as any body
// from the network reaches it, under the test key or a fuzzer-chosen key of
// any length. Checked: the outcome is 0 or -1; an unpacked text is shorter
// than what the Base64 text can hold; and it packs and unpacks to itself.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "message/message_cipher.h"
#include "common/spec_env.h"

namespace zt = Velmora::Zentro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string test_key =
      zentro_fuzz::TestEnv()->normal_slot().Get()->GetDecodedAeskey();
  FuzzedDataProvider fdp(data, size);
  const std::string key = fdp.ConsumeBool() ? fdp.ConsumeRandomLengthString(48) : test_key;
  const std::string text = fdp.ConsumeRemainingBytesAsString();

  std::string plain;
  const int status = zt::_UnpackMsg(key, text, &plain);
  FUZZ_CHECK(status == 0 || status == -1);
  if (status != 0) return 0;
  FUZZ_CHECK(plain.size() < 3 * (text.size() / 4));

  std::string packed;
  FUZZ_CHECK(zt::_PackMsg(key, plain, &packed) == 0);
  std::string again;
  FUZZ_CHECK(zt::_UnpackMsg(key, packed, &again) == 0 && again == plain);
  return 0;
}
