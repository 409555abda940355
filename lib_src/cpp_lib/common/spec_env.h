// The process-wide environment: the secret records and the debug state.
//
// A secret record is immutable once published. The normal record is read from
// the secret key file once per process; the debug record is replaced by every
// SpecOpenDebugMode call. Handles bind to a SecretSlot (normal or debug) and
// take one snapshot of its record per operation, so a concurrent
// SpecOpenDebugMode never shows them a half-written record. A snapshot is a
// shared reference: a superseded record lives exactly as long as some call
// or callback object still holds it, and is freed after that, so neither
// dangling snapshots nor a record per SpecOpenDebugMode call accumulate.
#ifndef ZENTRO_SPEC_ENV_H_
#define ZENTRO_SPEC_ENV_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Velmora {
namespace Zentro {

// One secret record, parsed from a line "ver,sign_key,aes_key,program_id".
struct SecretInfo {
  uint32_t secret_ver = 0;
  std::string sign_key;
  std::string aeskey;  // Base64 of the 32-byte key without its "=": 43 chars
  std::string program_id;
  // Why the record is incomplete, in words for a log line: the key file that
  // could not be read, or the field that is wrong and what it must look like
  // (never a key's content). Empty once the record is complete.
  std::string problem = "no secret line was read";

  // Fills the record from the first line of SECRET_KEY_FILE_PATH. Returns
  // IsComplete(); false (record unchanged) when the file cannot be opened or
  // is empty, or the line has fewer than four fields.
  bool Load();
  // The same from the file at |path|.
  bool LoadFromFile(const char* path);
  // The same parsing from a NUL-terminated text (not limited in length).
  bool LoadFromLine(const char* line);
  // The field of a parsed record that keeps it from being complete, and what
  // it must look like; empty when IsComplete().
  std::string FieldProblem() const;
  // Version not 0, keys not empty, AES key text exactly 43 characters of
  // the standard Base64 alphabet (anything else would silently decode to
  // another key).
  bool IsComplete() const;
  // The AES key as raw bytes (32 for a complete record).
  std::string GetDecodedAeskey() const;
};

// A shared reference to a published record, which never changes.
using SecretSnapshot = std::shared_ptr<const SecretInfo>;

// A published record that handles bind to. Get() is a snapshot: the record it
// returns never changes and lives as long as the snapshot is held.
class SecretSlot {
 public:
  SecretSlot();  // holds an empty (incomplete) record
  SecretSnapshot Get() const {
    return std::atomic_load_explicit(&record_, std::memory_order_acquire);
  }
  void Publish(SecretSnapshot record) {
    std::atomic_store_explicit(&record_, std::move(record),
                               std::memory_order_release);
  }

 private:
  SecretSnapshot record_;  // only touched through the atomic functions
};

class SpecEnv {
 public:
  // The singleton, created on first use and never destroyed.
  static SpecEnv* Instance();

  // An environment that reads |key_file_path| instead of the built-in path.
  // Only tests make their own.
  explicit SpecEnv(std::string key_file_path);
  SpecEnv(const SpecEnv&) = delete;
  SpecEnv& operator=(const SpecEnv&) = delete;

  // The record a new handle or callback object binds to: the debug slot when
  // debug mode is on, otherwise the normal slot, whose record is loaded from
  // the key file once per process (double-checked under the mutex).
  const SecretSlot* ChooseSecret();

  // Debug mode: see SpecOpenDebugMode. |decoded_line| is the decoded token.
  bool OpenDebugMode(const std::string& decoded_line,
                     const std::string& access_token);

  bool debug_loaded() const {
    return debug_loaded_.load(std::memory_order_acquire);
  }
  bool normal_loaded() const {
    return normal_loaded_.load(std::memory_order_acquire);
  }
  // A copy of the current debug access token.
  std::string debug_access_token() const {
    return *std::atomic_load_explicit(&debug_access_token_,
                                      std::memory_order_acquire);
  }
  const SecretSlot& normal_slot() const { return normal_slot_; }
  const SecretSlot& debug_slot() const { return debug_slot_; }
  // How many times the key file was read (0 or 1); for tests.
  int key_file_reads() const { return key_file_reads_; }

 private:
  // pthread_atfork's child handler for Instance().
  static void RenewLockInChild();

  const std::string key_file_path_;
  std::mutex mutex_;
  std::atomic<bool> debug_loaded_{false};
  std::atomic<bool> normal_loaded_{false};
  SecretSlot normal_slot_;
  SecretSlot debug_slot_;
  // Only touched through the atomic functions.
  std::shared_ptr<const std::string> debug_access_token_;
  int key_file_reads_ = 0;
};

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_SPEC_ENV_H_
