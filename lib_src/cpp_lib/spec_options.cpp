// Validation and publication of the process-wide options.
#include "spec_options.h"

#include <dirent.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <new>

#include "connection_pool.h"
#include "spec_log.h"
#include "transport_options.h"

namespace Velmora {
namespace Zentro {
namespace {

struct OptionsStore {
  std::mutex writer;  // one SpecSetOptions at a time
  OptionsSnapshot current = std::make_shared<const SpecOptions>();
};

void RenewWriterLockInChild();

OptionsStore& Store() {
  // Never destroyed: calls made from static destructors still read it.
  static OptionsStore* const store = [] {
    auto* made = new OptionsStore();
    pthread_atfork(nullptr, nullptr, &RenewWriterLockInChild);
    return made;
  }();
  return *store;
}

// The writer lock is held while SpecSetOptions waits for the log sink's
// calls: a thread of the parent may hold it at the fork, and the child has
// no such thread. The options record itself is replaced by one store, so the
// child finds it whole.
void RenewWriterLockInChild() { new (&Store().writer) std::mutex(); }

// A CA bundle that holds no certificate would make every verified call fail
// with no response, far from the mistake: refuse it where it is made.
bool IsReadableCaFile(const std::string& path) {
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (bio == nullptr) return false;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) return false;
  X509_free(cert);
  return true;
}

bool IsReadableDir(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  closedir(dir);
  return true;
}

bool IsLogLevel(LogLevel level) {
  return level == LOG_ERR || level == LOG_INFO || level == LOG_DBG;
}

}  // namespace

OptionsSnapshot CurrentOptions() {
  return std::atomic_load_explicit(&Store().current, std::memory_order_acquire);
}

int32_t ValidateOptions(const SpecOptions& options, const char** reason) {
  const char* why = nullptr;
  // The callback max age is what bounds how long a signature is remembered;
  // without it the memory of seen signatures would have no end.
  if (options.reject_replayed_callbacks && options.callback_max_age_seconds == 0) {
    why = "replay rejection needs a callback max age";
  } else if (!IsLogLevel(options.log_min_level)) {
    why = "unknown log level";
  } else if (!options.ca_file.empty() && !IsReadableCaFile(options.ca_file)) {
    why = "CA file unreadable or without a PEM certificate";
  } else if (!options.ca_dir.empty() && !IsReadableDir(options.ca_dir)) {
    why = "CA folder unreadable";
  }
  if (reason != nullptr) *reason = why;
  return why == nullptr ? 0 : kSpecErrInvalidOptions;
}

int32_t SpecSetOptions(const SpecOptions& options) {
  // A sink that sets options would wait for itself to finish its line.
  if (InsideLogSink()) return kSpecErrInvalidOptions;
  const char* reason = nullptr;
  if (ValidateOptions(options, &reason) != 0) {
    ZT_LOG(LOG_ERR, "options refused: %s", reason);
    return kSpecErrInvalidOptions;
  }
  auto record = std::make_shared<const SpecOptions>(options);
  OptionsSnapshot before;
  {
    OptionsStore& store = Store();
    std::lock_guard<std::mutex> lock(store.writer);
    before = store.current;
    std::atomic_store_explicit(&store.current, OptionsSnapshot(record),
                               std::memory_order_release);
    SetLogRouting(record->log_min_level, record->log_sink,
                  record->log_sink_context);
  }
  // Idle connections made under settings no call will use any more.
  if (!KeptConnectionsStillFit(*before, *record)) ConnectionPool::Shared().CloseAll();
  ZT_LOG(LOG_INFO,
         "options set: verify_cert=%d,ca_file=%s,ca_dir=%s,connect_ms=%u,"
         "read_ms=%u,deadline_ms=%u,answer_max_age=%u,callback_max_age=%u,"
         "reject_replay=%d,reuse=%d,log_min_level=%s,sink=%d",
         record->verify_server_certificate ? 1 : 0, record->ca_file.c_str(),
         record->ca_dir.c_str(), record->connect_timeout_ms,
         record->read_timeout_ms, record->deadline_ms,
         record->answer_max_age_seconds, record->callback_max_age_seconds,
         record->reject_replayed_callbacks ? 1 : 0,
         record->reuse_connections ? 1 : 0, LogLevelName(record->log_min_level),
         record->log_sink != nullptr ? 1 : 0);
  return 0;
}

SpecOptions SpecGetOptions() { return *CurrentOptions(); }

}  // namespace Zentro
}  // namespace Velmora
