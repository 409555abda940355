// Pack and unpack of the transport text.
#include "message/message_cipher.h"

#include <climits>

#include "ZentroSpecSdk.h"
#include "iAESCode.h"
#include "iBase64.h"

namespace Velmora {
namespace Zentro {
namespace {

// The cipher and the codec count in int. A plain text must leave room for
// its padding and for the 4/3 growth of the Base64 text.
constexpr size_t kMaxPlainSize = (static_cast<size_t>(INT_MAX) / 4) * 3 - 64;

}  // namespace

int _PackMsg(const std::string& aes_key, const std::string& plain,
             std::string* packed) {
  if (plain.size() > kMaxPlainSize) return kSpecErrSecret;
  std::string cipher;
  if (Comm::ZtOpenCallbackAES::AES_CBCEncrypt(plain, aes_key, &cipher) != 0) {
    return kSpecErrSecret;
  }
  Comm::EncodeBase64(reinterpret_cast<const unsigned char*>(cipher.data()),
                     *packed, static_cast<int>(cipher.size()));
  return 0;
}

int _UnpackMsg(const std::string& aes_key, const std::string& packed,
               std::string* plain) {
  if (packed.size() > static_cast<size_t>(INT_MAX)) return -1;
  std::string cipher;
  Comm::DecodeBase64(reinterpret_cast<const unsigned char*>(packed.data()),
                     cipher, static_cast<int>(packed.size()));
  return Comm::ZtOpenCallbackAES::AES_CBCDecrypt(cipher, aes_key, plain);
}

}  // namespace Zentro
}  // namespace Velmora
