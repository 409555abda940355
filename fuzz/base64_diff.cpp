// Our Base64 against OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock; any
// difference is a crash.
// - Encoding: both forms must give OpenSSL's text exactly, and decoding that
//   text must give the input back.
// - Decoding the input as text: the buffer form (into a buffer of exactly
//   the documented size, so ASan sees any overrun) and the string form must
//   agree; where OpenSSL accepts the text as canonical Base64 (alphabet
//   characters, "=" only as the last one or two, whole groups), the bytes
//   must be OpenSSL's without the bytes of the padding.
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "iBase64.h"

namespace {

bool IsAlphabet(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Whole groups of alphabet characters, with one or two "=" only at the end.
size_t CanonicalPadding(const uint8_t* text, size_t n, bool* canonical) {
  *canonical = false;
  if (n == 0 || n % 4 != 0) return 0;
  size_t pad = 0;
  while (pad < 2 && text[n - 1 - pad] == '=') ++pad;
  for (size_t i = 0; i < n - pad; ++i) {
    if (!IsAlphabet(text[i])) return 0;
  }
  *canonical = true;
  return pad;
}

void CheckEncode(const uint8_t* data, int n) {
  const size_t cap = 4 * ((static_cast<size_t>(n) + 2) / 3) + 1;
  std::unique_ptr<unsigned char[]> ref(new unsigned char[cap]);
  const int ref_len = EVP_EncodeBlock(ref.get(), data, n);

  std::unique_ptr<unsigned char[]> ours(new unsigned char[cap]);
  const int len = Comm::EncodeBase64(data, ours.get(), n);
  FUZZ_CHECK(len == ref_len);
  FUZZ_CHECK(std::memcmp(ours.get(), ref.get(), static_cast<size_t>(len)) == 0);
  if (n > 0) FUZZ_CHECK(ours[static_cast<size_t>(len)] == '\0');

  std::string text = "untouched";
  FUZZ_CHECK(Comm::EncodeBase64(data, text, n) == ref_len);
  if (n == 0) {
    FUZZ_CHECK(text == "untouched");
    return;
  }
  FUZZ_CHECK(text == std::string(reinterpret_cast<char*>(ref.get()), ref_len));

  std::string back;
  FUZZ_CHECK(Comm::DecodeBase64(reinterpret_cast<const unsigned char*>(text.data()),
                                back, len) == n);
  FUZZ_CHECK(back == std::string(reinterpret_cast<const char*>(data), n));
}

void CheckDecode(const uint8_t* text, int n) {
  const size_t cap = 3 * (static_cast<size_t>(n) / 4) + 1;
  std::unique_ptr<unsigned char[]> ours(new unsigned char[cap]);
  const int len = Comm::DecodeBase64(text, ours.get(), n);
  FUZZ_CHECK(len >= 0 && static_cast<size_t>(len) < cap);

  std::string bytes = "untouched";
  const int str_len = Comm::DecodeBase64(text, bytes, n);
  if (n < 4) {
    FUZZ_CHECK(str_len == 0 && bytes == "untouched");
  } else {
    FUZZ_CHECK(str_len == len);
    FUZZ_CHECK(bytes == std::string(reinterpret_cast<char*>(ours.get()), len));
  }

  bool canonical;
  const size_t pad = CanonicalPadding(text, static_cast<size_t>(n), &canonical);
  if (!canonical) return;
  std::unique_ptr<unsigned char[]> ref(new unsigned char[cap]);
  const int ref_len = EVP_DecodeBlock(ref.get(), text, n);
  FUZZ_CHECK(ref_len >= 0);  // OpenSSL must accept canonical text
  FUZZ_CHECK(len == ref_len - static_cast<int>(pad));
  FUZZ_CHECK(std::memcmp(ours.get(), ref.get(), static_cast<size_t>(len)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const int n = static_cast<int>(size);
  CheckEncode(data, n);
  CheckDecode(data, n);
  return 0;
}
