// Our MD5 against OpenSSL's, over every way the library's digest is fed:
// one call, the incremental object with fuzzer-chosen chunk sizes, and the
// NUL-terminated text constructor (which digests up to the first NUL). Any
// difference is a crash.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "iMd5.h"
#include "iStrUtil.h"

namespace {

std::string OpenSslMd5(const unsigned char* data, size_t n) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  FUZZ_CHECK(EVP_Digest(data, n, md, &md_len, EVP_md5(), nullptr) == 1);
  return std::string(reinterpret_cast<char*>(md), md_len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  std::vector<size_t> chunks(fdp.ConsumeIntegralInRange<size_t>(0, 8));
  for (size_t& c : chunks) c = fdp.ConsumeIntegralInRange<size_t>(0, 200);
  std::vector<unsigned char> msg = fdp.ConsumeRemainingBytes<unsigned char>();
  const std::string ref = OpenSslMd5(msg.data(), msg.size());

  std::string raw = "untouched";
  FUZZ_CHECK(Comm::MD5::raw_digest(reinterpret_cast<const char*>(msg.data()),
                                   static_cast<unsigned int>(msg.size()), &raw) == 0);
  FUZZ_CHECK(raw == ref);

  // The message fed in the chosen chunks, the rest in one last update.
  Comm::MD5 md5;
  size_t at = 0;
  for (size_t c : chunks) {
    const size_t take = std::min(c, msg.size() - at);
    md5.update(msg.data() + at, static_cast<unsigned int>(take));
    at += take;
  }
  md5.update(msg.data() + at, static_cast<unsigned int>(msg.size() - at));
  md5.finalize();
  FUZZ_CHECK(md5.hex_digest2() == Comm::StrToHex(ref));
  unsigned char out[16];
  FUZZ_CHECK(md5.raw_digest2(out) == out);
  FUZZ_CHECK(std::string(reinterpret_cast<char*>(out), 16) == ref);

  // The text constructor stops at the first NUL.
  msg.push_back(0);
  Comm::MD5 text_md5(msg.data());
  const size_t text_len = std::string(reinterpret_cast<char*>(msg.data())).size();
  FUZZ_CHECK(text_md5.hex_digest2() == Comm::StrToHex(OpenSslMd5(msg.data(), text_len)));
  return 0;
}
