// One callback end to end (decode: version, signature, decryption, JSON;
// then the signed, encrypted reply) for "data" of 1 KiB, 64 KiB and 1 MiB,
// reported as callbacks per second. Next to it, in the same binary, the bare
// primitives such a callback cannot avoid (MD5 of the transport text, Base64
// decode, AES-256-CBC decrypt, JSON parse; AES encrypt, Base64 encode and MD5
// of the reply), one by one and as one sum. At the end the program prints
// whole / sum for each size; the goal is at most 1.25 at 1 MiB.
//
// The reply echoes a response as long as the callback's plain text, so both
// directions move the same amount of data.
//
// The callback's trace line goes to /dev/null: the library writes it to
// standard output, which this program keeps for the report.
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "callback/callback_sdk_impl.h"
#include "bench_stdout.h"
#include "iBase64.h"
#include "md5/iMd5.h"
#include "platform_sim.h"
#include "common/spec_env.h"

namespace {

using HeaderMap = std::map<std::string, std::string>;
using Velmora::Zentro::SpecCallbackSDKImpl;
using Velmora::Zentro::SpecEnv;

const char kSecretLine[] =
    "7,bench-sign-key-51c0,yM9rCeDDgVwmRV3t/jaWuzNc1wlKhXKBXXEEjuFefMI,prog-bench";

// The environment of every benchmark: a key file in a temporary folder.
class BenchEnv {
 public:
  static BenchEnv& Get() {
    static BenchEnv* const env = new BenchEnv;
    return *env;
  }
  SpecEnv* env() { return env_.get(); }
  const zentro_sim::SimSecret& secret() const { return secret_; }

 private:
  BenchEnv() : secret_(zentro_sim::SimSecret::Parse(kSecretLine)) {
    char dir[] = "/tmp/zentro_cb_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    const std::string path = std::string(dir) + "/secret_key";
    std::ofstream(path) << kSecretLine << "\n";
    env_ = std::make_unique<SpecEnv>(path);
    env_->ChooseSecret();  // loads the file; both are then no longer needed
    unlink(path.c_str());
    rmdir(dir);
  }
  zentro_sim::SimSecret secret_;
  std::unique_ptr<SpecEnv> env_;
};

// A callback request carrying |data_size| bytes of "data", made by the
// simulator's sender (which shares no code with the library).
struct Request {
  std::string plain;
  HeaderMap headers;
  std::string body;
};

// Without |with_req_id| the library generates the request id.
const Request& RequestOf(size_t data_size, bool with_req_id = true) {
  static std::map<size_t, Request>* const caches[2] = {new std::map<size_t, Request>,
                                                       new std::map<size_t, Request>};
  std::map<size_t, Request>* const cache = caches[with_req_id ? 1 : 0];
  auto it = cache->find(data_size);
  if (it != cache->end()) return it->second;
  Request r;
  std::string data(data_size, 'd');
  for (size_t i = 0; i < data_size; i += 61) data[i] = static_cast<char>('a' + i % 26);
  r.plain = R"({"corpid":"wwcorp-01","agentid":1000002,"call_type":3,"is_async":true,)"
            R"("job_info":"job-77","ability_id":"ab-5","notify_id":"0123456789abcdef",)"
            R"("data":")" + data + "\"}";
  zentro_sim::CallbackOptions options;
  if (with_req_id) options.req_id = "benchreq00000001";
  const zentro_sim::CallbackRequest c =
      zentro_sim::CraftCallback(BenchEnv::Get().secret(), r.plain, options);
  for (const auto& h : c.headers) r.headers.emplace(h.first, h.second);
  r.body = c.body;
  return cache->emplace(data_size, std::move(r)).first->second;
}

void SetCounters(benchmark::State& state, const Request& r) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.body.size()));
}

// ---- The library: decode and reply --------------------------------------

void BM_CallbackWhole(benchmark::State& state) {
  const Request& r = RequestOf(static_cast<size_t>(state.range(0)));
  SpecEnv* env = BenchEnv::Get().env();
  for (auto _ : state) {
    SpecCallbackSDKImpl cb(env, "POST", r.headers, r.body);
    if (!cb.IsOk()) {
      state.SkipWithError("callback rejected");
      break;
    }
    HeaderMap headers;
    std::string body;
    cb.BuildResponseHeaderBody(r.plain, &headers, &body);
    benchmark::DoNotOptimize(body.data());
  }
  SetCounters(state, r);
}

void BM_CallbackDecodeOnly(benchmark::State& state) {
  const Request& r = RequestOf(static_cast<size_t>(state.range(0)));
  SpecEnv* env = BenchEnv::Get().env();
  for (auto _ : state) {
    SpecCallbackSDKImpl cb(env, "POST", r.headers, r.body);
    benchmark::DoNotOptimize(cb.GetData().data());
  }
  SetCounters(state, r);
}

// The same without a "zt-req-id" header: the id is generated.
void BM_CallbackDecodeNewReqId(benchmark::State& state) {
  const Request& r = RequestOf(static_cast<size_t>(state.range(0)), false);
  SpecEnv* env = BenchEnv::Get().env();
  for (auto _ : state) {
    SpecCallbackSDKImpl cb(env, "POST", r.headers, r.body);
    benchmark::DoNotOptimize(cb.GetReqId().data());
  }
  SetCounters(state, r);
}

void BM_CallbackReplyOnly(benchmark::State& state) {
  const Request& r = RequestOf(static_cast<size_t>(state.range(0)));
  SpecCallbackSDKImpl cb(BenchEnv::Get().env(), "POST", r.headers, r.body);
  for (auto _ : state) {
    HeaderMap headers;
    std::string body;
    cb.BuildResponseHeaderBody(r.plain, &headers, &body);
    benchmark::DoNotOptimize(body.data());
  }
  SetCounters(state, r);
}

// ---- The primitives, bare ------------------------------------------------

// Buffers sized once, so the primitives are timed without allocation.
struct Work {
  explicit Work(const Request& r)
      : req(r),
        key(BenchEnv::Get().secret().AesKey()),
        cipher(r.body.size() / 4 * 3 + 1),
        plain(cipher.size() + 32),
        reply_cipher(r.plain.size() + 64),
        reply_text(4 * ((reply_cipher.size() + 2) / 3) + 1) {}

  std::string Md5(const unsigned char* p, size_t n) {
    Comm::MD5 md5;
    md5.update(const_cast<unsigned char*>(p), static_cast<unsigned int>(n));
    md5.finalize();
    return md5.hex_digest2();
  }
  std::string Md5Request() {
    return Md5(reinterpret_cast<const unsigned char*>(req.body.data()), req.body.size());
  }
  int Decode() {
    cipher_len = Comm::DecodeBase64(reinterpret_cast<const unsigned char*>(req.body.data()),
                                    cipher.data(), static_cast<int>(req.body.size()));
    return cipher_len;
  }
  int Cbc(bool encrypt, const unsigned char* in, int n, unsigned char* out) {
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    int tail = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, k, k, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out, &len, in, n);
    EVP_CipherFinal_ex(ctx, out + len, &tail);
    EVP_CIPHER_CTX_free(ctx);
    return len + tail;
  }
  int Decrypt() {
    plain_len = Cbc(false, cipher.data(), cipher_len, plain.data());
    plain_len -= plain[static_cast<size_t>(plain_len) - 1];
    plain[static_cast<size_t>(plain_len)] = 0;
    return plain_len;
  }
  // In place, the cheapest way RapidJSON reads a text it may destroy: the
  // decrypted buffer is a temporary anyway.
  bool Parse() {
    rapidjson::Document doc;
    doc.ParseInsitu(reinterpret_cast<char*>(plain.data()));
    return doc.IsObject();
  }
  int Encrypt() {
    // Padding to 32 is part of the framing: copy and pad, then encrypt.
    const size_t n = req.plain.size();
    const size_t pad = 32 - n % 32;
    std::copy(req.plain.begin(), req.plain.end(), reply_cipher.begin());
    std::fill(reply_cipher.begin() + static_cast<long>(n),
              reply_cipher.begin() + static_cast<long>(n + pad), static_cast<unsigned char>(pad));
    reply_len = Cbc(true, reply_cipher.data(), static_cast<int>(n + pad), reply_cipher.data());
    return reply_len;
  }
  int Encode() {
    text_len = Comm::EncodeBase64(reply_cipher.data(), reply_text.data(), reply_len);
    return text_len;
  }
  std::string Md5Reply() { return Md5(reply_text.data(), static_cast<size_t>(text_len)); }

  const Request& req;
  std::string key;
  std::vector<unsigned char> cipher;
  std::vector<unsigned char> plain;
  std::vector<unsigned char> reply_cipher;
  std::vector<unsigned char> reply_text;
  int cipher_len = 0;
  int plain_len = 0;
  int reply_len = 0;
  int text_len = 0;
};

void BM_PrimitivesSum(benchmark::State& state) {
  const Request& r = RequestOf(static_cast<size_t>(state.range(0)));
  Work w(r);
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.Md5Request());
    benchmark::DoNotOptimize(w.Decode());
    benchmark::DoNotOptimize(w.Decrypt());
    benchmark::DoNotOptimize(w.Parse());
    benchmark::DoNotOptimize(w.Encrypt());
    benchmark::DoNotOptimize(w.Encode());
    benchmark::DoNotOptimize(w.Md5Reply());
  }
  w.Decrypt();
  if (!w.Parse()) state.SkipWithError("plain text did not parse");
  SetCounters(state, r);
}

// Each primitive alone (1 MiB only), to see where the time goes.
template <int kStep>
void BM_Primitive(benchmark::State& state) {
  const Request& r = RequestOf(static_cast<size_t>(state.range(0)));
  Work w(r);
  w.Decode();
  w.Decrypt();
  w.Encrypt();
  w.Encode();
  // The in-place parse destroys its text: it gets a fresh copy each time
  // (a 1 MiB memcpy, small next to the parse).
  const std::vector<unsigned char> decrypted = w.plain;
  for (auto _ : state) {
    switch (kStep) {
      case 0: benchmark::DoNotOptimize(w.Md5Request()); break;
      case 1: benchmark::DoNotOptimize(w.Decode()); break;
      case 2: benchmark::DoNotOptimize(w.Decrypt()); break;
      case 3:
        std::copy(decrypted.begin(), decrypted.end(), w.plain.begin());
        benchmark::DoNotOptimize(w.Parse());
        break;
      case 4: benchmark::DoNotOptimize(w.Encrypt()); break;
      case 5: benchmark::DoNotOptimize(w.Encode()); break;
      case 6: benchmark::DoNotOptimize(w.Md5Reply()); break;
    }
  }
  SetCounters(state, r);
}

constexpr int64_t kKiB = 1024;

BENCHMARK(BM_CallbackWhole)->Arg(kKiB)->Arg(64 * kKiB)->Arg(1024 * kKiB);
BENCHMARK(BM_PrimitivesSum)->Arg(kKiB)->Arg(64 * kKiB)->Arg(1024 * kKiB);
BENCHMARK(BM_CallbackDecodeOnly)->Arg(kKiB)->Arg(1024 * kKiB);
BENCHMARK(BM_CallbackDecodeNewReqId)->Arg(kKiB);
BENCHMARK(BM_CallbackReplyOnly)->Arg(kKiB)->Arg(1024 * kKiB);
BENCHMARK_TEMPLATE(BM_Primitive, 0)->Name("BM_Primitive_Md5Request")->Arg(1024 * kKiB);
BENCHMARK_TEMPLATE(BM_Primitive, 1)->Name("BM_Primitive_Base64Decode")->Arg(1024 * kKiB);
BENCHMARK_TEMPLATE(BM_Primitive, 2)->Name("BM_Primitive_AesDecrypt")->Arg(1024 * kKiB);
BENCHMARK_TEMPLATE(BM_Primitive, 3)->Name("BM_Primitive_JsonParse")->Arg(1024 * kKiB);
BENCHMARK_TEMPLATE(BM_Primitive, 4)->Name("BM_Primitive_AesEncrypt")->Arg(1024 * kKiB);
BENCHMARK_TEMPLATE(BM_Primitive, 5)->Name("BM_Primitive_Base64Encode")->Arg(1024 * kKiB);
BENCHMARK_TEMPLATE(BM_Primitive, 6)->Name("BM_Primitive_Md5Reply")->Arg(1024 * kKiB);

// Passes everything to the console and keeps the CPU time per iteration of
// the whole callback and of the primitives' sum, for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // No colour codes: the report may go to a file.
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the median stands for the benchmark; it is reported
    // after the single runs and so replaces them.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration) {
        times_[run.run_name.str()] = run.GetAdjustedCPUTime();
      } else if (run.aggregate_name == "median") {
        times_[run.run_name.str()] = run.GetAdjustedCPUTime();
      }
    }
  }
  void PrintRatios(std::ostream& out) const {
    for (const char* size : {"1024", "65536", "1048576"}) {
      const auto whole = times_.find(std::string("BM_CallbackWhole/") + size);
      const auto sum = times_.find(std::string("BM_PrimitivesSum/") + size);
      if (whole == times_.end() || sum == times_.end() || sum->second <= 0) continue;
      char line[160];
      std::snprintf(line, sizeof(line), "whole/sum at %s bytes of data: %.3f%s\n", size,
                    whole->second / sum->second,
                    std::string(size) == "1048576" ? " (goal: at most 1.25)" : "");
      out << line;
    }
    // The same against the primitives timed one by one, each with its
    // buffers warm in cache (a lower bound the chained sum cannot reach).
    double parts = 0;
    int found = 0;
    for (const auto& t : times_) {
      if (t.first.rfind("BM_Primitive_", 0) == 0) {
        parts += t.second;
        ++found;
      }
    }
    const auto whole = times_.find("BM_CallbackWhole/1048576");
    if (found == 7 && whole != times_.end()) {
      char line[160];
      std::snprintf(line, sizeof(line),
                    "whole/sum of the primitives timed alone at 1048576 bytes: %.3f\n",
                    whole->second / parts);
      out << line;
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // The report goes to the real standard output; the library's trace lines
  // (printf to stdout) go to /dev/null.
  int report_fd = -1;
  if (!SilenceStdout(&report_fd)) return 1;
  __gnu_cxx::stdio_filebuf<char> report_buf(report_fd, std::ios::out);
  std::ostream report(&report_buf);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&report);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(report);
  report.flush();
  benchmark::Shutdown();
  return 0;
}
