// A client for transport tests that point calls at servers of their own on
// free ports: a key file in a fresh folder, the environment that reads it,
// and a handle whose calls go to a chosen address with chosen settings.
// The folder also takes the other files a test writes (CA bundles).
#ifndef ZENTRO_TESTS_TRANSPORT_FIXTURE_H_
#define ZENTRO_TESTS_TRANSPORT_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform_sim.h"
#include "common/spec_env.h"
#include "client/spec_sdk_impl.h"
#include "exchange/transport_settings.h"

namespace transport_fixture {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zentro-transport-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir_ = tmpl;
  }
  ~TempDir() {
    for (const std::string& f : files_) std::remove(f.c_str());
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) rmdir(it->c_str());
    rmdir(dir_.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes |text| to |name| inside the folder; returns the full path.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    files_.push_back(path);
    return path;
  }
  std::string Mkdir(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    if (mkdir(path.c_str(), 0700) != 0) std::abort();
    dirs_.push_back(path);
    return path;
  }

 private:
  std::string dir_;
  std::vector<std::string> files_;
  std::vector<std::string> dirs_;
};

// A whole HTTP answer with |text|, signed and encrypted for |secret|, that
// keeps the connection open.
inline std::string SignedAnswer(const zentro_sim::SimSecret& secret, const std::string& text) {
  const std::string body = zentro_sim::Pack(secret.AesKey(), text);
  zentro_sim::HeaderList headers = {{"zt-secret-ver", std::to_string(secret.version)},
                                    {"zt-timestamp", std::to_string(std::time(nullptr))},
                                    {"zt-nonce", "77"}};
  headers.emplace_back("zt-signature", zentro_sim::Sign(secret.sign_key, "POST", headers, body));
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
  for (const auto& h : headers) answer += h.first + ": " + h.second + "\r\n";
  answer += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return answer;
}

// One handle of the local variant over the secret |line|.
class Client {
 public:
  explicit Client(const char* line)
      : secret_(zentro_sim::SimSecret::Parse(line)),
        env_(dir_.Write("secret_key", line)),
        sdk_(&env_, "wwcorp", 1, "ability", "job", "") {}

  const zentro_sim::SimSecret& secret() const { return secret_; }
  const Velmora::Zentro::SpecSDKImpl& sdk() const { return sdk_; }
  Velmora::Zentro::SpecEnv& env() { return env_; }
  TempDir& dir() { return dir_; }

  struct Call {
    int32_t code = 0;
    std::string response = "untouched";
    std::string log;  // what the call wrote to standard output
    std::chrono::milliseconds took{0};
  };
  Call Invoke(const std::string& host, int port,
              const Velmora::Zentro::TransportSettings& settings,
              const std::string& request = "{\"q\":1}") const {
    Call call;
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    call.code = sdk_.InvokeAt({host, port}, settings, "sync_msg", request, &call.response);
    call.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    call.log = testing::internal::GetCapturedStdout();
    return call;
  }

 private:
  TempDir dir_;
  zentro_sim::SimSecret secret_;
  Velmora::Zentro::SpecEnv env_;
  Velmora::Zentro::SpecSDKImpl sdk_;
};

}  // namespace transport_fixture

#endif  // ZENTRO_TESTS_TRANSPORT_FIXTURE_H_
