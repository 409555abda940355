// The simulated callback sender: crafts a signed, encrypted callback, posts
// it to a program's web server and checks the reply as the platform would.
#include <httplib.h>

#include "platform_sim.h"
#include "sim_internal.h"

namespace zentro_sim {

namespace {

// Both ParseCallbackFault and CallbackFaultNames read kCallbackFaultTable, so the names accepted
// and the names listed come from the same rows.
struct CallbackFaultEntry {
  const char* name;
  CallbackFault fault;
};
const CallbackFaultEntry kCallbackFaultTable[] = {
    {"none", CallbackFault::kNone},
    {"wrong-version", CallbackFault::kWrongVersion},
    {"bad-signature", CallbackFault::kBadSignature},
    {"garbage-body", CallbackFault::kGarbageBody},
    {"non-object-json", CallbackFault::kNonObjectJson},
    {"recased-timestamp", CallbackFault::kRecasedTimestamp},
};

}  // namespace

// Exact, case-sensitive match; on no match |*out| is left untouched and false is returned.
bool ParseCallbackFault(const std::string& text, CallbackFault* out) {
  for (const CallbackFaultEntry& e : kCallbackFaultTable) {
    if (text == e.name) {
      *out = e.fault;
      return true;
    }
  }
  return false;
}

std::vector<std::string> CallbackFaultNames() {
  std::vector<std::string> names;
  for (const CallbackFaultEntry& e : kCallbackFaultTable) names.push_back(e.name);
  return names;
}

// The steps run in order: first the body, then the headers present at signing, then the signature
// over them. zt-signature, zt-req-id and Content-Type are added after signing, so they are outside
// it.
CallbackRequest CraftCallback(const SimSecret& secret, const std::string& fields_json,
                              const CallbackOptions& options) {
  CallbackRequest req;
  req.method = options.method;
  switch (options.fault) {
    case CallbackFault::kGarbageBody: req.body = "%%not transport text%%"; break;
    // The brackets make the encrypted text decrypt to a JSON array instead of an object.
    case CallbackFault::kNonObjectJson: req.body = Pack(secret.AesKey(), "[" + fields_json + "]"); break;
    default: req.body = Pack(secret.AesKey(), fields_json); break;
  }
  // For kWrongVersion the header claims the next version, e.g. 4 when the secret is version 3.
  const uint32_t version =
      options.fault == CallbackFault::kWrongVersion ? secret.version + 1u : secret.version;
  req.headers = {
      {"zt-secret-ver", std::to_string(version)},
      {"zt-nonce", RandomNonce()},
      {"zt-program-id", secret.program_id},
  };
  const bool recased = options.fault == CallbackFault::kRecasedTimestamp;
  // For recased-timestamp the signed timestamp moves back a further kRecordedAnswerAgeS seconds
  // beyond any requested offset.
  AddTimestamp(options.timestamp_offset_s - (recased ? kRecordedAnswerAgeS : 0),
               options.timestamp_text, options.omit_timestamp, &req.headers);
  // The platform signs callbacks over "POST" whatever method carries them.
  std::string sig = Sign(secret.sign_key, "POST", req.headers, req.body);
  // Unsigned, and sent ahead of the signed one.
  if (recased) {
    // The header goes one place before the end when a timestamp was added. With omit_timestamp it
    // goes at the end, as there is no signed one to precede.
    req.headers.insert(req.headers.end() - (options.omit_timestamp ? 0 : 1),
                       {"Zt-Timestamp", NowSeconds()});
  }
  // Corrupted only after signing over the real request, so every other part stays valid and only
  // the signature check should fail.
  if (options.fault == CallbackFault::kBadSignature) sig = CorruptSignature(sig);
  req.headers.emplace_back("zt-signature", sig);
  if (!options.req_id.empty()) req.headers.emplace_back("zt-req-id", options.req_id);
  req.headers.emplace_back("Content-Type", "text/plain");
  return req;
}

// Reads the fields that the reply's zt-status calls for, then compares the reply against the
// status this call should get. It records only the first mismatch in |problem|, and as_expected is
// set when there is none.
CallbackReply CheckCallbackReply(const SimSecret& secret, const CallbackOptions& options,
                                 int http_status, const HeaderList& headers,
                                 const std::string& body) {
  CallbackReply r;
  r.responded = true;
  r.http_status = http_status;
  r.headers = headers;
  r.body = body;
  // Web servers write header names in their own spelling ("Zt-status");
  // the platform reads them as any HTTP client does.
  r.zt_status = FindHeaderNoCase(headers, "zt-status");
  const std::string ver = std::to_string(secret.version);
  const std::string repeated = RepeatedSignedName(headers);
  if (r.zt_status == "0") {
    r.version_ok = FindHeaderNoCase(headers, "zt-secret-ver") == ver;
    // The reply is signed over the method of the request it answers, and
    // over the values of its signed headers under their lower-case names.
    r.signature_ok =
        repeated.empty() &&
        SignatureMatches(Sign(secret.sign_key, options.method, WithLowerCaseNames(headers), body),
                         FindHeaderNoCase(headers, "zt-signature"));
    // An empty body passes; a non-empty one must decrypt, with the plaintext left in r.plain.
    r.body_ok = body.empty() || Unpack(secret.AesKey(), body, &r.plain);
  } else if (r.zt_status == "1") {
    r.expected_version = FindHeaderNoCase(headers, "zt-secret-ver-expected");
  }

  // An explicit expect_status wins. Without one, a wrong version wants "1", any other fault "2",
  // and no fault "0"; e.g. bad-signature wants "2".
  std::string want = "0";
  if (!options.expect_status.empty()) {
    want = options.expect_status;
  } else if (options.fault == CallbackFault::kWrongVersion) {
    want = "1";
  } else if (options.fault != CallbackFault::kNone) {
    want = "2";
  }
  // Only the first failing check in this chain is reported, so a reply with a wrong status and a
  // body names just the status.
  if (http_status != 200) {
    r.problem = "HTTP status " + std::to_string(http_status) + ", expected 200";
  } else if (r.zt_status != want) {
    r.problem = "zt-status \"" + r.zt_status + "\", expected \"" + want + "\"";
  } else if (r.zt_status == "0" && !r.version_ok) {
    r.problem = "reply zt-secret-ver missing or wrong";
  } else if (r.zt_status == "0" && !repeated.empty()) {
    r.problem = "reply carries " + repeated + " more than once";
  } else if (r.zt_status == "0" && !r.signature_ok) {
    r.problem = "reply zt-signature missing or wrong";
  } else if (r.zt_status == "0" && !r.body_ok) {
    r.problem = "reply body does not decrypt";
  } else if (r.zt_status == "1" && r.expected_version != ver) {
    r.problem = "zt-secret-ver-expected \"" + r.expected_version + "\", expected \"" + ver + "\"";
  } else if (r.zt_status != "0" && !body.empty()) {
    r.problem = "rejection reply carries a body";
  }
  r.as_expected = r.problem.empty();
  return r;
}

CallbackReply SendCallback(const std::string& url, const SimSecret& secret,
                           const std::string& fields_json, const CallbackOptions& options,
                           CallbackRequest* sent) {
  const CallbackRequest crafted = CraftCallback(secret, fields_json, options);
  if (sent != nullptr && url.compare(0, 7, "http://") == 0) *sent = crafted;
  return SendCraftedCallback(url, secret, options, crafted);
}

CallbackReply SendCraftedCallback(const std::string& url, const SimSecret& secret,
                                  const CallbackOptions& options,
                                  const CallbackRequest& crafted) {
  // Returned with only |problem| set when the URL is not plain http or no response arrives.
  CallbackReply failed;
  // "http://host:port/path": split off the scheme and authority by hand so
  // that the path reaches the server exactly as given.
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) {
    failed.problem = "URL must start with http://";
    return failed;
  }
  const size_t slash = url.find('/', scheme.size());
  const std::string authority = url.substr(0, slash);
  const std::string path = slash == std::string::npos ? "/" : url.substr(slash);

  httplib::Client client(authority);
  // timeout_ms split for httplib, e.g. 2500 ms gives 2 s and 500000 us. The same limit applies to
  // connecting, reading and writing.
  const time_t sec = options.timeout_ms / 1000;
  const time_t usec = (options.timeout_ms % 1000) * 1000;
  client.set_connection_timeout(sec, usec);
  client.set_read_timeout(sec, usec);
  client.set_write_timeout(sec, usec);

  httplib::Request req;
  req.method = crafted.method;
  req.path = path;
  for (const auto& h : crafted.headers) req.headers.emplace(h.first, h.second);
  req.body = crafted.body;
  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  // A transport failure such as a refused connection or a timeout is reported with httplib's error
  // text and never reaches the reply checks.
  if (!client.send(req, res, err)) {
    failed.problem = "no response (" + httplib::to_string(err) + ")";
    return failed;
  }
  // httplib keeps response headers in a multimap, so the copied list still holds repeated names
  // for RepeatedSignedName to find.
  return CheckCallbackReply(secret, options, res.status,
                            HeaderList(res.headers.begin(), res.headers.end()), res.body);
}

}  // namespace zentro_sim
