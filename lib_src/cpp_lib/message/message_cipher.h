// The transport text of every encrypted body in both directions: Base64 of the
// AES-256-CBC encryption (32-byte padding, IV from the key) of the plain text.
#ifndef ZENTRO_MESSAGE_CIPHER_H_
#define ZENTRO_MESSAGE_CIPHER_H_

#include <string>

namespace Velmora {
namespace Zentro {

// Encrypts |plain| with |aes_key| and replaces |*packed| with the Base64 text.
// Returns 0, or kSpecErrSecret (-10001) with |*packed| untouched.
int _PackMsg(const std::string& aes_key, const std::string& plain,
             std::string* packed);

// Decodes and decrypts |packed| into |*plain|. Returns 0 or -1 (the cipher's
// code: bad length or padding).
int _UnpackMsg(const std::string& aes_key, const std::string& packed,
               std::string* plain);

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_MESSAGE_CIPHER_H_
