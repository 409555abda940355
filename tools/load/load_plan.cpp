#include "load_plan.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace zentro_load {

namespace {

std::string JsonText(const rapidjson::Value& v) {
  return std::string(v.GetString(), v.GetStringLength());
}

// The characters a payload is made of. Multi-byte ones are whole here, so
// a payload cut at a character boundary stays valid UTF-8.
const char* const kPieces[] = {"a", "b", "c", "d", "e", "f", "g", "h", " ", "0",
                               "1", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f",
                               "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "<", ">", "&"};

}  // namespace

const char kAcceptedReply[] = R"({"errcode":0,"errmsg":"ok","api_ret":0})";

std::vector<InvokeFault> InvokeFaults(int delay_ms, uint32_t answer_max_age_s) {
  constexpr int kPastSeconds = 3600;
  const bool too_old = answer_max_age_s != 0 && answer_max_age_s < kPastSeconds;
  const int32_t aged = too_old ? -10010 : 0;
  const int32_t untimed = answer_max_age_s != 0 ? -10010 : 0;
  // The clean APIs keep knowledge_base_list (the callback server calls it)
  // and the paths two API names share; each fault takes a path of its own.
  return {
      {"status-503", "status:503", "get_rule_list", -10003, false},
      {"wrong-version", "wrong-version", "create_rule", -10008, false},
      {"leading-zero-version", "leading-zero-version", "get_rule_detail", -10008, false},
      // Signed over the version line, which a recased header name drops
      // from the receiver's canonical text.
      {"upper-version-name", "upper-version-name", "update_rule", -10005, false},
      {"bad-signature", "bad-signature", "delete_rule", -10005, false},
      {"missing-signature", "missing-signature", "get_hit_msg_list", -10005, false},
      {"upper-signature", "upper-signature", "create_sentiment_task", -10005, false},
      {"garbage-body", "garbage-body", "get_sentiment_result", -10004, false},
      {"wrong-length-body", "wrong-length-body", "create_summary_task", -10004, false},
      {"empty-body", "empty-body", "get_summary_result", -10004, false},
      {"drop", "drop", "create_customer_tag_task", -10002, false},
      {"delay", "delay:" + std::to_string(delay_ms), "get_customer_tag_result", 0, true},
      // A genuinely signed earlier answer (the first one of its path, played
      // back ever after): nothing in the protocol ties an answer to its
      // request, so only its age tells. With an answer window it passes
      // until the recording is older than the window (the timestamp has
      // whole seconds: allow two more), then it is refused.
      {"replay", "replay", "create_spam_task", 0, false, true, answer_max_age_s != 0 ? -10010 : 0,
       static_cast<int>(answer_max_age_s) - 2},
      {"ts-past", "ts-offset:-" + std::to_string(kPastSeconds), "get_spam_result", aged, aged == 0},
      {"no-timestamp", "no-timestamp", "create_chatdata_export_job", untimed, untimed == 0},
      // A fresh unsigned "Zt-Timestamp" ahead of an hour-old signed one: a
      // signed name twice is refused whatever the age check, because the
      // receiver cannot tell which of them the signature stands for.
      {"recased-timestamp", "recased-timestamp", "get_chatdata_export_job_status", -10005, false},
      {"unknown-api", "", "no_such_api", -10006, false},
  };
}

std::vector<std::string> UncoveredSimFaults(const std::vector<InvokeFault>& faults) {
  std::set<std::string> driven;
  for (const InvokeFault& f : faults) driven.insert(f.sim_fault.substr(0, f.sim_fault.find(':')));
  std::vector<std::string> missing;
  // The enumeration is read off the simulator itself, so a fault added there
  // and not here is reported instead of silently left out of the load.
  for (int k = 0; k < 256; ++k) {
    const auto kind = static_cast<zentro_sim::FaultKind>(k);
    const char* name = zentro_sim::FaultName(kind);
    if (std::strcmp(name, "?") == 0) break;
    if (kind == zentro_sim::FaultKind::kNone) continue;
    if (driven.count(name) == 0) missing.push_back(name);
  }
  return missing;
}

std::vector<std::string> CleanApis(const std::vector<InvokeFault>& faults) {
  std::set<std::string> fault_paths;
  for (const InvokeFault& f : faults) fault_paths.insert(zentro_sim::PathOfApi(f.api));
  std::vector<std::string> clean;
  for (const zentro_sim::Route& r : zentro_sim::Routes()) {
    if (fault_paths.count(r.path) == 0) clean.push_back(r.api_name);
  }
  return clean;
}

std::vector<std::string> SimFaultArgs(const std::vector<InvokeFault>& faults) {
  std::vector<std::string> args;
  for (const InvokeFault& f : faults) {
    if (f.sim_fault.empty()) continue;
    args.push_back("--fault");
    args.push_back(f.api + "=" + f.sim_fault);
  }
  return args;
}

const std::vector<CallbackCase>& CallbackCases() {
  static const std::vector<CallbackCase> kCases = {
      {"clean", zentro_sim::CallbackFault::kNone},
      {"wrong-version", zentro_sim::CallbackFault::kWrongVersion},
      {"bad-signature", zentro_sim::CallbackFault::kBadSignature},
      {"garbage-body", zentro_sim::CallbackFault::kGarbageBody},
      {"non-object-json", zentro_sim::CallbackFault::kNonObjectJson},
      {"recased-timestamp", zentro_sim::CallbackFault::kRecasedTimestamp},
  };
  return kCases;
}

PlanSource::PlanSource(const LoadOptions& options, const std::vector<InvokeFault>& faults,
                       const std::vector<std::string>& clean_apis, int thread)
    : options_(options),
      faults_(faults),
      clean_apis_(clean_apis),
      rng_(options.seed * 1000003u + static_cast<uint64_t>(thread)) {}

size_t PlanSource::PayloadSize() {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const size_t small = options_.small_max;
  const size_t large = options_.payload_max;
  if (large > small && unit(rng_) < options_.large_share) {
    // Spread over the orders of magnitude, and now and then the largest.
    if (unit(rng_) < 0.1) return large;
    const double lo = static_cast<double>(small + 1);
    const double hi = static_cast<double>(large);
    const double x = lo * std::pow(hi / lo, unit(rng_));
    return std::min(large, std::max(small + 1, static_cast<size_t>(x)));
  }
  if (unit(rng_) < 0.05) return 0;
  return std::uniform_int_distribution<size_t>(0, small)(rng_);
}

CallPlan PlanSource::Next(bool largest) {
  CallPlan p;
  if (largest) {
    p.api = clean_apis_[0];
    p.payload = options_.payload_max;
    return p;
  }
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  p.callback = options_.callback_share > 0 && unit(rng_) < options_.callback_share;
  const bool faulted = options_.fault_share > 0 && unit(rng_) < options_.fault_share;
  p.payload = PayloadSize();
  if (p.callback) {
    if (faulted) {
      p.fault = std::uniform_int_distribution<int>(
          1, static_cast<int>(CallbackCases().size()) - 1)(rng_);
    }
    return p;
  }
  if (faulted) {
    p.fault = std::uniform_int_distribution<int>(0, static_cast<int>(faults_.size()) - 1)(rng_);
    p.api = faults_[p.fault].api;
  } else {
    p.api = clean_apis_[std::uniform_int_distribution<size_t>(0, clean_apis_.size() - 1)(rng_)];
  }
  return p;
}

std::string MakePayload(int thread, long call, size_t size, uint64_t salt) {
  std::string s = "{\"t\":" + std::to_string(thread) + ",\"i\":" + std::to_string(call) +
                  ",\"p\":\"";
  if (s.size() > size) {
    // Too small to name the call: plain letters.
    return std::string(size, 'x');
  }
  s.reserve(size);
  const size_t tail = 2;  // "}
  uint64_t x = salt * 6364136223846793005u + 1442695040888963407u;
  while (s.size() + tail < size) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    const char* piece = kPieces[(x >> 33) % (sizeof(kPieces) / sizeof(kPieces[0]))];
    const size_t len = std::strlen(piece);
    if (s.size() + tail + len > size) {
      s.append(size - tail - s.size(), 'x');
      break;
    }
    s.append(piece, len);
  }
  s += "\"}";
  return s;
}

bool IsEchoOf(const std::string& response, const Identity& id, const std::string& request,
              std::string* why) {
  rapidjson::Document doc;
  doc.Parse(response.data(), response.size());
  if (doc.HasParseError() || !doc.IsObject() || doc.MemberCount() != 5) {
    *why = "answer is not the five-member envelope";
    return false;
  }
  const auto str = [&](const char* name, const std::string& want) {
    const auto it = doc.FindMember(name);
    return it != doc.MemberEnd() && it->value.IsString() && JsonText(it->value) == want;
  };
  const auto agent = doc.FindMember("agentid");
  if (!str("corpid", id.corpid) || agent == doc.MemberEnd() || !agent->value.IsUint() ||
      agent->value.GetUint() != id.agentid || !str("ability_id", id.ability_id) ||
      !str("job_info", id.job_info)) {
    *why = "answer carries another handle's identity";
    return false;
  }
  if (!str("data", request)) {
    *why = "answer carries another request's data";
    return false;
  }
  return true;
}

bool IsSomeEcho(const std::string& response) {
  rapidjson::Document doc;
  doc.Parse(response.data(), response.size());
  return !doc.HasParseError() && doc.IsObject() && doc.MemberCount() == 5 &&
         doc.HasMember("data") && doc["data"].IsString();
}

std::string CallbackFields(const Identity& id, const std::string& data) {
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.StartObject();
  w.Key("corpid");
  w.String(id.corpid.data(), static_cast<rapidjson::SizeType>(id.corpid.size()));
  w.Key("agentid");
  w.Uint(id.agentid);
  w.Key("call_type");
  w.Uint(1);
  w.Key("is_async");
  w.Bool(false);
  w.Key("data");
  w.String(data.data(), static_cast<rapidjson::SizeType>(data.size()));
  w.Key("job_info");
  w.String(id.job_info.data(), static_cast<rapidjson::SizeType>(id.job_info.size()));
  w.Key("ability_id");
  w.String(id.ability_id.data(), static_cast<rapidjson::SizeType>(id.ability_id.size()));
  w.EndObject();
  return std::string(sb.GetString(), sb.GetSize());
}

}  // namespace zentro_load
