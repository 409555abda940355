// One Invoke round trip over real TLS, side by side with a bare cpp-httplib
// SSLClient POST of the same request to the same server. Both go to the
// platform simulator on loopback: the bare client posts a request crafted
// once (by the simulator's own wire code) with the same envelope, so the
// server checks, decrypts and answers both alike, with the same canned
// answer of the request's size. Both open one new connection per call. What
// Invoke costs on top is the library's own work: envelope, encryption,
// signing, ids, verification, decryption and the log line.
//
// Targets: for 1 KiB, Invoke at most 1.05x the bare round trip in wall
// time (invoke_vs_bare; the bare client sets TCP_NODELAY, as the library
// does on every connection); for 256 KiB, the library's own work (Invoke minus bare) at most 1.25x the sum
// of its primitives (our MD5, AES-256-CBC and Base64 over the request and
// the answer). BM_InvokeVsBare runs all three in one interleaved loop, so a
// busy machine slows them alike, and reports the ratios as counters:
//   invoke_vs_bare invoke / bare, wall time
//   overhead_pct   (invoke - bare) / bare, wall time, in percent
//   ovh_cpu_pct    the same with the calling thread's CPU time as the
//                  numerator: the library's own work is CPU work on that
//                  thread, and this figure is far less noisy
//   own_vs_prims   (invoke - bare) / primitives, wall time
//   cpu_vs_prims   the same with CPU time
// The BM_Stage_* benchmarks break one Invoke down.
//
// The library's log lines go to /dev/null (they are still written, so their
// cost is measured); results are printed on standard error.
//
//   build-e2e/bench/invoke_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <httplib.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_stdout.h"
#include "ZentroSpecSdk.h"
#include "iAESCode.h"
#include "iBase64.h"
#include "md5/iMd5.h"
#include "platform_sim.h"
#include "common/random_ids.h"
#include "message/signer.h"
#include "spec_config.h"
#include "common/spec_env.h"
#include "common/spec_log.h"
#include "client/spec_sdk_impl.h"

namespace {

using Velmora::Zentro::SpecSDK;
using Velmora::Zentro::SpecSDKImpl;
using Clock = std::chrono::steady_clock;

constexpr char kSecretLine[] =
    "7,sign-key-bench,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,prog-bench";
constexpr char kApiName[] = "sync_msg";
constexpr char kApiPath[] = "/cgi-bin/chatdata/sync_msg";
constexpr char kCorp[] = "wwcorp";
constexpr uint32_t kAgent = 1000002;
constexpr char kAbility[] = "ability-1";
constexpr char kJob[] = "job-1";

[[noreturn]] void Die(const std::string& why) {
  std::cerr << "invoke_bench: " << why << "\n";
  std::exit(1);
}

// A JSON request text of exactly |size| bytes that needs no escaping.
std::string RequestOfSize(size_t size) {
  const std::string head = "{\"q\":\"";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'r') + tail;
}

struct World {
  zentro_sim::SimSecret secret;
  zentro_sim::PlatformSim sim;
};

World& GetWorld() {
  static World* world = [] {
    auto* w = new World;
    w->secret = zentro_sim::SimSecret::Parse(kSecretLine);
    if (!w->secret.Complete()) Die("bad secret line");
    const std::string path = Velmora::Zentro::SECRET_KEY_FILE_PATH;
    mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
    std::ofstream(path, std::ios::trunc) << kSecretLine << "\n";
    // A port the system picks, so that the benchmark can run beside tests.
    if (!w->sim.Start(0, w->secret)) Die("simulator: " + w->sim.StartError());
    Velmora::Zentro::SetApiPortForTests(w->sim.port());
    return w;
  }();
  return *world;
}

// Everything one size needs, made once.
struct Fixture {
  std::string request;        // Invoke's request text
  std::string envelope;       // the plain envelope both sides send
  zentro_sim::CraftedRequest crafted;  // the bare client's request
  httplib::Headers bare_headers;
  std::string answer;         // canned answer text, request-sized
  std::string answer_body;    // its transport text
  httplib::Headers answer_headers;
  std::string aes_key;        // raw 32 bytes
};

const Fixture& FixtureFor(size_t size) {
  static std::map<size_t, Fixture>* cache = new std::map<size_t, Fixture>;
  World& w = GetWorld();
  auto it = cache->find(size);
  if (it != cache->end()) {
    // Both servers answer with the same canned, request-sized text.
    w.sim.SetCanned(kApiName, it->second.answer);
    return it->second;
  }
  Fixture f;
  f.request = RequestOfSize(size);
  zentro_sim::Envelope env;
  env.corpid = kCorp;
  env.agentid = kAgent;
  env.ability_id = kAbility;
  env.job_info = kJob;
  env.data = f.request;
  f.envelope = env.ToJson();
  f.crafted = zentro_sim::CraftApiRequest(w.secret, kApiPath, f.envelope);
  for (const auto& h : f.crafted.headers) {
    if (h.first != "Content-Type") f.bare_headers.emplace(h.first, h.second);
  }
  f.answer = std::string(size, 'a');
  f.aes_key = w.secret.AesKey();
  f.answer_body = zentro_sim::Pack(f.aes_key, f.answer);
  zentro_sim::HeaderList h = {{"zt-status", "0"},
                              {"zt-secret-ver", std::to_string(w.secret.version)},
                              {"zt-timestamp", "1700000000"},
                              {"zt-nonce", "12345"}};
  h.emplace_back("zt-signature", zentro_sim::Sign(w.secret.sign_key, "POST", h, f.answer_body));
  f.answer_headers = httplib::Headers(h.begin(), h.end());
  w.sim.SetCanned(kApiName, f.answer);
  return cache->emplace(size, std::move(f)).first->second;
}

SpecSDK& Sdk() {
  static SpecSDK* sdk = new SpecSDK(kCorp, kAgent, kAbility, kJob);
  return *sdk;
}

// The same handle's implementation, for the stage benchmarks.
SpecSDKImpl& Impl() {
  static SpecSDKImpl* impl =
      new SpecSDKImpl(Velmora::Zentro::SpecEnv::Instance(), kCorp, kAgent, kAbility,
                      kJob, std::string());
  return *impl;
}

void InvokeOnce(const Fixture& f) {
  std::string response;
  const int32_t rc = Sdk().Invoke(kApiName, f.request, &response);
  if (rc != 0 || response.size() != f.answer.size()) {
    Die("Invoke failed: " + std::to_string(rc));
  }
}

// The reference: a new client and connection per call, the same client
// settings as the library, the response taken as it comes. TCP_NODELAY, so
// that the reference is the fastest bare call and not one that waits for
// the server's delayed acknowledgement between the request's writes.
void BarePostOnce(const Fixture& f) {
  httplib::SSLClient client(Velmora::Zentro::kApiHostName, Velmora::Zentro::ApiPort());
  client.enable_server_certificate_verification(false);
  client.set_tcp_nodelay(true);
  client.set_read_timeout(30, 0);
  httplib::Result res = client.Post(f.crafted.path.c_str(), f.bare_headers,
                                    f.crafted.body.data(), f.crafted.body.size(),
                                    "text/plain");
  if (!res || res->status != 200 || res->body.size() != f.answer_body.size()) {
    Die("bare POST failed");
  }
  benchmark::DoNotOptimize(res->body.data());
}

// The primitives Invoke cannot avoid: encrypt, encode and digest the
// request; digest, decode and decrypt the answer.
void PrimitivesOnce(const Fixture& f) {
  std::string cipher;
  Comm::ZtOpenCallbackAES::AES_CBCEncrypt(f.envelope, f.aes_key, &cipher);
  std::string body;
  Comm::EncodeBase64(reinterpret_cast<const unsigned char*>(cipher.data()), body,
                     static_cast<int>(cipher.size()));
  Comm::MD5 md5_req;
  md5_req.update(reinterpret_cast<unsigned char*>(&body[0]),
                 static_cast<unsigned int>(body.size()));
  md5_req.finalize();
  benchmark::DoNotOptimize(md5_req.hex_digest2());

  Comm::MD5 md5_rsp;
  md5_rsp.update(reinterpret_cast<unsigned char*>(const_cast<char*>(f.answer_body.data())),
                 static_cast<unsigned int>(f.answer_body.size()));
  md5_rsp.finalize();
  benchmark::DoNotOptimize(md5_rsp.hex_digest2());
  std::string rsp_cipher;
  Comm::DecodeBase64(reinterpret_cast<const unsigned char*>(f.answer_body.data()),
                     rsp_cipher, static_cast<int>(f.answer_body.size()));
  std::string plain;
  if (Comm::ZtOpenCallbackAES::AES_CBCDecrypt(rsp_cipher, f.aes_key, &plain) != 0) {
    Die("primitive decrypt failed");
  }
  benchmark::DoNotOptimize(plain.data());
}

// The same primitives and the two HMAC-SHA256 a kept call cannot avoid
// either: over the request's canonical text (to sign it) and the answer's
// (to verify it), with one MAC context kept for the thread, the cheapest
// way OpenSSL offers.
void KeptPrimitivesOnce(const Fixture& f) {
  PrimitivesOnce(f);
  static const std::string text = Velmora::Zentro::Internal::HMAC_SHA256Signer::CanonicalText(
      "POST", f.bare_headers, f.crafted.body);
  static EVP_MAC_CTX* const ctx = [] {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* made = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
    EVP_MAC_free(mac);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (made == nullptr || EVP_MAC_CTX_set_params(made, params) != 1) Die("no HMAC");
    return made;
  }();
  const std::string& key = GetWorld().secret.sign_key;
  for (int i = 0; i < 2; ++i) {
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t out_len = 0;
    if (EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                     nullptr) != 1 ||
        EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) != 1 ||
        EVP_MAC_final(ctx, out, &out_len, sizeof(out)) != 1) {
      Die("HMAC failed");
    }
    benchmark::DoNotOptimize(out);
  }
}

// The simulator keeps a record of every request; drop them outside timing.
void ClearRecords(benchmark::State& state) {
  state.PauseTiming();
  GetWorld().sim.ClearRequests();
  state.ResumeTiming();
}

void BM_Invoke(benchmark::State& state) {
  const Fixture& f = FixtureFor(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    InvokeOnce(f);
    ClearRecords(state);
  }
}
BENCHMARK(BM_Invoke)->Arg(1024)->Arg(256 * 1024)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BarePost(benchmark::State& state) {
  const Fixture& f = FixtureFor(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    BarePostOnce(f);
    ClearRecords(state);
  }
}
BENCHMARK(BM_BarePost)->Arg(1024)->Arg(256 * 1024)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PrimitivesSum(benchmark::State& state) {
  const Fixture& f = FixtureFor(static_cast<size_t>(state.range(0)));
  for (auto _ : state) PrimitivesOnce(f);
}
BENCHMARK(BM_PrimitivesSum)->Arg(1024)->Arg(256 * 1024)->Unit(benchmark::kMicrosecond);

// Invoke, the bare POST and the primitives in one loop, alternating which
// round trip goes first, each timed on its own: wall time, and the calling
// thread's CPU time. The library's own work is CPU work on the calling
// thread, so the CPU difference measures it with far less noise from the
// server threads and from other load on the machine.
double ThreadCpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

struct Phase {
  double wall_us = 0;
  double cpu_us = 0;
  template <typename F>
  void Run(F f) {
    const auto t0 = Clock::now();
    const double c0 = ThreadCpuUs();
    f();
    cpu_us += ThreadCpuUs() - c0;
    wall_us += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  }
};

void BM_InvokeVsBare(benchmark::State& state) {
  const Fixture& f = FixtureFor(static_cast<size_t>(state.range(0)));
  Phase invoke, bare, prims;
  bool invoke_first = true;
  for (auto _ : state) {
    if (invoke_first) {
      invoke.Run([&] { InvokeOnce(f); });
      bare.Run([&] { BarePostOnce(f); });
    } else {
      bare.Run([&] { BarePostOnce(f); });
      invoke.Run([&] { InvokeOnce(f); });
    }
    invoke_first = !invoke_first;
    prims.Run([&] { PrimitivesOnce(f); });
    ClearRecords(state);
  }
  const double n = static_cast<double>(state.iterations());
  const double own_wall = (invoke.wall_us - bare.wall_us) / n;
  const double own_cpu = (invoke.cpu_us - bare.cpu_us) / n;
  state.counters["bare_us"] = bare.wall_us / n;
  state.counters["invoke_us"] = invoke.wall_us / n;
  state.counters["own_cpu_us"] = own_cpu;
  state.counters["prims_us"] = prims.cpu_us / n;
  state.counters["invoke_vs_bare"] = invoke.wall_us / bare.wall_us;
  state.counters["overhead_pct"] = 100.0 * own_wall / (bare.wall_us / n);
  state.counters["ovh_cpu_pct"] = 100.0 * own_cpu / (bare.wall_us / n);
  state.counters["own_vs_prims"] = own_wall / (prims.cpu_us / n);
  state.counters["cpu_vs_prims"] = own_cpu / (prims.cpu_us / n);
}
BENCHMARK(BM_InvokeVsBare)
    ->Arg(1024)
    ->Arg(256 * 1024)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Where the time of one Invoke goes.

// The same comparison on kept connections, where no handshake hides the
// library's own cost: Invoke with reuse on against one bare SSLClient that
// keeps its connection, both with TCP_NODELAY, interleaved as above.
//
// The bare client replays the very request a first Invoke sent: its body
// and every "zt-" header as the simulator recorded them (the HTTP library
// adds the same standard headers to both). Both requests are checked to
// match in header names and body size, so the bare side carries the same
// bytes to the same server, which does the same work for each.
//
// CPU is the calling thread's: the simulator's threads in this process are
// charged to neither side, and a call on a kept connection starts no thread
// of the library's (no name is resolved).
//
// The report of each Invoke shows where its time went: first_byte_us is
// from the start of the exchange until the head of the answer, own_us the
// rest of total_us (building, signing and encrypting the request before
// it; reading the body, verifying and decrypting after it). prims_cpu_us is
// the CPU of the cryptography no implementation can skip (see
// KeptPrimitivesOnce); cpu_rest_vs_bare is Invoke's CPU without it, over
// the bare POST's.
zentro_sim::RecordedRequest OnlyRecordedRequest() {
  const std::vector<zentro_sim::RecordedRequest> got = GetWorld().sim.Requests();
  if (got.size() != 1 || !got[0].Accepted()) Die("expected one accepted request");
  return got[0];
}

std::vector<std::string> HeaderNames(const zentro_sim::HeaderList& headers) {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  std::sort(names.begin(), names.end());
  return names;
}

void BM_KeptInvokeVsKeptBare(benchmark::State& state) {
  const Fixture& f = FixtureFor(static_cast<size_t>(state.range(0)));
  Velmora::Zentro::SpecOptions reuse;
  reuse.set_reuse_connections(true);
  if (Velmora::Zentro::SpecUpdateOptions(reuse) != 0) Die("options refused");
  Velmora::Zentro::SpecCallReport report;
  double first_byte_us = 0;
  double total_us = 0;
  const auto invoke_once = [&] {
    std::string response;
    if (Sdk().Invoke(kApiName, f.request, &response, &report) != 0) Die("kept Invoke failed");
    first_byte_us += static_cast<double>(report.first_byte_us());
    total_us += static_cast<double>(report.total_us());
  };
  GetWorld().sim.ClearRequests();
  invoke_once();  // the kept connection is made outside the measurement
  const zentro_sim::RecordedRequest sent = OnlyRecordedRequest();
  httplib::Headers replayed;
  for (const auto& h : sent.headers) {
    if (h.first.compare(0, 3, "zt-") == 0) replayed.emplace(h.first, h.second);
  }
  httplib::SSLClient client(Velmora::Zentro::kApiHostName, Velmora::Zentro::ApiPort());
  client.enable_server_certificate_verification(false);
  client.set_tcp_nodelay(true);
  client.set_keep_alive(true);
  client.set_read_timeout(30, 0);
  const auto bare_once = [&] {
    httplib::Result res = client.Post(sent.target.c_str(), replayed, sent.body.data(),
                                      sent.body.size(), "text/plain");
    if (!res || res->status != 200) Die("kept bare POST failed");
    benchmark::DoNotOptimize(res->body.data());
  };
  GetWorld().sim.ClearRequests();
  bare_once();  // and the bare one's
  const zentro_sim::RecordedRequest bare_sent = OnlyRecordedRequest();
  if (HeaderNames(bare_sent.headers) != HeaderNames(sent.headers) ||
      bare_sent.body.size() != sent.body.size() || bare_sent.target != sent.target) {
    Die("the bare POST does not carry what Invoke sends");
  }
  GetWorld().sim.ClearRequests();
  first_byte_us = total_us = 0;
  Phase invoke, bare, prims;
  bool invoke_first = true;
  for (auto _ : state) {
    if (invoke_first) {
      invoke.Run(invoke_once);
      bare.Run(bare_once);
    } else {
      bare.Run(bare_once);
      invoke.Run(invoke_once);
    }
    invoke_first = !invoke_first;
    prims.Run([&] { KeptPrimitivesOnce(f); });
    ClearRecords(state);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bare_us"] = bare.wall_us / n;
  state.counters["invoke_us"] = invoke.wall_us / n;
  state.counters["bare_cpu_us"] = bare.cpu_us / n;
  state.counters["invoke_cpu_us"] = invoke.cpu_us / n;
  state.counters["prims_cpu_us"] = prims.cpu_us / n;
  state.counters["invoke_vs_bare"] = invoke.wall_us / bare.wall_us;
  state.counters["cpu_invoke_vs_bare"] = invoke.cpu_us / bare.cpu_us;
  state.counters["cpu_rest_vs_bare"] = (invoke.cpu_us - prims.cpu_us) / bare.cpu_us;
  state.counters["first_byte_us"] = first_byte_us / n;
  state.counters["own_us"] = (total_us - first_byte_us) / n;
  if (Velmora::Zentro::SpecUpdateOptions(
          Velmora::Zentro::SpecOptions().set_reuse_connections(false)) != 0) {
    Die("options refused");
  }
}
BENCHMARK(BM_KeptInvokeVsKeptBare)->Arg(1024)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Stage_BuildHttpRequestBody(benchmark::State& state) {
  const Fixture& f = FixtureFor(static_cast<size_t>(state.range(0)));
  const Velmora::Zentro::SecretSnapshot snapshot = Impl().secret();
  const Velmora::Zentro::SecretInfo& secret = *snapshot;
  for (auto _ : state) {
    std::string body;
    if (Impl().BuildHttpRequestBody(secret, f.request, &body) != 0) Die("body");
    benchmark::DoNotOptimize(body.data());
  }
}
BENCHMARK(BM_Stage_BuildHttpRequestBody)->Arg(1024)->Arg(256 * 1024);

void BM_Stage_GenSignature(benchmark::State& state) {
  const Fixture& f = FixtureFor(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    Velmora::Zentro::Internal::HMAC_SHA256Signer signer(GetWorld().secret.sign_key);
    benchmark::DoNotOptimize(signer.GenSignature("POST", f.bare_headers, f.crafted.body));
  }
}
BENCHMARK(BM_Stage_GenSignature)->Arg(1024)->Arg(256 * 1024);

// The primitives one by one, over the request (encrypt, encode, digest) and
// the answer (digest, decode, decrypt).
void BM_Prim_AesEncryptEnvelope(benchmark::State& state) {
  const Fixture& f = FixtureFor(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string cipher;
    Comm::ZtOpenCallbackAES::AES_CBCEncrypt(f.envelope, f.aes_key, &cipher);
    benchmark::DoNotOptimize(cipher.data());
  }
}
BENCHMARK(BM_Prim_AesEncryptEnvelope)->Arg(256 * 1024);

void BM_Prim_Base64EncodeRequest(benchmark::State& state) {
  const Fixture& f = FixtureFor(static_cast<size_t>(state.range(0)));
  std::string cipher;
  Comm::ZtOpenCallbackAES::AES_CBCEncrypt(f.envelope, f.aes_key, &cipher);
  for (auto _ : state) {
    std::string body;
    Comm::EncodeBase64(reinterpret_cast<const unsigned char*>(cipher.data()), body,
                       static_cast<int>(cipher.size()));
    benchmark::DoNotOptimize(body.data());
  }
}
BENCHMARK(BM_Prim_Base64EncodeRequest)->Arg(256 * 1024);

void BM_Prim_Md5Body(benchmark::State& state) {
  const Fixture& f = FixtureFor(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    Comm::MD5 md5;
    md5.update(reinterpret_cast<unsigned char*>(const_cast<char*>(f.crafted.body.data())),
               static_cast<unsigned int>(f.crafted.body.size()));
    md5.finalize();
    benchmark::DoNotOptimize(md5.hex_digest2());
  }
}
BENCHMARK(BM_Prim_Md5Body)->Arg(256 * 1024);

void BM_Prim_Base64DecodeAnswer(benchmark::State& state) {
  const Fixture& f = FixtureFor(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string cipher;
    Comm::DecodeBase64(reinterpret_cast<const unsigned char*>(f.answer_body.data()), cipher,
                       static_cast<int>(f.answer_body.size()));
    benchmark::DoNotOptimize(cipher.data());
  }
}
BENCHMARK(BM_Prim_Base64DecodeAnswer)->Arg(256 * 1024);

void BM_Prim_AesDecryptAnswer(benchmark::State& state) {
  const Fixture& f = FixtureFor(static_cast<size_t>(state.range(0)));
  std::string cipher;
  Comm::DecodeBase64(reinterpret_cast<const unsigned char*>(f.answer_body.data()), cipher,
                     static_cast<int>(f.answer_body.size()));
  for (auto _ : state) {
    std::string plain;
    Comm::ZtOpenCallbackAES::AES_CBCDecrypt(cipher, f.aes_key, &plain);
    benchmark::DoNotOptimize(plain.data());
  }
}
BENCHMARK(BM_Prim_AesDecryptAnswer)->Arg(256 * 1024);

void BM_Stage_BuildPlainEnvelope(benchmark::State& state) {
  const Fixture& f = FixtureFor(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Impl().BuildPlainEnvelope(f.request));
}
BENCHMARK(BM_Stage_BuildPlainEnvelope)->Arg(1024)->Arg(256 * 1024);

void BM_Stage_GenRandomId(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Velmora::Zentro::GenRandomId());
}
BENCHMARK(BM_Stage_GenRandomId);

void BM_Stage_GenRandomNumber(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Velmora::Zentro::GenRandomNumber());
}
BENCHMARK(BM_Stage_GenRandomNumber);

// What one GenRandomNumber spends on opening the device with the default
// token, next to the same device opened through getentropy and to seeding
// the engine; GenRandomId does all of it sixteen times.
void BM_Stage_RandomDeviceDefault(benchmark::State& state) {
  for (auto _ : state) {
    std::random_device device;
    benchmark::DoNotOptimize(device());
  }
}
BENCHMARK(BM_Stage_RandomDeviceDefault);

void BM_Stage_RandomDeviceGetentropy(benchmark::State& state) {
  for (auto _ : state) {
    std::random_device device("getentropy");
    benchmark::DoNotOptimize(device());
  }
}
BENCHMARK(BM_Stage_RandomDeviceGetentropy);

void BM_Stage_Mt19937SeedAndDraw(benchmark::State& state) {
  uint32_t seed = 1;
  for (auto _ : state) {
    std::mt19937 engine(seed++);
    benchmark::DoNotOptimize(engine());
  }
}
BENCHMARK(BM_Stage_Mt19937SeedAndDraw);

void BM_Stage_ParseResponse(benchmark::State& state) {
  const Fixture& f = FixtureFor(static_cast<size_t>(state.range(0)));
  const Velmora::Zentro::SecretSnapshot snapshot = Impl().secret();
  const Velmora::Zentro::SecretInfo& secret = *snapshot;
  for (auto _ : state) {
    std::string response;
    if (Impl().ParseResponse(secret, f.answer_headers, f.answer_body, &response) != 0) {
      Die("ParseResponse");
    }
    benchmark::DoNotOptimize(response.data());
  }
}
BENCHMARK(BM_Stage_ParseResponse)->Arg(1024)->Arg(256 * 1024);

void BM_Stage_TraceLogLine(benchmark::State& state) {
  const std::string req_id = "0123456789abcdef";
  for (auto _ : state) {
    ZT_LOG_ID(req_id, Velmora::Zentro::LOG_INFO,
              "TRACE invoke:debug=%d,api_name=%s,nonce=%s,status=%d", 0, kApiName,
              "123456789", 200);
  }
}
BENCHMARK(BM_Stage_TraceLogLine);

// The handshake alone: a new client that connects and sends a request the
// server rejects at once (wrong method), with no body and no crypto work.
void BM_Stage_TlsHandshakeAndEmptyRequest(benchmark::State& state) {
  GetWorld();
  for (auto _ : state) {
    httplib::SSLClient client(Velmora::Zentro::kApiHostName, Velmora::Zentro::ApiPort());
    client.enable_server_certificate_verification(false);
    httplib::Result res = client.Get("/");
    if (!res) Die("GET failed");
    ClearRecords(state);
  }
}
BENCHMARK(BM_Stage_TlsHandshakeAndEmptyRequest)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// What the simulator does for one request besides TLS and HTTP: verify and
// decrypt the request, encrypt and sign the answer (its own wire code).
void BM_Stage_ServerCrypto(benchmark::State& state) {
  const Fixture& f = FixtureFor(static_cast<size_t>(state.range(0)));
  const zentro_sim::SimSecret& s = GetWorld().secret;
  for (auto _ : state) {
    const bool sig_ok = zentro_sim::SignatureMatches(
        zentro_sim::Sign(s.sign_key, "POST", f.crafted.headers, f.crafted.body),
        zentro_sim::FindHeader(f.crafted.headers, "zt-signature"));
    std::string plain;
    if (!sig_ok || !zentro_sim::Unpack(f.aes_key, f.crafted.body, &plain)) Die("server");
    const std::string body = zentro_sim::Pack(f.aes_key, f.answer);
    zentro_sim::HeaderList h = {{"zt-nonce", "1"}};
    benchmark::DoNotOptimize(zentro_sim::Sign(s.sign_key, "POST", h, body));
  }
}
BENCHMARK(BM_Stage_ServerCrypto)->Arg(1024)->Arg(256 * 1024);

}  // namespace

int main(int argc, char** argv) {
  // The library logs one line per Invoke to standard output. Keep writing
  // it (its cost belongs to Invoke) but into /dev/null, and report on
  // standard error.
  if (!SilenceStdout(nullptr)) Die("cannot silence stdout");

  if (RunBenchmarksReportingOnStderr(argc, argv, [] { GetWorld(); }) != 0) return 1;
  GetWorld().sim.Stop();
  return 0;
}
