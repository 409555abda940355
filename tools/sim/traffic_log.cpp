// The bounded traffic log and the JSON form of its entries.
#include "traffic_log.h"

#include <errno.h>
#include <fcntl.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace zentro_sim {

// Copies |text| with each byte that does not begin a well-formed UTF-8 sequence replaced by
// U+FFFD, one replacement per bad byte, then carries on at the very next byte. For example,
// "a\xC3(" becomes "a", U+FFFD, "(" because 0x28 is not a continuation byte. Lead bytes 0xC0, 0xC1
// and 0xF5 to 0xFF keep len at 0, so they are always replaced.
std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    size_t len = 0;
    // The second-byte range narrows for four lead bytes: 0xE0 and 0xF0 refuse overlong forms, 0xED
    // refuses the surrogates, and 0xF4 refuses code points above U+10FFFF. Every later byte only
    // has to be 0x80 to 0xBF.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // A sequence that would run past the end counts as bad. Only its lead byte is replaced, and
    // the bytes after it are examined again on their own.
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char b = s[i + k];
      ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    }
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

namespace {

// Cuts |*text| to |limit| bytes, releasing the rest of its buffer (which
// resize alone would keep); true when it did.
bool Cut(std::string* text, size_t limit = kMaxTextBytes) {
  // The limit is in bytes, so the cut can split a multi-byte character. Json::Str runs ValidUtf8
  // on output, so a torn tail shows there as U+FFFD.
  if (text->size() <= limit) return false;
  *text = text->substr(0, limit);
  return true;
}

// Cuts every name and every value, and reports whether any of them was cut.
bool CutHeaders(HeaderList* headers) {
  bool cut = false;
  for (auto& h : *headers) {
    // Cut comes before || so that it still runs after an earlier header has already set |cut|.
    cut = Cut(&h.first) || cut;
    cut = Cut(&h.second) || cut;
  }
  return cut;
}

// Wall-clock milliseconds since the epoch: the entry's time_ms, which IsoTime renders.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "2026-01-31T12:34:56.789Z"
std::string IsoTime(int64_t ms) {
  // The seconds part goes to gmtime_r and the remainder becomes the fraction; for instance ms =
  // 1500 gives second 1 and ".500".
  const time_t sec = static_cast<time_t>(ms / 1000);
  struct tm tm_utc;
  gmtime_r(&sec, &tm_utc);
  char buf[96];  // room for any int the compiler can imagine in each field
  std::snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm_utc.tm_year + 1900,
                tm_utc.tm_mon + 1, tm_utc.tm_mday, tm_utc.tm_hour, tm_utc.tm_min, tm_utc.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

std::string UrlPath(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

// These names are what CallbackCommand passes to --fault. A value outside the listed cases gives
// "?".
const char* CallbackFaultName(CallbackFault f) {
  switch (f) {
    case CallbackFault::kNone: return "none";
    case CallbackFault::kWrongVersion: return "wrong-version";
    case CallbackFault::kBadSignature: return "bad-signature";
    case CallbackFault::kGarbageBody: return "garbage-body";
    case CallbackFault::kNonObjectJson: return "non-object-json";
    case CallbackFault::kRecasedTimestamp: return "recased-timestamp";
  }
  return "?";
}

// Wraps |s| in single quotes, and each quote inside closes the quoting, adds an escaped quote and
// reopens it. For example, it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A rapidjson writer over a string buffer whose string values all pass through ValidUtf8. Keys are
// written as given, since every caller passes a literal.
class Json {
 public:
  // w_ is bound to sb_, which works because sb_ is declared first and so is constructed first.
  Json() : w_(sb_) {}
  void Key(const char* k) { w_.Key(k); }
  void Str(const std::string& v) {
    const std::string clean = ValidUtf8(v);
    w_.String(clean.data(), static_cast<rapidjson::SizeType>(clean.size()));
  }
  void Str(const char* k, const std::string& v) { Key(k); Str(v); }
  void Bool(const char* k, bool v) { Key(k); w_.Bool(v); }
  void Int(const char* k, int64_t v) { Key(k); w_.Int64(v); }
  void Uint(const char* k, uint64_t v) { Key(k); w_.Uint64(v); }
  // Written as an array of [name, value] pairs, so order and repeated names survive.
  void Headers(const char* k, const HeaderList& headers) {
    Key(k);
    w_.StartArray();
    for (const auto& h : headers) {
      w_.StartArray();
      Str(h.first);
      Str(h.second);
      w_.EndArray();
    }
    w_.EndArray();
  }
  void Strings(const char* k, const std::vector<std::string>& v) {
    Key(k);
    w_.StartArray();
    for (const auto& s : v) Str(s);
    w_.EndArray();
  }
  // The raw writer, for nested objects and nulls that the helpers do not cover.
  rapidjson::Writer<rapidjson::StringBuffer>& w() { return w_; }
  std::string Text() const { return std::string(sb_.GetString(), sb_.GetSize()); }

 private:
  rapidjson::StringBuffer sb_;
  rapidjson::Writer<rapidjson::StringBuffer> w_;
};

// What the gateway saw of the call's connection and time. The bytes out and
// the time of writing come once the answer is written, after the entry was
// logged: until then they are null.
void WritePhases(const ServedPhases& p, Json* j) {
  // The acquire load of |done| pairs with the release store in AnswerWritten, so bytes_out and
  // write_us are read only once they are complete.
  j->Key("phases");
  j->w().StartObject();
  j->Uint("connection", p.connection);
  j->Uint("request_on_connection", p.request_on_connection);
  j->Bool("reused", p.reused());
  j->Int("accepted_ms", p.accepted_ms);
  j->Int("queued_us", p.queued_us);
  j->Int("tls_us", p.tls_us);
  j->Int("wait_us", p.wait_us);
  j->Int("read_us", p.read_us);
  j->Int("handle_us", p.handle_us);
  j->Uint("bytes_in", p.bytes_in);
  const bool written = p.written && p.written->done.load(std::memory_order_acquire);
  j->Key("bytes_out");
  if (written) j->w().Uint64(p.written->bytes_out.load()); else j->w().Null();
  j->Key("write_us");
  if (written) j->w().Int64(p.written->write_us.load()); else j->w().Null();
  j->w().EndObject();
}

// The members every view of an entry has.
void WriteSummary(const TrafficEntry& e, Json* j) {
  // Writes members only; the caller opens and closes the object around them.
  j->Uint("id", e.id);
  j->Str("kind", e.kind == TrafficEntry::Kind::kRequest ? "request" : "callback");
  j->Int("time_ms", e.time_ms);
  j->Str("time", IsoTime(e.time_ms));
  j->Bool("ok", e.Ok());
  j->Bool("truncated", e.truncated);
  j->Strings("api", e.ApiNames());
  if (e.kind == TrafficEntry::Kind::kRequest) {
    const RecordedRequest& r = e.request;
    j->Str("method", r.method);
    j->Str("path", r.api_path);
    j->Str("target", r.target);
    j->Str("req_id", FindHeader(r.headers, "zt-req-id"));
    j->Bool("debug_route", r.debug_route);
    j->Int("status", r.status);
    // For instance, a rejected request becomes "rejected: " followed by its reason.
    j->Str("verdict", r.Accepted() ? "accepted" : "rejected: " + r.reason);
    j->Str("fault", FaultName(r.fault));
    j->Key("checks");
    j->w().StartObject();
    j->Bool("path", r.path_ok);
    j->Bool("content_type", r.content_type_ok);
    j->Bool("version", r.version_ok);
    j->Bool("signature", r.signature_ok);
    j->Bool("body", r.body_ok);
    j->Bool("envelope", r.envelope_ok);
    j->Bool("program_id", r.program_id_ok);
    j->Bool("envelope_compact", r.envelope_compact);
    j->w().EndObject();
    WritePhases(r.served, j);
  } else {
    const SentCallback& c = e.callback;
    j->Str("method", c.options.method);
    j->Str("path", UrlPath(c.url));
    j->Str("url", c.url);
    j->Str("req_id", c.options.req_id);
    j->Uint("replay_of", c.replay_of);
    j->Bool("exact_replay", c.exact_replay);
    j->Int("ts_offset", c.options.timestamp_offset_s);
    j->Str("expect_status", c.options.expect_status);
    j->Int("status", c.reply.http_status);
    j->Str("zt_status", c.reply.zt_status);
    // With fan-out, the verdict comes from the outcome: "failed" becomes "failed: <problem>", and
    // any other outcome becomes, say, "<outcome> by replica 2".
    if (c.fan_out != 0) {
      // Either copy of a callback may come first, so "expected" means
      // answered at all; the replica's own verdict is what matters.
      j->Str("verdict", c.outcome == "failed" ? "failed: " + c.reply.problem
                                              : c.outcome + " by replica " +
                                                    std::to_string(c.replica));
      j->Uint("fan_out", c.fan_out);
      j->Uint("replica", c.replica);
      j->Str("outcome", c.outcome);
      j->Uint("latency_us", c.latency_us);
    } else {
      j->Str("verdict",
             c.reply.as_expected ? "as expected" : "not as expected: " + c.reply.problem);
    }
    j->Str("fault", CallbackFaultName(c.options.fault));
    j->Key("checks");
    j->w().StartObject();
    j->Bool("responded", c.reply.responded);
    // The version, signature and body checks are written only when the reply's zt_status is "0".
    if (c.reply.zt_status == "0") {
      j->Bool("version", c.reply.version_ok);
      j->Bool("signature", c.reply.signature_ok);
      j->Bool("body", c.reply.body_ok);
    }
    j->w().EndObject();
  }
}

}  // namespace

// Requests count as ok when accepted, and callbacks when their reply was as expected;
// TrafficFilter's verdict "ok"/"failed" tests this.
bool TrafficEntry::Ok() const {
  return kind == Kind::kRequest ? request.Accepted() : callback.reply.as_expected;
}

// Every route whose path equals the request's api_path, so a shared path yields several names.
// Callbacks and unknown paths yield none.
std::vector<std::string> TrafficEntry::ApiNames() const {
  std::vector<std::string> names;
  if (kind != Kind::kRequest) return names;
  for (const Route& r : Routes()) {
    if (request.api_path == r.path) names.emplace_back(r.api_name);
  }
  return names;
}

// An empty kind, verdict or api matches anything. Entries at or below after_id never match.
bool TrafficFilter::Matches(const TrafficEntry& e) const {
  if (e.id <= after_id) return false;
  if (!kind.empty() &&
      kind != (e.kind == TrafficEntry::Kind::kRequest ? "request" : "callback")) {
    return false;
  }
  if (!verdict.empty() && verdict != (e.Ok() ? "ok" : "failed")) return false;
  if (!api.empty()) {
    bool found = false;
    for (const auto& name : e.ApiNames()) found = found || name == api;
    if (!found) return false;
  }
  return true;
}

// A capacity of 0 becomes 1, so the newest entry is always kept.
TrafficLog::TrafficLog(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

TrafficLog::~TrafficLog() {
  if (record_ != nullptr) std::fclose(record_);
}

// Creates the file exclusively if it can, and otherwise opens the existing one. O_NOFOLLOW makes a
// symbolic link as the last component fail with ELOOP, and O_NONBLOCK keeps a FIFO from hanging
// the open.
bool TrafficLog::OpenRecordFile(const std::string& path, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  // Decrypted traffic goes here. A symbolic link (someone else's, planted
  // in /tmp) is not followed; a FIFO must not block the open; and a file
  // that was already there is appended to only when nobody else can read
  // it or could have made it.
  const int flags_open = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = ::open(path.c_str(), flags_open | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) {
    fchmod(fd, 0600);  // whatever the umask took away, the owner writes it
  } else if (errno == EEXIST) {
    // Without O_CREAT|O_EXCL this opens the file that won the race or was already there; the
    // checks below decide whether it is kept.
    fd = ::open(path.c_str(), flags_open);
  }
  if (fd < 0) {
    const int e = errno;
    // ENXIO: a FIFO without a reader, or a device.
    *error = e == ELOOP   ? "it is a symbolic link"
             : e == ENXIO ? "it is not a regular file"
                          : std::strerror(e);
    return false;
  }
  // The checks run on the open descriptor rather than the path, so they describe the very file
  // that will be written.
  struct stat st;
  std::string refusal;
  if (fstat(fd, &st) != 0) {
    refusal = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    refusal = "it is not a regular file";
  } else if (st.st_uid != geteuid()) {
    refusal = "it belongs to another user";
  } else if ((st.st_mode & 07777) != 0600) {
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
    refusal = std::string("its mode is ") + mode + ", not 0600";
  } else if (st.st_nlink != 1) {
    refusal = "it has other hard links";
  }
  // Once the file passes, O_NONBLOCK is cleared so that later writes block normally.
  const int flags = refusal.empty() ? fcntl(fd, F_GETFL) : -1;
  if (refusal.empty() && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
    refusal = std::strerror(errno);
  }
  // On success the FILE owns fd. On any failure fd is closed here, with the refusal taking
  // precedence over errno.
  std::FILE* f = refusal.empty() ? ::fdopen(fd, "a") : nullptr;
  if (f == nullptr) {
    *error = refusal.empty() ? std::strerror(errno) : refusal;
    ::close(fd);
    return false;
  }
  // file_mu_ guards only the record file, and a file opened earlier is closed and replaced.
  std::lock_guard<std::mutex> lock(file_mu_);
  if (record_ != nullptr) std::fclose(record_);
  record_ = f;
  return true;
}

// Stamps the time, hides the token, cuts the fields and then stores the entry under mu_. The
// record line is written later under file_mu_ alone, so two Adds at once may write their lines in
// either id order.
uint64_t TrafficLog::Add(TrafficEntry entry) {
  entry.time_ms = NowMs();
  bool cut = false;
  if (entry.kind == TrafficEntry::Kind::kRequest) {
    RecordedRequest& r = entry.request;
    // The debug-transfer path carries the access token, a credential: show
    // only its length, on the page and in the record file alike.
    const std::string prefix = kDebugTransPrefix;
    // The target shrinks to the prefix plus its hidden length; a prefix followed by 40 characters
    // becomes prefix + "(hidden, 40 characters)".
    if (r.debug_route && r.target.compare(0, prefix.size(), prefix) == 0) {
      r.target = prefix + "(hidden, " + std::to_string(r.target.size() - prefix.size()) +
                 " characters)";
    }
    cut = Cut(&r.target) || cut;
    cut = Cut(&r.host) || cut;
    cut = CutHeaders(&r.headers) || cut;
    // A body that decrypted gets the larger kMaxDecryptedBodyBytes limit.
    cut = Cut(&r.body, r.body_ok ? kMaxDecryptedBodyBytes : kMaxTextBytes) || cut;
    cut = Cut(&r.api_path) || cut;
    cut = Cut(&r.envelope_text) || cut;
    cut = Cut(&r.response_text) || cut;
    r.envelope = Envelope();  // never shown: the envelope text holds it
  } else {
    SentCallback& c = entry.callback;
    cut = Cut(&c.fields_json) || cut;
    cut = CutHeaders(&c.request.headers) || cut;
    cut = Cut(&c.request.body) || cut;
    cut = CutHeaders(&c.reply.headers) || cut;
    cut = Cut(&c.reply.body) || cut;
    cut = Cut(&c.reply.plain) || cut;
  }
  entry.truncated = cut;

  std::shared_ptr<TrafficEntry> stored;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Ids start at 1 and rise by one per entry, which Get relies on.
    entry.id = ++last_id_;
    stored = std::make_shared<TrafficEntry>(std::move(entry));
    entries_.push_back(stored);
    while (entries_.size() > capacity_) entries_.pop_front();
  }
  std::lock_guard<std::mutex> lock(file_mu_);
  if (record_ != nullptr) {
    // One detail object per line, flushed so the file is current even if the process dies.
    const std::string line = EntryDetailJson(*stored) + "\n";
    std::fwrite(line.data(), 1, line.size(), record_);
    std::fflush(record_);
  }
  return stored->id;
}

uint64_t TrafficLog::AddRequest(RecordedRequest request) {
  TrafficEntry e;
  e.kind = TrafficEntry::Kind::kRequest;
  e.request = std::move(request);
  return Add(std::move(e));
}

uint64_t TrafficLog::AddCallback(SentCallback callback) {
  TrafficEntry e;
  e.kind = TrafficEntry::Kind::kCallback;
  e.callback = std::move(callback);
  return Add(std::move(e));
}

// Returns newest first, stopping at after_id or after |limit| matches (0 means no limit).
// |*last_id| is the newest id assigned, even when the filter hid it.
std::vector<std::shared_ptr<const TrafficEntry>> TrafficLog::List(const TrafficFilter& filter,
                                                                  uint64_t* last_id) const {
  std::vector<std::shared_ptr<const TrafficEntry>> out;
  std::lock_guard<std::mutex> lock(mu_);
  if (last_id != nullptr) *last_id = last_id_;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    // Because ids fall towards the front, no older entry can pass after_id either.
    if ((*it)->id <= filter.after_id) break;  // ids grow towards the back
    if (!filter.Matches(**it)) continue;
    out.push_back(*it);
    if (filter.limit != 0 && out.size() >= filter.limit) break;
  }
  return out;
}

// Null for ids already evicted or not yet assigned. With a front id of 101, id 105 is at index 4.
std::shared_ptr<const TrafficEntry> TrafficLog::Get(uint64_t id) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (entries_.empty() || id < entries_.front()->id || id > entries_.back()->id) return nullptr;
  // Ids are consecutive inside the deque.
  return entries_[static_cast<size_t>(id - entries_.front()->id)];
}

// The members that every view shares, in a single object.
std::string EntrySummaryJson(const TrafficEntry& e) {
  Json j;
  j.w().StartObject();
  WriteSummary(e, &j);
  j.w().EndObject();
  return j.Text();
}

// The summary plus the full recorded text of the request or callback, which is also what the
// record file holds.
std::string EntryDetailJson(const TrafficEntry& e) {
  Json j;
  j.w().StartObject();
  WriteSummary(e, &j);
  if (e.kind == TrafficEntry::Kind::kRequest) {
    const RecordedRequest& r = e.request;
    j.Str("host", r.host);
    j.Headers("headers", r.headers);
    j.Str("body", r.body);
    j.Str("reason", r.reason);
    j.Str("envelope_text", r.envelope_text);
    j.Str("response_text", r.response_text);
  } else {
    const SentCallback& c = e.callback;
    j.Str("fields", c.fields_json);
    j.Headers("request_headers", c.request.headers);
    j.Str("request_body", c.request.body);
    j.Bool("responded", c.reply.responded);
    j.Headers("reply_headers", c.reply.headers);
    j.Str("reply_body", c.reply.body);
    j.Str("reply_plain", c.reply.plain);
    j.Str("expected_version", c.reply.expected_version);
    j.Str("problem", c.reply.problem);
    j.Str("command", CallbackCommand(c));
  }
  j.w().EndObject();
  return j.Text();
}

// A shell command that repeats the callback. The secret appears only as "$ZENTRO_SIM_SECRET" in
// double quotes, for the shell to expand. POST and a zero offset are left out, and an exact replay
// gets --replay instead of --expect-status.
std::string CallbackCommand(const SentCallback& c) {
  std::string cmd = "zentro-sim callback --url " + ShellQuote(c.url) +
                    " --secret \"$ZENTRO_SIM_SECRET\" --fields " + ShellQuote(c.fields_json);
  if (!c.options.req_id.empty()) cmd += " --req-id " + ShellQuote(c.options.req_id);
  if (c.options.method != "POST") cmd += " --method " + ShellQuote(c.options.method);
  if (c.options.fault != CallbackFault::kNone) {
    cmd += std::string(" --fault ") + CallbackFaultName(c.options.fault);
  }
  if (c.options.timestamp_offset_s != 0) {
    cmd += " --ts-offset " + std::to_string(c.options.timestamp_offset_s);
  }
  if (!c.options.expect_status.empty() && !c.exact_replay) {
    cmd += " --expect-status " + ShellQuote(c.options.expect_status);
  }
  if (c.exact_replay) cmd += " --replay";
  return cmd;
}

}  // namespace zentro_sim
