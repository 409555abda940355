// Shared pieces of the fuzz targets: the fixed test secret, an environment
// bound to it, and a capture of the library's log lines.
#ifndef ZENTRO_FUZZ_SUPPORT_H_
#define ZENTRO_FUZZ_SUPPORT_H_

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/spec_env.h"

namespace zentro_fuzz {

// The secret every structure-aware target signs and encrypts under. The AES
// key text is the Base64 of the bytes 0x00..0x1f without its "=".
constexpr unsigned kTestSecretVer = 7;
constexpr const char kTestSecretLine[] =
    "7,fuzz-signing-key,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,fuzz-program\n";

// Stops the run with a message on stderr; libFuzzer then saves the input.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(cond)                     \
  do {                                       \
    if (!(cond)) ::zentro_fuzz::Fail(#cond); \
  } while (0)

// An environment whose normal record is the test secret: its key file is
// written once, read by the first ChooseSecret and removed again.
inline Velmora::Zentro::SpecEnv* TestEnv() {
  static Velmora::Zentro::SpecEnv* const env = [] {
    char path[] = "/tmp/zentro-fuzz-key-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) Fail("cannot create the test key file");
    const std::string line = kTestSecretLine;
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      Fail("cannot write the test key file");
    }
    close(fd);
    auto* made = new Velmora::Zentro::SpecEnv(path);
    const bool complete = made->ChooseSecret()->Get()->IsComplete();
    unlink(path);
    if (!complete) Fail("the test secret is not complete");
    return made;
  }();
  return env;
}

// The library logs to standard output. The capture points descriptor 1 at
// an in-memory file, so a target can check what one operation wrote (and a
// long run does not flood the terminal).
class LogCapture {
 public:
  static LogCapture& Get() {
    static LogCapture capture;
    return capture;
  }
  // Forgets everything written so far.
  void Reset() {
    std::fflush(stdout);
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
      Fail("cannot reset the log capture");
    }
  }
  // What was written since the last Reset.
  std::string Text() {
    std::fflush(stdout);
    const off_t size = lseek(fd_, 0, SEEK_CUR);
    std::string text(static_cast<size_t>(size), '\0');
    if (size > 0 && pread(fd_, &text[0], text.size(), 0) != size) {
      Fail("cannot read the log capture");
    }
    return text;
  }

 private:
  LogCapture() {
    fd_ = memfd_create("zentro-fuzz-log", 0);
    if (fd_ < 0 || dup2(fd_, STDOUT_FILENO) < 0) Fail("cannot capture stdout");
  }
  int fd_ = -1;
};

// One header name: mostly the names the protocol reads, sometimes a recased
// one, sometimes whatever the fuzzer makes up.
inline std::string PickHeaderName(FuzzedDataProvider* fdp) {
  static const char* const kNames[] = {
      "zt-req-id",     "zt-nonce",     "zt-program-id", "zt-timestamp",
      "zt-secret-ver", "zt-signature", "Zt-Secret-Ver", "ZT-SIGNATURE",
      "Zt-Nonce",      "zt-status",    "Content-Type",  ""};
  const size_t pick =
      fdp->ConsumeIntegralInRange<size_t>(0, sizeof(kNames) / sizeof(kNames[0]));
  if (pick < sizeof(kNames) / sizeof(kNames[0])) return kNames[pick];
  return fdp->ConsumeRandomLengthString(32);
}

}  // namespace zentro_fuzz

#endif  // ZENTRO_FUZZ_SUPPORT_H_
