// Pack and unpack of the transport text against bare OpenSSL EVP calls: the
// key cut or zero-filled to 32 bytes, the IV from its first 16 bytes, the
// 32-byte padding, AES-256-CBC without EVP's own padding, and Base64 by
// EVP_EncodeBlock. Any difference is a crash.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "iAESCode.h"
#include "message/message_cipher.h"

namespace zt = Velmora::Zentro;

namespace {

struct KeyBlock {
  unsigned char key[32] = {0};
  unsigned char iv[16] = {0};
  explicit KeyBlock(const std::string& k) {
    std::memcpy(key, k.data(), std::min<size_t>(k.size(), 32));
    std::memcpy(iv, key, 16);
  }
};

std::string EvpCbc(bool encrypt, const std::string& key, const std::string& in) {
  const KeyBlock block(key);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  FUZZ_CHECK(ctx != nullptr);
  FUZZ_CHECK(EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, block.key,
                               block.iv, encrypt ? 1 : 0) == 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string out(in.size() + 32, '\0');
  int len = 0;
  int tail = 0;
  FUZZ_CHECK(EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &len,
                              reinterpret_cast<const unsigned char*>(in.data()),
                              static_cast<int>(in.size())) == 1);
  FUZZ_CHECK(EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[len]),
                                &tail) == 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(len + tail));
  return out;
}

std::string EvpBase64(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(n));
  return text;
}

// The reference pack: pad to a multiple of 32 with 1..32 bytes of the pad
// length, encrypt, encode.
std::string RefPack(const std::string& key, const std::string& plain) {
  const size_t pad = 32 - plain.size() % 32;
  return EvpBase64(EvpCbc(true, key, plain + std::string(pad, static_cast<char>(pad))));
}

// The reference unpack of raw ciphertext: -1 for a length that is not a
// positive multiple of 32 or a last byte outside 1..32 (or taking the whole
// text); else the text without its padding.
int RefDecrypt(const std::string& key, const std::string& cipher, std::string* plain) {
  if (cipher.size() < 32 || cipher.size() % 32 != 0) return -1;
  const std::string padded = EvpCbc(false, key, cipher);
  const size_t pad = static_cast<unsigned char>(padded.back());
  if (pad < 1 || pad > 32 || pad >= padded.size()) return -1;
  *plain = padded.substr(0, padded.size() - pad);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const std::string key = fdp.ConsumeRandomLengthString(48);
  const std::string bytes = fdp.ConsumeRemainingBytesAsString();

  // The bytes as a plain text: the transport text must be the reference's,
  // and it must unpack to the plain text again (the empty text cannot: its
  // padding would be the whole ciphertext).
  std::string packed = "untouched";
  FUZZ_CHECK(zt::_PackMsg(key, bytes, &packed) == 0);
  FUZZ_CHECK(packed == RefPack(key, bytes));
  std::string back;
  const int back_status = zt::_UnpackMsg(key, packed, &back);
  if (bytes.empty()) {
    FUZZ_CHECK(back_status == -1);
  } else {
    FUZZ_CHECK(back_status == 0 && back == bytes);
  }

  // The bytes as a ciphertext: the outcome and the text must be the
  // reference's, through the transport text and through the cipher's
  // pointer form.
  std::string ref_plain;
  const int ref_status = RefDecrypt(key, bytes, &ref_plain);
  std::string plain = "untouched";
  const int status = zt::_UnpackMsg(key, EvpBase64(bytes), &plain);
  FUZZ_CHECK(status == ref_status);
  if (status == 0) FUZZ_CHECK(plain == ref_plain);

  std::string direct = "untouched";
  const int direct_status = Comm::ZtOpenCallbackAES::AES_CBCDecrypt(
      bytes.data(), static_cast<int>(bytes.size()), key.data(),
      static_cast<int>(key.size()), &direct);
  FUZZ_CHECK(direct_status == ref_status);
  if (direct_status == 0) FUZZ_CHECK(direct == ref_plain);
  if (bytes.size() < 32 || bytes.size() % 32 != 0) FUZZ_CHECK(direct == "untouched");
  return 0;
}
