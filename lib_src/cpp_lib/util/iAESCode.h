// AES-256-CBC with the platform's framing: the key is cut or zero-filled to
// 32 bytes, the IV is the key's first 16 bytes, and plain texts are padded to
// a multiple of 32 bytes with 1 to 32 bytes of the pad length.
#ifndef ZENTRO_UTIL_IAESCODE_H_
#define ZENTRO_UTIL_IAESCODE_H_

#include <string>

namespace Comm {

class ZtOpenCallbackAES {
 public:
  // Pads and encrypts |data_len| bytes; |*out| is replaced by the ciphertext.
  // Returns 0, or -1 for a null pointer, a negative length or a failure of
  // the cipher (|*out| untouched). |data| may point into |*out|.
  static int AES_CBCEncrypt(const char* data, int data_len, const char* key,
                            int key_len, std::string* out);
  static int AES_CBCEncrypt(const std::string& data, const std::string& key,
                            std::string* out);

  // Decrypts |data_len| bytes of ciphertext and removes the padding; |*out|
  // is replaced by the plain text. Returns -1 with |*out| untouched for a null
  // pointer, a negative key length or a data length that is not a positive
  // multiple of 32, and -1 with |*out| cleared when the last padding byte is
  // not within 1..32 or would take the whole text. Only that last byte is
  // checked, so a wrong key may still return 0 with garbage: integrity comes
  // from the message signature. |data| may point into |*out|. No state is
  // shared; safe from any thread.
  static int AES_CBCDecrypt(const char* data, int data_len, const char* key,
                            int key_len, std::string* out);
  static int AES_CBCDecrypt(const std::string& data, const std::string& key,
                            std::string* out);
};

}  // namespace Comm

#endif  // ZENTRO_UTIL_IAESCODE_H_
