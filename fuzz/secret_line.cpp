// Secret lines and debug tokens: the line parser, the key file reader and
// SpecOpenDebugMode through the C interface. Three modes, chosen by the
// input's last byte:
// - line: the parser against a small model of its rule (split at ",",
//   empty fields dropped, strtoul for the version cut to 32 bits, trailing
//   white space off the program id; fewer than four fields leave the record
//   as it was);
// - file: the key file reader must see the file's first line only, at most
//   1023 bytes, exactly as the parser sees that text;
// - debug: SpecOpenDebugModeNative with a fuzzer-chosen token and access
//   token logs one line that shows the tokens' lengths only, always keeps
//   the access token, and reports success only with a complete record in
//   force.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZentroSpecSdk.h"
#include "ZentroSpecSdk_C.h"
#include "common/debug_flag.h"
#include "fuzz_support.h"
#include "common/spec_env.h"

namespace zt = Velmora::Zentro;

namespace {

std::vector<std::string> ModelFields(const std::string& text) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : text) {
    if (c == ',') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty()) fields.push_back(field);
  // An empty text is one empty field: still fewer than four.
  return fields;
}

bool IsBase64Alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '+' || c == '/';
}

zt::SecretInfo Sentinel() {
  zt::SecretInfo s;
  s.secret_ver = 99;
  s.sign_key = "old-sign";
  s.aeskey = "old-aes";
  s.program_id = "old-program";
  return s;
}

bool SameRecord(const zt::SecretInfo& a, const zt::SecretInfo& b) {
  return a.secret_ver == b.secret_ver && a.sign_key == b.sign_key &&
         a.aeskey == b.aeskey && a.program_id == b.program_id;
}

void CheckLine(const std::string& bytes) {
  const std::string text = bytes.c_str();  // the parser reads up to a NUL
  zt::SecretInfo record = Sentinel();
  const bool ok = record.LoadFromLine(bytes.c_str());
  const std::vector<std::string> fields = ModelFields(text);
  if (fields.size() < 4) {
    FUZZ_CHECK(!ok && SameRecord(record, Sentinel()));
    return;
  }
  zt::SecretInfo model;
  model.secret_ver =
      static_cast<uint32_t>(std::strtoul(fields[0].c_str(), nullptr, 10));
  model.sign_key = fields[1];
  model.aeskey = fields[2];
  model.program_id = fields[3];
  const std::string blanks = " \t\n\v\f\r";
  const size_t end = model.program_id.find_last_not_of(blanks);
  model.program_id.erase(end == std::string::npos ? 0 : end + 1);
  FUZZ_CHECK(SameRecord(record, model));

  bool complete = model.secret_ver != 0 && !model.sign_key.empty() &&
                  model.aeskey.size() == 43 && !model.program_id.empty();
  for (char c : model.aeskey) complete = complete && IsBase64Alphabet(c);
  FUZZ_CHECK(ok == complete);
  if (ok) FUZZ_CHECK(record.GetDecodedAeskey().size() == 32);
}

void CheckFile(const std::string& bytes) {
  static const int fd = memfd_create("zentro-fuzz-key", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(pwrite(fd, bytes.data(), bytes.size(), 0) ==
             static_cast<ssize_t>(bytes.size()));

  zt::SecretInfo from_file = Sentinel();
  const bool ok = from_file.LoadFromFile(path.c_str());

  // The first line, line feed included, of at most 1023 bytes.
  size_t cut = std::min<size_t>(bytes.size(), 1023);
  const size_t lf = bytes.find('\n');
  if (lf != std::string::npos && lf < cut) cut = lf + 1;
  zt::SecretInfo from_line = Sentinel();
  const bool line_ok =
      bytes.empty() ? false : from_line.LoadFromLine(bytes.substr(0, cut).c_str());
  FUZZ_CHECK(ok == line_ok);
  FUZZ_CHECK(SameRecord(from_file, from_line));
}

void CheckDebugMode(const std::string& access, const std::string& token) {
  zentro_fuzz::LogCapture& log = zentro_fuzz::LogCapture::Get();
  log.Reset();
  const bool ok = SpecOpenDebugModeNative(token.c_str(), access.c_str());
  const std::string text = log.Text();
  const std::string tail = "open debug mode C, debug_token: (len=" +
                           std::to_string(std::string(token.c_str()).size()) +
                           "), access_token: (len=" +
                           std::to_string(std::string(access.c_str()).size()) + ")\n";
  FUZZ_CHECK(text.size() > tail.size() &&
             text.compare(text.size() - tail.size(), tail.size(), tail) == 0);
  FUZZ_CHECK(text.find('\n') == text.size() - 1);

  zt::SpecEnv* env = zt::SpecEnv::Instance();
  const std::string given_access = access.c_str();
  if (given_access.empty()) {
    FUZZ_CHECK(!ok);
    return;
  }
  FUZZ_CHECK(env->debug_access_token() == given_access);
  if (ok) {
    FUZZ_CHECK(env->debug_loaded() && zt::DebugModeIsOpen());
    FUZZ_CHECK(env->ChooseSecret() == &env->debug_slot());
    FUZZ_CHECK(env->debug_slot().Get()->IsComplete());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  switch (fdp.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      CheckLine(fdp.ConsumeRemainingBytesAsString());
      break;
    case 1:
      CheckFile(fdp.ConsumeRemainingBytesAsString());
      break;
    default: {
      const std::string access = fdp.ConsumeRandomLengthString(32);
      CheckDebugMode(access, fdp.ConsumeRemainingBytesAsString());
      break;
    }
  }
  return 0;
}
