// The simulator's traffic log: what the gateway received and what the
// callback sender sent, kept for the inspector page and its JSON API.
//
// Memory is bounded: the log keeps the last |capacity| entries and cuts every
// text it keeps (bodies, decrypted texts, header values) to kMaxTextBytes;
// the raw body of a request that decrypted, whose content the envelope text
// shows, to kMaxDecryptedBodyBytes.
// Nothing goes to disk unless a record file is opened; it then receives every
// entry as one JSON line, in the same form as the detail view of the API.
#ifndef ZENTRO_TOOLS_SIM_TRAFFIC_LOG_H_
#define ZENTRO_TOOLS_SIM_TRAFFIC_LOG_H_

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform_sim.h"

namespace zentro_sim {

// A callback the simulator sent, with the reply it got.
struct SentCallback {
  std::string url;
  std::string fields_json;   // the plain text that was encrypted
  CallbackOptions options;
  CallbackRequest request;   // exactly what went out
  CallbackReply reply;
  uint64_t replay_of = 0;    // id of the entry this one repeats, 0 if none
  bool exact_replay = false; // the very request of |replay_of|, byte for byte
  // A delivery of a fan-out to several replicas: its number (1, 2, ...; 0 for
  // a callback sent on its own), the replica (1-based index of its URL among
  // the targets), what the replica's reply said ("accepted", "refused" or
  // "failed") and the time to the whole reply.
  uint64_t fan_out = 0;
  size_t replica = 0;
  std::string outcome;
  uint32_t latency_us = 0;
};

struct TrafficEntry {
  enum class Kind { kRequest, kCallback };
  uint64_t id = 0;        // 1, 2, ... in the order of arrival
  int64_t time_ms = 0;    // milliseconds since the epoch
  Kind kind = Kind::kRequest;
  RecordedRequest request;    // for kRequest
  SentCallback callback;      // for kCallback
  bool truncated = false;     // some text was cut to kMaxTextBytes

  // A request the gateway accepted, or a callback answered as expected.
  bool Ok() const;
  // The API names of the request's server path (several names may share a
  // path); empty for callbacks and unknown paths.
  std::vector<std::string> ApiNames() const;
};

// Which entries a listing wants. Empty fields match everything.
struct TrafficFilter {
  uint64_t after_id = 0;   // only entries with a greater id
  std::string kind;        // "request" or "callback"
  std::string api;         // one of the entry's API names
  std::string verdict;     // "ok" or "failed"
  size_t limit = 0;        // at most this many (newest first); 0 = all kept

  bool Matches(const TrafficEntry& e) const;
};

// Longest text kept of any one body, decrypted text or header value.
constexpr size_t kMaxTextBytes = 64 * 1024;
// Longest raw body kept of a gateway request whose body decrypted.
constexpr size_t kMaxDecryptedBodyBytes = 4 * 1024;

class TrafficLog {
 public:
  explicit TrafficLog(size_t capacity);
  ~TrafficLog();
  TrafficLog(const TrafficLog&) = delete;
  TrafficLog& operator=(const TrafficLog&) = delete;

  // Appends every later entry to |path| as one JSON line. The file holds
  // decrypted traffic: a new one is made readable by its owner only, and an
  // existing one is taken only when it is a regular file of this user with
  // mode 0600 and no other hard link; a symbolic link is never followed.
  // False, with the reason in |*error|, otherwise or when it cannot be
  // opened.
  bool OpenRecordFile(const std::string& path, std::string* error = nullptr);

  // Stores an entry (texts cut to kMaxTextBytes, id and time assigned) and
  // returns its id. Drops the oldest entry when full. Thread-safe.
  uint64_t Add(TrafficEntry entry);
  uint64_t AddRequest(RecordedRequest request);
  uint64_t AddCallback(SentCallback callback);

  // Kept entries matching |filter|, newest first. |*last_id| (if given)
  // receives the id of the newest entry at that moment, matching or not:
  // what a poller passes as after_id next time to see only later entries.
  std::vector<std::shared_ptr<const TrafficEntry>> List(const TrafficFilter& filter,
                                                        uint64_t* last_id = nullptr) const;
  // The kept entry with |id|, or null when it never existed or was dropped.
  std::shared_ptr<const TrafficEntry> Get(uint64_t id) const;
  size_t capacity() const { return capacity_; }

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::deque<std::shared_ptr<const TrafficEntry>> entries_;  // oldest first
  uint64_t last_id_ = 0;
  std::mutex file_mu_;  // taken after mu_ is released: writing is slow
  std::FILE* record_ = nullptr;
};

// |text| with every byte that does not belong to a well-formed UTF-8
// sequence (overlong forms, surrogates and values above U+10FFFF included)
// replaced by U+FFFD, so that the JSON we write is valid whatever arrived.
std::string ValidUtf8(const std::string& text);

// JSON of an entry. The summary holds what a list row shows (no bodies); the
// detail adds headers, bodies, decrypted texts and, for callbacks, the
// command line that sends the same callback again. Texts that are not valid
// UTF-8 have each bad byte replaced by U+FFFD.
std::string EntrySummaryJson(const TrafficEntry& e);
std::string EntryDetailJson(const TrafficEntry& e);

// "zentro-sim callback ..." for a sent callback, every argument quoted for a
// POSIX shell. The secret is not written out: the command reads it from the
// variable ZENTRO_SIM_SECRET. For a byte-for-byte replay it is the original's
// command with --replay, which sends a fresh callback and then that very
// request again.
std::string CallbackCommand(const SentCallback& callback);

}  // namespace zentro_sim

#endif  // ZENTRO_TOOLS_SIM_TRAFFIC_LOG_H_
