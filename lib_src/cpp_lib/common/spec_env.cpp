// Secret records and the process-wide environment.
#include "common/spec_env.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ZentroSpecSdk.h"
#include "iBase64.h"
#include "iStrUtil.h"

namespace Velmora {
namespace Zentro {
namespace {

constexpr size_t kAesKeyTextLength = 43;

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool IsTrailingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

}  // namespace

bool SecretInfo::IsComplete() const {
  // The decoder reads any foreign character as "A": a key text with one
  // would quietly encrypt under a different key than the one written.
  return secret_ver != 0 && !sign_key.empty() &&
         aeskey.size() == kAesKeyTextLength &&
         std::all_of(aeskey.begin(), aeskey.end(), IsBase64Char) &&
         !program_id.empty();
}

std::string SecretInfo::FieldProblem() const {
  // Lengths and positions only: the texts are keys.
  if (secret_ver == 0) {
    return "the version (first field) must be a decimal number above 0";
  }
  if (sign_key.empty()) return "the signing key (second field) is empty";
  const std::string aes_form =
      "it must be the 43-character Base64 form of 32 key bytes without its "
      "final \"=\"";
  if (aeskey.size() == kAesKeyTextLength + 1 && aeskey.back() == '=') {
    // What `openssl rand -base64 32` prints: the one most common mistake.
    return "the AES key (third field) has 44 characters and ends in \"=\": " +
           aes_form + " (drop the \"=\")";
  }
  if (aeskey.size() != kAesKeyTextLength) {
    return "the AES key (third field) has " + std::to_string(aeskey.size()) +
           " characters: " + aes_form;
  }
  const auto foreign = std::find_if_not(aeskey.begin(), aeskey.end(), IsBase64Char);
  if (foreign != aeskey.end()) {
    return "the AES key (third field) has a character outside the Base64 "
           "alphabet A-Z a-z 0-9 + / at position " +
           std::to_string(foreign - aeskey.begin() + 1) + ": " + aes_form;
  }
  if (program_id.empty()) return "the program id (fourth field) is empty";
  return "";
}

bool SecretInfo::LoadFromLine(const char* line) {
  std::vector<std::string> fields;
  Comm::StrSplitList(line, ",", fields);
  if (fields.size() < 4) {
    // The fields stay as they were; so does a complete record.
    if (!IsComplete()) {
      problem = "the line has " + std::to_string(fields.size()) +
                " comma-separated fields, not the four \"version,signing "
                "key,AES key,program id\"";
    }
    return false;
  }
  // strtoul accepts leading blanks and a sign and stops at the first
  // non-digit; the version is the low 32 bits of what it reads.
  secret_ver = static_cast<uint32_t>(std::strtoul(fields[0].c_str(), nullptr, 10));
  sign_key = fields[1];
  aeskey = fields[2];
  program_id = fields[3];
  while (!program_id.empty() && IsTrailingSpace(program_id.back())) {
    program_id.pop_back();
  }
  problem = FieldProblem();
  return problem.empty();
}

bool SecretInfo::LoadFromFile(const char* path) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    const int error = errno;
    problem = std::string("secret key file ") + path + ": " + std::strerror(error);
    // A program started on a developer's machine: the sandbox's file is not
    // there, and the simulator's runner is what provides one.
    if (error == ENOENT) {
      problem +=
          " (outside the platform's sandbox, `zentro-sim run -- PROGRAM` "
          "runs the program with a key file of the simulator)";
    }
    return false;
  }
  char line[1024];
  // An empty file yields no line at all; it counts as a line with too few
  // fields and leaves the record as it was.
  const bool have_line = std::fgets(line, sizeof(line), file) != nullptr;
  std::fclose(file);
  if (!have_line) {
    problem = std::string("secret key file ") + path + " is empty";
    return false;
  }
  const bool complete = LoadFromLine(line);
  if (!complete) problem = std::string("secret key file ") + path + ": " + problem;
  return complete;
}

bool SecretInfo::Load() { return LoadFromFile(SECRET_KEY_FILE_PATH); }

std::string SecretInfo::GetDecodedAeskey() const {
  const std::string text = aeskey + "=";
  std::string key;
  Comm::DecodeBase64(reinterpret_cast<const unsigned char*>(text.data()), key,
                     static_cast<int>(text.size()));
  return key;
}

SecretSlot::SecretSlot() : record_(std::make_shared<const SecretInfo>()) {}

SpecEnv* SpecEnv::Instance() {
  // Never destroyed: handles hold pointers into it for the life of the
  // process, also from static destructors of the caller.
  static SpecEnv* const instance = [] {
    auto* made = new SpecEnv(SECRET_KEY_FILE_PATH);
    pthread_atfork(nullptr, nullptr, &SpecEnv::RenewLockInChild);
    return made;
  }();
  return instance;
}

// The lock is held while the key file is read: a thread of the parent may
// hold it at the fork, and the child has no such thread. What it guards is
// published by single stores, so the child finds it whole (at worst not yet
// loaded, and loads it itself).
void SpecEnv::RenewLockInChild() { new (&Instance()->mutex_) std::mutex(); }

SpecEnv::SpecEnv(std::string key_file_path)
    : key_file_path_(std::move(key_file_path)),
      debug_access_token_(std::make_shared<const std::string>()) {}

const SecretSlot* SpecEnv::ChooseSecret() {
  if (debug_loaded_.load(std::memory_order_acquire)) return &debug_slot_;
  if (normal_loaded_.load(std::memory_order_acquire)) return &normal_slot_;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!normal_loaded_.load(std::memory_order_acquire)) {
    auto record = std::make_shared<SecretInfo>();
    record->LoadFromFile(key_file_path_.c_str());
    ++key_file_reads_;
    normal_slot_.Publish(std::move(record));
    // Set whether or not the file was usable: it is read once per process.
    normal_loaded_.store(true, std::memory_order_release);
  }
  return &normal_slot_;
}

bool SpecEnv::OpenDebugMode(const std::string& decoded_line,
                            const std::string& access_token) {
  if (access_token.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // The token is replaced even when the record below is rejected.
  std::atomic_store_explicit(&debug_access_token_,
                             std::make_shared<const std::string>(access_token),
                             std::memory_order_release);
  // Parse into a copy of the current record, so that a line with too few
  // fields leaves it as it was, then publish the copy whole. The record it
  // replaces is freed when the last snapshot of it is released.
  auto record = std::make_shared<SecretInfo>(*debug_slot_.Get());
  const bool ok = record->LoadFromLine(decoded_line.c_str());
  if (!record->IsComplete()) record->problem = "debug token: " + record->problem;
  debug_slot_.Publish(std::move(record));
  if (ok) debug_loaded_.store(true, std::memory_order_release);
  return ok;
}

}  // namespace Zentro
}  // namespace Velmora
