// Verification of the gateway's certificate on the client's SSL_CTX.
#include "exchange/server_certificate.h"

#include <arpa/inet.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/fork_safety.h"

namespace Velmora {
namespace Zentro {
namespace {

// What a path named when a store was read: which file it was, and in which
// state. A folder's modification time changes when a file is added to it,
// removed or renamed into it.
struct Identity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;

  bool operator==(const Identity& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           mtime_ns == o.mtime_ns;
  }
};

Identity IdentityOf(const std::string& path) {
  Identity id;
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return id;
  id.exists = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

// Where OpenSSL finds the system's store: its built-in places, unless the
// process names others in the variables OpenSSL itself reads.
std::string SystemPath(const char* variable, const char* built_in) {
  const char* named = secure_getenv(variable);
  return named != nullptr ? named : built_in;
}

struct StoreEntry {
  std::string ca_file;
  std::string ca_dir;
  Identity file;
  Identity dir;
  X509_STORE* store = nullptr;  // one reference held by the cache
};

// The kept stores, most recently used last. Few programs trust more than
// one set of authorities; the bound keeps one that varies them in check.
class StoreCache {
 public:
  static constexpr size_t kMaxStores = 8;

  static StoreCache& Shared() {
    // Never destroyed: connections may still be made from static
    // destructors.
    static StoreCache* const cache = [] {
      auto* made = new StoreCache();
      // The lock is held for a few steps that call no program code nor
      // OpenSSL: the fork waits for it.
      pthread_atfork([] { Shared().mu_.lock(); }, [] { Shared().mu_.unlock(); },
                     [] { Shared().mu_.unlock(); });
      return made;
    }();
    return *cache;
  }

  // A store for |ca_file| and |ca_dir| (both empty: the system's), with a
  // reference for the caller; null when a named file or folder does not
  // load.
  X509_STORE* Get(const std::string& ca_file, const std::string& ca_dir) {
    const bool system = ca_file.empty() && ca_dir.empty();
    const Identity file =
        IdentityOf(system ? SystemPath(X509_get_default_cert_file_env(),
                                       X509_get_default_cert_file())
                          : ca_file);
    const Identity dir =
        IdentityOf(system ? SystemPath(X509_get_default_cert_dir_env(),
                                       X509_get_default_cert_dir())
                          : ca_dir);
    if (X509_STORE* kept = Find(ca_file, ca_dir, file, dir)) return kept;
    // Read outside the lock: a large bundle takes a while.
    X509_STORE* store = Read(ca_file, ca_dir);
    if (store == nullptr) return nullptr;
    Keep(StoreEntry{ca_file, ca_dir, file, dir, store});
    return store;
  }

 private:
  static X509_STORE* Read(const std::string& ca_file, const std::string& ca_dir) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    const bool ok =
        ca_file.empty() && ca_dir.empty()
            ? X509_STORE_set_default_paths(store) == 1
            : X509_STORE_load_locations(store, ca_file.empty() ? nullptr : ca_file.c_str(),
                                        ca_dir.empty() ? nullptr : ca_dir.c_str()) == 1;
    if (!ok) {
      X509_STORE_free(store);
      return nullptr;
    }
    return store;
  }

  X509_STORE* Find(const std::string& ca_file, const std::string& ca_dir,
                   const Identity& file, const Identity& dir) {
    std::lock_guard<std::mutex> lock(mu_);
    ForgetInherited();
    for (size_t i = entries_.size(); i-- > 0;) {
      StoreEntry& e = entries_[i];
      if (e.ca_file != ca_file || e.ca_dir != ca_dir) continue;
      if (!(e.file == file) || !(e.dir == dir)) return nullptr;  // changed on disk
      if (X509_STORE_up_ref(e.store) != 1) return nullptr;
      if (i + 1 != entries_.size()) {
        StoreEntry used = std::move(e);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
        entries_.push_back(std::move(used));
      }
      return entries_.back().store;
    }
    return nullptr;
  }

  // Keeps |entry| (taking over its reference, the caller keeps another) in
  // place of an older one for the same paths.
  void Keep(StoreEntry entry) {
    if (X509_STORE_up_ref(entry.store) != 1) return;
    std::vector<X509_STORE*> to_free;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ForgetInherited();
      for (size_t i = 0; i < entries_.size();) {
        if (entries_[i].ca_file == entry.ca_file && entries_[i].ca_dir == entry.ca_dir) {
          to_free.push_back(entries_[i].store);
          entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
      entries_.push_back(std::move(entry));
      if (entries_.size() > kMaxStores) {
        to_free.push_back(entries_.front().store);
        entries_.erase(entries_.begin());
      }
    }
    // Connections made with a store hold references of their own.
    for (X509_STORE* store : to_free) X509_STORE_free(store);
  }

  // In a forked child, lets go of the parent's stores without touching
  // them. Called with mu_ held.
  void ForgetInherited() {
    const uint64_t now = ForkGeneration();
    if (fork_generation_ == now) return;
    // Left unfreed: freeing would touch a store that a thread of the parent
    // may have been using.
    entries_.clear();
    fork_generation_ = now;
  }

  std::mutex mu_;
  std::vector<StoreEntry> entries_;
  uint64_t fork_generation_ = ForkGeneration();
};

// The index under which an SSL_CTX keeps the first verification error of
// its last handshake (the error number itself, not a pointer).
int FailureIndex() {
  static const int index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

bool IsIpLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// OpenSSL decides; this only notes why it said no, for the trace line.
int NoteFailure(int ok, X509_STORE_CTX* store) {
  if (ok != 0 || FailureIndex() < 0) return ok;
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  SSL_CTX* ctx = ssl == nullptr ? nullptr : SSL_get_SSL_CTX(ssl);
  if (ctx != nullptr && SSL_CTX_get_ex_data(ctx, FailureIndex()) == nullptr) {
    const intptr_t error = X509_STORE_CTX_get_error(store);
    SSL_CTX_set_ex_data(ctx, FailureIndex(), reinterpret_cast<void*>(error));
  }
  return ok;
}

}  // namespace

bool RequireVerifiedServer(SSL_CTX* ctx, const std::string& host,
                           const std::string& ca_file, const std::string& ca_dir) {
  if (ctx == nullptr) return false;
  X509_STORE* store = StoreCache::Shared().Get(ca_file, ca_dir);
  if (store == nullptr) return false;
  SSL_CTX_set_cert_store(ctx, store);  // takes over the reference
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  if (IsIpLiteral(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return false;
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) return false;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &NoteFailure);
  return true;
}

const char* VerifyFailure(SSL_CTX* ctx) {
  if (ctx == nullptr || FailureIndex() < 0) return nullptr;
  const auto error =
      static_cast<long>(reinterpret_cast<intptr_t>(SSL_CTX_get_ex_data(ctx, FailureIndex())));
  return error == X509_V_OK ? nullptr : X509_verify_cert_error_string(error);
}

void ClearVerifyFailure(SSL_CTX* ctx) {
  if (ctx != nullptr && FailureIndex() >= 0) SSL_CTX_set_ex_data(ctx, FailureIndex(), nullptr);
}

}  // namespace Zentro
}  // namespace Velmora
