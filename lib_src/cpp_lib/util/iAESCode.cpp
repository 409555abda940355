#include "iAESCode.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

namespace Comm {

namespace {

constexpr size_t kKeySize = 32;    // always AES-256
constexpr size_t kIvSize = 16;     // the key block's first 16 bytes
constexpr size_t kPadBlock = 32;   // the framing pads to 32, not to 16
// EVP takes int lengths; longer texts go through in pieces of this size (a
// multiple of the cipher block, so CBC chaining carries over unchanged).
constexpr size_t kMaxPiece = size_t{1} << 30;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The key cut or zero-filled to 32 bytes; wiped when it goes out of scope.
class KeyBlock {
 public:
  KeyBlock(const char* key, size_t key_len) {
    std::memset(bytes_, 0, sizeof(bytes_));
    std::memcpy(bytes_, key, key_len < kKeySize ? key_len : kKeySize);
  }
  ~KeyBlock() { OPENSSL_cleanse(bytes_, sizeof(bytes_)); }
  KeyBlock(const KeyBlock&) = delete;
  KeyBlock& operator=(const KeyBlock&) = delete;

  const unsigned char* key() const { return bytes_; }
  // EVP copies the IV into the context, so the key block itself serves as
  // the IV and every call starts from the same vector.
  const unsigned char* iv() const { return bytes_; }

 private:
  unsigned char bytes_[kKeySize];
};

// The cipher, looked up once for the process: EVP_aes_256_cbc() makes every
// context look its implementation up by name again. A fetched cipher is
// immutable and may serve all threads at once.
const EVP_CIPHER* Aes256Cbc() {
  static const EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return fetched != nullptr ? fetched : EVP_aes_256_cbc();
}

// AES-256-CBC without EVP's own padding. Update may run in place (EVP
// allows the output to be exactly the input) and keeps the CBC chain across
// calls.
class Cbc {
 public:
  Cbc(bool encrypt, const KeyBlock& key) : ctx_(EVP_CIPHER_CTX_new()) {
    static_assert(kIvSize <= kKeySize, "IV is taken from the key block");
    ok_ = ctx_ &&
          EVP_CipherInit_ex(ctx_.get(), Aes256Cbc(), nullptr, key.key(),
                            key.iv(), encrypt ? 1 : 0) == 1 &&
          EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) == 1;
  }

  // |len| must be a multiple of 16.
  bool Update(const unsigned char* in, unsigned char* out, size_t len) {
    for (size_t done = 0; ok_ && done < len;) {
      const size_t piece = len - done < kMaxPiece ? len - done : kMaxPiece;
      int written = 0;
      ok_ = EVP_CipherUpdate(ctx_.get(), out + done, &written, in + done,
                             static_cast<int>(piece)) == 1 &&
            static_cast<size_t>(written) == piece;
      done += piece;
    }
    return ok_;
  }

  // Nothing may be left over: the input was whole blocks.
  bool Finish() {
    unsigned char rest[32];
    int tail = 0;
    return ok_ && EVP_CipherFinal_ex(ctx_.get(), rest, &tail) == 1 && tail == 0;
  }

 private:
  CtxPtr ctx_;
  bool ok_ = false;
};

}  // namespace

int ZtOpenCallbackAES::AES_CBCEncrypt(const char* data, int data_len,
                                      const char* key, int key_len,
                                      std::string* out) {
  if (data == nullptr || key == nullptr || out == nullptr || data_len < 0 ||
      key_len < 0) {
    return -1;
  }
  const size_t n = static_cast<size_t>(data_len);
  const size_t pad = kPadBlock - n % kPadBlock;  // 1..32

  // The ciphertext is built in a string of its own and moved into |*out|, so
  // |data| may point into |*out|. Whole 32-byte blocks are encrypted straight
  // from |data|; only the last block, which carries the padding, is copied
  // in first and encrypted in place.
  std::string cipher(n + pad, static_cast<char>(pad));
  unsigned char* buf = reinterpret_cast<unsigned char*>(&cipher[0]);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
  const size_t whole = n - n % kPadBlock;
  std::memcpy(buf + whole, in + whole, n - whole);
  const KeyBlock block(key, static_cast<size_t>(key_len));
  Cbc cbc(true, block);
  if (!cbc.Update(in, buf, whole) ||
      !cbc.Update(buf + whole, buf + whole, kPadBlock) || !cbc.Finish()) {
    OPENSSL_cleanse(buf, cipher.size());
    return -1;
  }
  *out = std::move(cipher);
  return 0;
}

int ZtOpenCallbackAES::AES_CBCEncrypt(const std::string& data,
                                      const std::string& key,
                                      std::string* out) {
  if (data.size() > static_cast<size_t>(INT_MAX) ||
      key.size() > static_cast<size_t>(INT_MAX)) {
    return -1;
  }
  return AES_CBCEncrypt(data.data(), static_cast<int>(data.size()), key.data(),
                        static_cast<int>(key.size()), out);
}

int ZtOpenCallbackAES::AES_CBCDecrypt(const char* data, int data_len,
                                      const char* key, int key_len,
                                      std::string* out) {
  if (data == nullptr || key == nullptr || out == nullptr || key_len < 0 ||
      data_len < static_cast<int>(kPadBlock) || data_len % kPadBlock != 0) {
    return -1;
  }
  const size_t n = static_cast<size_t>(data_len);
  std::string plain(n, '\0');
  unsigned char* buf = reinterpret_cast<unsigned char*>(&plain[0]);
  const KeyBlock block(key, static_cast<size_t>(key_len));
  Cbc cbc(false, block);
  const bool ok =
      cbc.Update(reinterpret_cast<const unsigned char*>(data), buf, n) &&
      cbc.Finish();
  // Only the last padding byte is looked at; the framing never promised the
  // others, and the signature of each exchange is what proves integrity.
  const size_t pad = static_cast<unsigned char>(plain[n - 1]);
  if (!ok || pad < 1 || pad > kPadBlock || pad >= n) {
    OPENSSL_cleanse(&plain[0], n);
    out->clear();
    return -1;
  }
  plain.resize(n - pad);
  *out = std::move(plain);
  return 0;
}

int ZtOpenCallbackAES::AES_CBCDecrypt(const std::string& data,
                                      const std::string& key,
                                      std::string* out) {
  if (data.size() > static_cast<size_t>(INT_MAX) ||
      key.size() > static_cast<size_t>(INT_MAX)) {
    return -1;
  }
  return AES_CBCDecrypt(data.data(), static_cast<int>(data.size()), key.data(),
                        static_cast<int>(key.size()), out);
}

}  // namespace Comm
