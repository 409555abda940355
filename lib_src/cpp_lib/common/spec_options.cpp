// Validation and publication of the process-wide options, and the
// accessors of SpecOptions, all generated from spec_options.inc.
#include "common/spec_options.h"

#include <dirent.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <new>

#include "common/proxy_url.h"
#include "common/spec_log.h"

namespace Velmora {
namespace Zentro {

// What a SpecOptions object holds: the values, and which setters were called
// on it (one bit per option, in the table's order), which SpecUpdateOptions
// takes from it and nothing else.
struct SpecOptions::Rep {
  OptionValues values;
  uint64_t changed = 0;
};

namespace {

enum OptionIndex : unsigned {
#define ZT_OPTION(kind, name, ...) kIndex_##name,
#define ZT_OPTION_FUNCTION(name, ...) kIndex_##name,
#include "common/spec_options.inc"
#undef ZT_OPTION
#undef ZT_OPTION_FUNCTION
  kOptionCount
};
static_assert(kOptionCount <= 64, "the set of changed options is one 64-bit word");

constexpr uint64_t Bit(OptionIndex index) { return uint64_t{1} << index; }
constexpr uint64_t kEveryOption =
    kOptionCount == 64 ? ~uint64_t{0} : (uint64_t{1} << kOptionCount) - 1;

struct OptionsStore {
  std::mutex writer;  // one change at a time
  OptionsSnapshot current = std::make_shared<const OptionValues>();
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

// |*to| with the options of |from| whose bit is in |which|.
void Merge(const OptionValues& from, uint64_t which, OptionValues* to) {
#define ZT_OPTION(kind, name, ...) \
  if ((which & Bit(kIndex_##name)) != 0) to->name = from.name;
#define ZT_OPTION_FUNCTION(name, ...)           \
  if ((which & Bit(kIndex_##name)) != 0) {      \
    to->name = from.name;                       \
    to->name##_context = from.name##_context;   \
  }
#include "common/spec_options.inc"
#undef ZT_OPTION
#undef ZT_OPTION_FUNCTION
}

// A text option may be a URL with a password in it (the replay store's).
void AppendValue(std::string* out, const std::string& text) { *out += MaskUrlPassword(text); }
void AppendValue(std::string* out, bool on) { *out += on ? '1' : '0'; }
void AppendValue(std::string* out, uint32_t number) { *out += std::to_string(number); }
void AppendValue(std::string* out, LogLevel level) { *out += LogLevelName(level); }

// The value as the "options set" line shows it: as it is, but for the
// proxy's credentials.
template <unsigned Index, typename T>
T Logged(const T& value) {
  return value;
}
template <>
std::string Logged<kIndex_proxy, std::string>(const std::string& value) {
  return RedactedProxyUrl(value);
}

// The layers told of every change (ListenToOptionChanges).
std::array<std::atomic<OptionsChangeListener>, 4>& Listeners() {
  static std::array<std::atomic<OptionsChangeListener>, 4> listeners{};
  return listeners;
}

// The checks of the layers above (CheckOptionsWith).
std::array<std::atomic<OptionsValidator>, 4>& Validators() {
  static std::array<std::atomic<OptionsValidator>, 4> validators{};
  return validators;
}

}  // namespace

// The library's own view of a SpecOptions object.
class OptionsAccess {
 public:
  static const SpecOptions::Rep& Of(const SpecOptions& options) { return *options.rep_; }
  static SpecOptions::Rep& Of(SpecOptions& options) { return *options.rep_; }

  // Puts the options of |given| whose bit is in |which| in force, over the
  // ones in force, in one step under the writer lock; or refuses the result
  // and changes nothing.
  static int32_t Apply(const SpecOptions& given, uint64_t which);
};

OptionsSnapshot CurrentOptions() {
  return std::atomic_load_explicit(&Store().current, std::memory_order_acquire);
}

void ListenToOptionChanges(OptionsChangeListener listener) {
  for (auto& slot : Listeners()) {
    OptionsChangeListener empty = nullptr;
    if (slot.compare_exchange_strong(empty, listener)) return;
  }
  std::abort();  // more layers than slots: a build mistake, caught by any test
}

void CheckOptionsWith(OptionsValidator validator) {
  for (auto& slot : Validators()) {
    OptionsValidator empty = nullptr;
    if (slot.compare_exchange_strong(empty, validator)) return;
  }
  std::abort();  // more layers than slots: a build mistake, caught by any test
}

std::string MaskUrlPassword(const std::string& text) {
  const size_t scheme_end = text.find("://");
  if (scheme_end == std::string::npos) return text;
  const size_t start = scheme_end + 3;
  const size_t authority_end = std::min(text.find_first_of("/?#", start), text.size());
  const size_t at = text.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
  if (at == std::string::npos || at < start) return text;
  const size_t colon = text.find(':', start);
  if (colon == std::string::npos || colon > at) return text;
  return text.substr(0, colon + 1) + "***" + text.substr(at);
}

int32_t ValidateOptions(const OptionValues& options, const char** reason) {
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
  } else if (ProxyUrl url; !options.proxy.empty() && !ParseProxyUrl(options.proxy, &url)) {
    // No part of the URL goes into the reason: it may hold a password.
    why = "proxy is not http://[USER:PASSWORD@]HOST:PORT";
  }
  for (const auto& slot : Validators()) {
    if (why != nullptr) break;
    const OptionsValidator validator = slot.load(std::memory_order_acquire);
    if (validator != nullptr) why = validator(options);
  }
  if (reason != nullptr) *reason = why;
  return why == nullptr ? 0 : kSpecErrInvalidOptions;
}

std::string OptionsLogText(const OptionValues& options) {
  std::string text;
#define ZT_OPTION(kind, name, c_name, java_name, log_key, default_value, doc) \
  text += text.empty() ? #log_key "=" : "," #log_key "=";                    \
  AppendValue(&text, Logged<kIndex_##name>(options.name));
#define ZT_OPTION_FUNCTION(name, type, c_name, c_param, log_key, doc) \
  text += text.empty() ? #log_key "=" : "," #log_key "=";              \
  AppendValue(&text, options.name != nullptr);
#include "common/spec_options.inc"
#undef ZT_OPTION
#undef ZT_OPTION_FUNCTION
  return text;
}

int32_t OptionsAccess::Apply(const SpecOptions& given, uint64_t which) {
  // A sink that sets options would wait for itself to finish its line.
  if (InsideLogSink()) return kSpecErrInvalidOptions;
  const char* reason = nullptr;
  OptionsSnapshot before;
  std::shared_ptr<OptionValues> record;
  {
    OptionsStore& store = Store();
    std::lock_guard<std::mutex> lock(store.writer);
    before = store.current;
    // The merge and its check run under the lock, so that two updates of
    // different options both land, and neither puts back what the other
    // replaced (a log sink whose context is gone, say).
    record = std::make_shared<OptionValues>(*before);
    Merge(Of(given).values, which, record.get());
    if (ValidateOptions(*record, &reason) == 0) {
      std::atomic_store_explicit(&store.current, OptionsSnapshot(record),
                                 std::memory_order_release);
      SetLogRouting(record->log_min_level, record->log_sink,
                    record->log_sink_context);
    } else {
      record.reset();
    }
  }
  if (record == nullptr) {
    ZT_LOG(LOG_ERR, "options refused: %s", reason);
    return kSpecErrInvalidOptions;
  }
  for (const auto& slot : Listeners()) {
    const OptionsChangeListener listener = slot.load(std::memory_order_acquire);
    if (listener != nullptr) listener(*before, *record);
  }
  ZT_LOG(LOG_INFO, "options set: %s", OptionsLogText(*record).c_str());
  return 0;
}

int32_t SpecSetOptions(const SpecOptions& options) {
  return OptionsAccess::Apply(options, kEveryOption);
}

int32_t SpecUpdateOptions(const SpecOptions& options) {
  return OptionsAccess::Apply(options, OptionsAccess::Of(options).changed);
}

SpecOptions SpecGetOptions() {
  SpecOptions copy;
  OptionsAccess::Of(copy).values = *CurrentOptions();
  return copy;
}

// ---- SpecOptions --------------------------------------------------------------

SpecOptions::SpecOptions() : rep_(new Rep()) {}

SpecOptions::SpecOptions(const SpecOptions& other) : rep_(new Rep(*other.rep_)) {}

SpecOptions& SpecOptions::operator=(const SpecOptions& other) {
  if (this != &other) {
    // Copied first, so a copy that runs out of memory leaves this unchanged.
    Rep* copy = new Rep(*other.rep_);
    delete rep_;
    rep_ = copy;
  }
  return *this;
}

SpecOptions::~SpecOptions() { delete rep_; }

#define ZT_OPTION(kind, name, ...)                                            \
  SpecOptions& SpecOptions::set_##name(ZT_OPTION_ARG_##kind value) {          \
    rep_->values.name = value;                                               \
    rep_->changed |= Bit(kIndex_##name);                                     \
    return *this;                                                            \
  }                                                                          \
  ZT_OPTION_ARG_##kind SpecOptions::name() const { return rep_->values.name; }
#define ZT_OPTION_FUNCTION(name, type, ...)                                   \
  SpecOptions& SpecOptions::set_##name(type function, void* context) {        \
    rep_->values.name = function;                                            \
    rep_->values.name##_context = context;                                   \
    rep_->changed |= Bit(kIndex_##name);                                     \
    return *this;                                                            \
  }                                                                          \
  type SpecOptions::name() const { return rep_->values.name; }               \
  void* SpecOptions::name##_context() const { return rep_->values.name##_context; }
#include "common/spec_options.inc"
#undef ZT_OPTION
#undef ZT_OPTION_FUNCTION

}  // namespace Zentro
}  // namespace Velmora
