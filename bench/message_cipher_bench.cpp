// _PackMsg and _UnpackMsg over 1 MiB, side by side with a bare reference:
// OpenSSL EVP AES-256-CBC (padding off) over the same 32-byte-padded buffer
// plus EVP_EncodeBlock / EVP_DecodeBlock, writing into buffers allocated once.
// The stage benchmarks (cipher alone, Base64 alone) show where a gap comes
// from. Target: ours at 0.8 of the reference's bytes per second or better.
//
//   build-core/bench/message_cipher_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iAESCode.h"
#include "iBase64.h"
#include "message/message_cipher.h"

namespace {

constexpr size_t kPlainSize = 1 << 20;
constexpr size_t kPaddedSize = kPlainSize + 32;  // a multiple of 32 gets 32 more

const std::string& Key() {
  static const std::string key = [] {
    std::string k(32, '\0');
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<char>(i * 29 + 3);
    return k;
  }();
  return key;
}

const std::string& Plain() {
  static const std::string plain = [] {
    std::string p(kPlainSize, '\0');
    uint32_t x = 12345;
    for (char& c : p) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    return p;
  }();
  return plain;
}

const std::string& Packed() {
  static const std::string packed = [] {
    std::string out;
    if (Velmora::Zentro::_PackMsg(Key(), Plain(), &out) != 0) std::abort();
    return out;
  }();
  return packed;
}

const unsigned char* U(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The bare cipher: one context, padding off, whole buffer in one update.
void EvpCbc(bool encrypt, const unsigned char* in, unsigned char* out,
            size_t len) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  int tail = 0;
  if (ctx == nullptr ||
      EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, U(Key()), U(Key()),
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
      EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(len)) != 1 ||
      EVP_CipherFinal_ex(ctx, out + n, &tail) != 1) {
    std::abort();
  }
  EVP_CIPHER_CTX_free(ctx);
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kPlainSize));
}

// ---- whole pack / unpack ---------------------------------------------------

void BM_PackMsg(benchmark::State& state) {
  const std::string& plain = Plain();
  std::string packed;
  for (auto _ : state) {
    if (Velmora::Zentro::_PackMsg(Key(), plain, &packed) != 0) std::abort();
    benchmark::DoNotOptimize(packed.data());
  }
  SetBytes(state);
}
BENCHMARK(BM_PackMsg);

void BM_ReferencePack(benchmark::State& state) {
  std::vector<unsigned char> padded(kPaddedSize, 32);
  std::memcpy(padded.data(), Plain().data(), kPlainSize);
  std::vector<unsigned char> cipher(kPaddedSize);
  std::vector<unsigned char> text(4 * ((kPaddedSize + 2) / 3) + 1);
  for (auto _ : state) {
    EvpCbc(true, padded.data(), cipher.data(), kPaddedSize);
    benchmark::DoNotOptimize(
        EVP_EncodeBlock(text.data(), cipher.data(), static_cast<int>(kPaddedSize)));
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_ReferencePack);

void BM_UnpackMsg(benchmark::State& state) {
  const std::string& packed = Packed();
  std::string plain;
  for (auto _ : state) {
    if (Velmora::Zentro::_UnpackMsg(Key(), packed, &plain) != 0) std::abort();
    benchmark::DoNotOptimize(plain.data());
  }
  SetBytes(state);
}
BENCHMARK(BM_UnpackMsg);

void BM_ReferenceUnpack(benchmark::State& state) {
  const std::string& packed = Packed();
  std::vector<unsigned char> cipher(3 * (packed.size() / 4) + 1);
  std::vector<unsigned char> plain(kPaddedSize);
  for (auto _ : state) {
    // EVP_DecodeBlock counts the "=" padding bytes too; the cipher text is
    // kPaddedSize bytes either way.
    if (EVP_DecodeBlock(cipher.data(), U(packed),
                        static_cast<int>(packed.size())) < 0) {
      std::abort();
    }
    EvpCbc(false, cipher.data(), plain.data(), kPaddedSize);
    benchmark::DoNotOptimize(plain[kPaddedSize - 1]);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_ReferenceUnpack);

// ---- stages, to see where a gap comes from ---------------------------------

void BM_StageAesEncrypt(benchmark::State& state) {
  std::string cipher;
  for (auto _ : state) {
    if (Comm::ZtOpenCallbackAES::AES_CBCEncrypt(Plain(), Key(), &cipher) != 0) {
      std::abort();
    }
    benchmark::DoNotOptimize(cipher.data());
  }
  SetBytes(state);
}
BENCHMARK(BM_StageAesEncrypt);

void BM_StageReferenceAesEncrypt(benchmark::State& state) {
  std::vector<unsigned char> padded(kPaddedSize, 32);
  std::memcpy(padded.data(), Plain().data(), kPlainSize);
  std::vector<unsigned char> cipher(kPaddedSize);
  for (auto _ : state) {
    EvpCbc(true, padded.data(), cipher.data(), kPaddedSize);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_StageReferenceAesEncrypt);

void BM_StageBase64Encode(benchmark::State& state) {
  const std::string cipher(kPaddedSize, 'c');
  std::string text;
  for (auto _ : state) {
    Comm::EncodeBase64(U(cipher), text, static_cast<int>(cipher.size()));
    benchmark::DoNotOptimize(text.data());
  }
  SetBytes(state);
}
BENCHMARK(BM_StageBase64Encode);

void BM_StageReferenceBase64Encode(benchmark::State& state) {
  const std::string cipher(kPaddedSize, 'c');
  std::vector<unsigned char> text(4 * ((kPaddedSize + 2) / 3) + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_EncodeBlock(text.data(), U(cipher),
                                             static_cast<int>(cipher.size())));
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_StageReferenceBase64Encode);

void BM_StageBase64Decode(benchmark::State& state) {
  const std::string& packed = Packed();
  std::string cipher;
  for (auto _ : state) {
    Comm::DecodeBase64(U(packed), cipher, static_cast<int>(packed.size()));
    benchmark::DoNotOptimize(cipher.data());
  }
  SetBytes(state);
}
BENCHMARK(BM_StageBase64Decode);

void BM_StageReferenceBase64Decode(benchmark::State& state) {
  const std::string& packed = Packed();
  std::vector<unsigned char> cipher(3 * (packed.size() / 4) + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_DecodeBlock(cipher.data(), U(packed),
                                             static_cast<int>(packed.size())));
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_StageReferenceBase64Decode);

void BM_StageAesDecrypt(benchmark::State& state) {
  std::string cipher;
  if (Comm::ZtOpenCallbackAES::AES_CBCEncrypt(Plain(), Key(), &cipher) != 0) {
    std::abort();
  }
  std::string plain;
  for (auto _ : state) {
    if (Comm::ZtOpenCallbackAES::AES_CBCDecrypt(cipher, Key(), &plain) != 0) {
      std::abort();
    }
    benchmark::DoNotOptimize(plain.data());
  }
  SetBytes(state);
}
BENCHMARK(BM_StageAesDecrypt);

void BM_StageReferenceAesDecrypt(benchmark::State& state) {
  std::vector<unsigned char> padded(kPaddedSize, 32);
  std::memcpy(padded.data(), Plain().data(), kPlainSize);
  std::vector<unsigned char> cipher(kPaddedSize);
  EvpCbc(true, padded.data(), cipher.data(), kPaddedSize);
  std::vector<unsigned char> plain(kPaddedSize);
  for (auto _ : state) {
    EvpCbc(false, cipher.data(), plain.data(), kPaddedSize);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_StageReferenceAesDecrypt);

}  // namespace

BENCHMARK_MAIN();
