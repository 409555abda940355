// The process-wide environment: the secret records and the debug state.
//
// A secret record is immutable once published. The normal record is read from
// the secret key file once per process; the debug record is replaced by every
// SpecOpenDebugMode call. Handles bind to a SecretSlot (normal or debug) and
// take one snapshot of its record per operation, so a concurrent
// SpecOpenDebugMode never shows them a half-written record. Superseded
// records and tokens are kept alive for the life of the process (there are
// only as many as SpecOpenDebugMode calls), so a snapshot never dangles.
#ifndef ZENTRO_SPEC_ENV_H_
#define ZENTRO_SPEC_ENV_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Velmora {
namespace Zentro {

// One secret record, parsed from a line "ver,sign_key,aes_key,program_id".
struct SecretInfo {
  uint32_t secret_ver = 0;
  std::string sign_key;
  std::string aeskey;  // Base64 of the 32-byte key without its "=": 43 chars
  std::string program_id;

  // Fills the record from the first line of SECRET_KEY_FILE_PATH. Returns
  // IsComplete(); false (record unchanged) when the file cannot be opened or
  // is empty, or the line has fewer than four fields.
  bool Load();
  // The same from the file at |path|.
  bool LoadFromFile(const char* path);
  // The same parsing from a NUL-terminated text (not limited in length).
  bool LoadFromLine(const char* line);
  // Version not 0, keys not empty, AES key text exactly 43 bytes.
  bool IsComplete() const;
  // The AES key as raw bytes (32 for a complete record).
  std::string GetDecodedAeskey() const;
};

// A published record that handles bind to. Get() is a snapshot: the record it
// returns never changes and lives until the process ends.
class SecretSlot {
 public:
  SecretSlot();
  const SecretInfo& Get() const {
    return *record_.load(std::memory_order_acquire);
  }
  void Publish(const SecretInfo* record) {
    record_.store(record, std::memory_order_release);
  }

 private:
  std::atomic<const SecretInfo*> record_;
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
  // Snapshot of the debug access token; lives until the process ends.
  const std::string& debug_access_token() const {
    return *debug_access_token_.load(std::memory_order_acquire);
  }
  const SecretSlot& normal_slot() const { return normal_slot_; }
  const SecretSlot& debug_slot() const { return debug_slot_; }
  // How many times the key file was read (0 or 1); for tests.
  int key_file_reads() const { return key_file_reads_; }

 private:
  // Keeps |p| alive for the life of the environment and returns it.
  template <typename T>
  const T* Keep(std::unique_ptr<T> p);

  const std::string key_file_path_;
  std::mutex mutex_;
  std::atomic<bool> debug_loaded_{false};
  std::atomic<bool> normal_loaded_{false};
  SecretSlot normal_slot_;
  SecretSlot debug_slot_;
  std::atomic<const std::string*> debug_access_token_;
  int key_file_reads_ = 0;
  // Owns every record and token ever published (guarded by mutex_).
  std::vector<std::unique_ptr<const SecretInfo>> records_;
  std::vector<std::unique_ptr<const std::string>> tokens_;
};

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_SPEC_ENV_H_
