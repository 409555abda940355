// The signing rule shared by all four kinds of message.
#include "message/signer.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <utility>

#include "iStrUtil.h"
#include "md5/iMd5.h"

namespace Velmora {
namespace Zentro {
namespace Internal {
namespace {

// Where the value of a signed header name goes, or null when |name| is not
// one. Membership is exact and case-sensitive: a header spelled in another
// case is carried but not signed.
std::string* SignedSlot(const std::string& name, SignedValues* values) {
  if (name == "zt-timestamp") return &values->timestamp;
  if (name == "zt-nonce") return &values->nonce;
  if (name == "zt-secret-ver") return &values->secret_ver;
  return nullptr;
}

}  // namespace

// The pairs are texts of the platform's C string world: a key or value ends
// at its first NUL. The emptiness check comes first, on the whole value.
void HMAC_SHA256Signer::AddPair(const std::string& key,
                                const std::string& value) {
  if (key.empty() || value.empty()) return;
  std::string pair(key, 0, key.find('\0'));
  pair += '=';
  pair.append(value, 0, value.find('\0'));
  pairs_.push_back(std::move(pair));
}

template <typename HeaderSet>
std::string HMAC_SHA256Signer::TakeCanonicalText(const std::string& method,
                                                 const HeaderSet& headers,
                                                 const std::string& body,
                                                 SignedValues* signed_values) {
  pairs_.clear();
  SignedValues taken;
  Comm::MD5 md5;
  md5.update(reinterpret_cast<unsigned char*>(const_cast<char*>(body.data())),
             static_cast<unsigned int>(body.size()));
  md5.finalize();
  AddPair("body-md5", md5.hex_digest2());
  AddPair("method", method);
  for (const auto& header : headers) {
    std::string* slot = SignedSlot(header.first, &taken);
    if (slot == nullptr) continue;
    AddPair(header.first, header.second);
    // The value as its line has it: cut at the first NUL.
    if (signed_values != nullptr && slot->empty()) {
      slot->assign(header.second, 0, header.second.find('\0'));
    }
  }
  // Byte-wise order (std::string compares as unsigned bytes), so the order
  // of the header container has no effect.
  std::sort(pairs_.begin(), pairs_.end());

  std::string text;
  for (const std::string& pair : pairs_) {
    text += pair;
    text += '\n';
  }
  pairs_.clear();
  if (signed_values != nullptr) *signed_values = std::move(taken);
  return text;
}

namespace {

// A MAC context set up for HMAC-SHA256, one per thread and kept for the
// thread's life: the one-shot HMAC() looks the algorithm and the digest up
// by name and builds a context on every call. The context keeps the state
// derived from the last key it was given; a signature under the same key
// starts again from that state, any other key is set afresh.
class ThreadHmac {
 public:
  ThreadHmac() {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) return;
    ctx_ = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);  // the context holds its own reference
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end()};
    if (ctx_ != nullptr && EVP_MAC_CTX_set_params(ctx_, params) != 1) {
      EVP_MAC_CTX_free(ctx_);
      ctx_ = nullptr;
    }
  }
  ~ThreadHmac() {
    EVP_MAC_CTX_free(ctx_);
    if (!key_.empty()) OPENSSL_cleanse(&key_[0], key_.size());
  }
  ThreadHmac(const ThreadHmac&) = delete;
  ThreadHmac& operator=(const ThreadHmac&) = delete;

  // False when the context could not be made or a step failed.
  bool Sign(const std::string& key, const std::string& text, unsigned char* mac,
            size_t* mac_len) {
    if (ctx_ == nullptr) return false;
    const bool same_key = keyed_ && key.size() == key_.size() &&
                          CRYPTO_memcmp(key.data(), key_.data(), key.size()) == 0;
    // A null key asks for the last key's state again; never pass it for a
    // new key (std::string's data() is never null).
    if (EVP_MAC_init(ctx_,
                     same_key ? nullptr : reinterpret_cast<const unsigned char*>(key.data()),
                     same_key ? 0 : key.size(), nullptr) != 1) {
      keyed_ = false;
      return false;
    }
    if (!same_key) {
      if (!key_.empty()) OPENSSL_cleanse(&key_[0], key_.size());
      key_ = key;
      keyed_ = true;
    }
    return EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(text.data()),
                          text.size()) == 1 &&
           EVP_MAC_final(ctx_, mac, mac_len, EVP_MAX_MD_SIZE) == 1;
  }

 private:
  EVP_MAC_CTX* ctx_ = nullptr;
  bool keyed_ = false;
  std::string key_;  // the key the context holds, when keyed_
};

std::string HmacSha256Hex(const std::string& key, const std::string& text) {
  thread_local ThreadHmac hmac;
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t mac_len = 0;
  if (!hmac.Sign(key, text, mac, &mac_len)) {
    unsigned int one_shot_len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac,
         &one_shot_len);
    mac_len = one_shot_len;
  }
  return Comm::StrToHex(reinterpret_cast<const char*>(mac), mac_len);
}

}  // namespace

std::string HMAC_SHA256Signer::GenSignature(const std::string& method,
                                            const httplib::Headers& headers,
                                            const std::string& body,
                                            SignedValues* signed_values) {
  return HmacSha256Hex(key_, TakeCanonicalText(method, headers, body, signed_values));
}

std::string HMAC_SHA256Signer::GenSignature(
    const std::string& method, const std::map<std::string, std::string>& headers,
    const std::string& body, SignedValues* signed_values) {
  return HmacSha256Hex(key_, TakeCanonicalText(method, headers, body, signed_values));
}

std::string HMAC_SHA256Signer::CanonicalText(const std::string& method,
                                             const httplib::Headers& headers,
                                             const std::string& body) {
  return HMAC_SHA256Signer(std::string())
      .TakeCanonicalText(method, headers, body, nullptr);
}

std::string HMAC_SHA256Signer::CanonicalText(
    const std::string& method, const std::map<std::string, std::string>& headers,
    const std::string& body) {
  return HMAC_SHA256Signer(std::string())
      .TakeCanonicalText(method, headers, body, nullptr);
}

bool ConstantTimeEquals(const std::string& a, const std::string& b) {
  // Signatures have a public, fixed length; only their contents are secret.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace Internal
}  // namespace Zentro
}  // namespace Velmora
