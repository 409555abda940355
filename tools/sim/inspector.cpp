// The inspector's HTTP server: page files, the JSON API over the traffic
// log, the callback sender, and the guards in front of all of them.
#include "inspector.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "callback_fields.h"
#include "inspector_page.h"
#include "sim_internal.h"

namespace zentro_sim {

namespace {

// Only these two literal spellings count as the any-address; any other text, such as a name, is
// treated as a specific address.
bool IsWildcard(const std::string& address) { return address == "0.0.0.0" || address == "::"; }

bool IsLoopback(const std::string& address) {
  in_addr v4;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// How an address appears in a URL or Host header.
std::string UrlHost(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// Capping the text at five digits keeps std::stoi from overflowing. Values from 65536 to 99999
// pass here, so callers still check the range themselves.
bool AllDigits(const std::string& s) {
  return !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string::npos;
}

std::string Lower(std::string s) {
  // The cast to unsigned char keeps std::tolower defined for bytes at or above 0x80.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Serializes a JSON value in compact form, with no added whitespace.
std::string JsonText(const rapidjson::Value& v) {
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  v.Accept(w);
  return std::string(sb.GetString(), sb.GetSize());
}

// Builds {"error": message}, which every API refusal in this file uses. The writer escapes the
// message, so it may contain quotes.
std::string ErrorJson(const std::string& message) {
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.StartObject();
  w.Key("error");
  w.String(message.data(), static_cast<rapidjson::SizeType>(message.size()));
  w.EndObject();
  return std::string(sb.GetString(), sb.GetSize());
}

void SendJson(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json; charset=utf-8");
}

// Printable ASCII without blanks: safe in a header value and on a command line.
bool PlainToken(const std::string& s, size_t max) {
  if (s.size() > max) return false;
  for (char c : s) {
    // Only bytes 0x21 to 0x7e pass. Where char is signed, bytes at or above 0x80 are negative, so
    // the first test rejects them as well. An empty string passes.
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

bool ParseId(const std::string& text, uint64_t* out) {
  // At most 19 decimal digits always fits a uint64_t: 9999999999999999999 is below
  // 18446744073709551615. So std::stoull below cannot throw once this check passes.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *out = std::stoull(text);
  return true;
}

// 256 random bits in hexadecimal; "" when the generator fails.
std::string RandomSecretText() {
  unsigned char bytes[32];
  // 32 bytes give 64 characters of text. Every caller treats "" as "no secret".
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return "";
  return ToHex(bytes, sizeof(bytes), false);
}

// Time depends on the lengths only, so a guess learns nothing from it.
bool SameSecret(const std::string& given, const std::string& expected) {
  // An empty |expected| never matches. A cleared login code or an absent token therefore refuses
  // every value, including an empty one.
  return !expected.empty() && given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// The value of cookie |name| in a Cookie header ("" when absent).
std::string CookieValue(const std::string& header, const std::string& name) {
  // Splits the header on ';' and skips leading spaces in each piece, then returns the first piece
  // whose text starts with "name=". For example, "a=1; zentro_inspector_8080=abc" with that name
  // yields "abc".
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    size_t b = start;
    while (b < end && header[b] == ' ') ++b;
    const std::string pair = header.substr(b, end - b);
    // The comparison includes the '=', so a cookie whose name only begins with |name| does not
    // match.
    if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
    start = end + 1;
  }
  return "";
}

}  // namespace

bool InspectAddressIsLocal(const std::string& address) { return IsLoopback(address); }

bool ParseInspectAddress(const std::string& text, std::string* address, int* port) {
  std::string addr = "127.0.0.1";
  std::string port_text = text;
  // The closing bracket must be followed by ':' and at least one character, so "[::1]" alone and
  // "[::1]:" are refused.
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    addr = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
    in6_addr v6;
    if (inet_pton(AF_INET6, addr.c_str(), &v6) != 1) return false;
  } else {
    // The last colon splits the text. An unbracketed IPv6 literal such as "::1:80" leaves "::1" as
    // the address, which is not IPv4 and is refused.
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
      addr = text.substr(0, colon);
      port_text = text.substr(colon + 1);
      in_addr v4;
      if (inet_pton(AF_INET, addr.c_str(), &v4) != 1) return false;
    }
  }
  // An empty port, a sign, or more than five digits fails AllDigits before the numeric range test.
  if (!AllDigits(port_text)) return false;
  const int p = std::stoi(port_text);
  if (p > 65535) return false;
  *address = addr;
  *port = p;
  return true;
}

bool HostHeaderAllowed(const std::string& host_header, const std::string& bound_address,
                       int port) {
  const std::string host = Lower(host_header);
  std::string name;
  std::string port_text;
  // The bracketed name keeps its brackets so that it compares against UrlHost's form. For example,
  // "[::1]:8080" gives name "[::1]" and port "8080".
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos) return false;
    name = host.substr(0, close + 1);
    const std::string rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port_text = rest.substr(1);
    } else {
      // A Host without a port means the HTTP default 80, so the request is accepted only when the
      // inspector itself listens on 80.
      port_text = "80";
    }
  } else {
    const size_t colon = host.find(':');
    name = host.substr(0, colon);
    port_text = colon == std::string::npos ? "80" : host.substr(colon + 1);
  }
  // The port must equal the bound one. A Host of "localhost:9999" to an inspector on 8080 is
  // refused here, before any name is examined.
  if (!AllDigits(port_text) || std::stoi(port_text) != port) return false;

  // The bound address is lowercased as well, so an IPv6 literal with upper-case hex digits still
  // matches the lowercased header.
  if (name == UrlHost(Lower(bound_address))) return true;
  const bool wildcard = IsWildcard(bound_address);
  if (wildcard || IsLoopback(bound_address)) {
    if (name == "localhost" || name == "127.0.0.1" || name == "[::1]") return true;
  }
  // A wildcard listener may be reached through any of the machine's addresses, so a literal of the
  // right family is enough. Non-literal names fall through to false.
  if (wildcard) {
    const std::string bare =
        name.size() > 2 && name[0] == '[' ? name.substr(1, name.size() - 2) : name;
    // A bracketed name must be IPv6, an unbracketed one IPv4.
    in6_addr buf;
    const bool v6 = name[0] == '[' && inet_pton(AF_INET6, bare.c_str(), &buf) == 1;
    const bool v4 = name[0] != '[' && inet_pton(AF_INET, bare.c_str(), &buf) == 1;
    return v6 || v4;
  }
  return false;
}

// Holds all state behind Inspector. The HTTP handlers reach it through the raw pointer captured in
// Start, so it must stay in place while the server thread runs.
struct Inspector::Impl {
  // Not owned. It is read by the entry listings and written by the callback senders.
  TrafficLog* log;
  // Passed to every callback sender. Its version and program_id are reported by /api/info.
  SimSecret secret;
  // Only reported by /api/info; the inspector does not use it itself.
  int gateway_port;
  std::string address;
  // 0 until Start binds. It is then the actual port, also when port 0 asked for any free one.
  int port = 0;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  // Served beyond loopback: every request must carry |token|, in the header
  // or in the cookie that the one-time login link sets.
  std::string token;
  // Guards login_code, which Login, NewLoginUrl and LoginUrl may touch from different threads.
  std::mutex login_mu;
  std::string login_code;  // the unused login link's code, "" once used

  // Browsers do not scope cookies by port, so the port in the name keeps two inspectors on one
  // host from replacing each other's cookie.
  std::string CookieName() const { return "zentro_inspector_" + std::to_string(port); }
  std::string BaseUrl() const;
  std::string NewLoginUrl();
  bool Authorized(const httplib::Request& req) const;
  void Login(const httplib::Request& req, httplib::Response& res);
  bool Guard(const httplib::Request& req, httplib::Response& res);
  void Info(httplib::Response& res) const;
  void ListEntries(const httplib::Request& req, httplib::Response& res) const;
  void OneEntry(const httplib::Request& req, httplib::Response& res) const;
  void PostCallback(const httplib::Request& req, httplib::Response& res);
  void PostFanOut(const rapidjson::Document& doc, httplib::Response& res);
  // Numbers fan-outs from 1. Being atomic, concurrent POSTs each get a distinct number.
  std::atomic<uint64_t> fan_outs{0};
  // Not owned. It stays null until ShowTunnelsOf, and while null /api/tunnels answers 404.
  const ConnectProxy* proxy = nullptr;
  void ListTunnels(httplib::Response& res) const;
};

// Credentials a CONNECT should never carry but might: shown by presence.
bool CredentialHeader(const std::string& name) {
  // The comparison ignores case, as HTTP header names do.
  const std::string n = Lower(name);
  return n == "proxy-authorization" || n == "authorization" || n == "cookie";
}

// Reports the proxy's CONNECT tunnels in reverse of the order Tunnels() returns them. "total" is
// the proxy's own count, which may be larger than the number listed.
void Inspector::Impl::ListTunnels(httplib::Response& res) const {
  if (proxy == nullptr) {
    SendJson(res, 404, ErrorJson("no proxy: start zentro-sim with --via-proxy"));
    return;
  }
  const std::vector<TunnelRecord> tunnels = proxy->Tunnels();
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  // The CONNECT's bytes are whatever a client sent.
  const auto text = [&w](const std::string& value) {
    // ValidUtf8 is applied before writing, because the writer's output must be valid UTF-8 JSON
    // for the page to parse it.
    const std::string clean = ValidUtf8(value);
    w.String(clean.data(), static_cast<rapidjson::SizeType>(clean.size()));
  };
  const auto str = [&w, &text](const char* key, const std::string& value) {
    w.Key(key);
    text(value);
  };
  w.StartObject();
  w.Key("proxy_port");
  w.Int(proxy->port());
  w.Key("total");
  w.Uint64(proxy->TunnelCount());
  w.Key("tunnels");
  w.StartArray();
  // Reverse iteration puts the last record of the snapshot first.
  for (auto it = tunnels.rbegin(); it != tunnels.rend(); ++it) {
    const TunnelRecord& t = *it;
    w.StartObject();
    w.Key("id");
    w.Uint64(t.id);
    w.Key("time_ms");
    w.Int64(t.started_ms);
    str("connect", t.request_line);
    str("target", t.Target());
    w.Key("proxy_authorization");
    w.Bool(t.HasProxyAuthorization());
    w.Key("headers");
    w.StartArray();
    for (const auto& h : t.headers) {
      w.StartArray();
      text(h.first);
      // Credential headers show only that they were present. Their values never reach the JSON.
      text(CredentialHeader(h.first) ? "(present, not shown)" : h.second);
      w.EndArray();
    }
    w.EndArray();
    w.Key("status");
    w.Int(t.status);
    str("outcome", t.outcome);
    w.Key("open");
    w.Bool(t.open);
    w.Key("bytes_up");
    w.Uint64(t.bytes_up);
    w.Key("bytes_down");
    w.Uint64(t.bytes_down);
    w.Key("clear_text_http");
    w.Bool(t.clear_text_http);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  SendJson(res, 200, std::string(sb.GetString(), sb.GetSize()));
}

std::string Inspector::Impl::BaseUrl() const {
  // A wildcard bind is not a reachable destination, so the URL names the loopback address of the
  // same family instead.
  std::string host = address;
  if (host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::") host = "::1";
  return "http://" + UrlHost(host) + ":" + std::to_string(port) + "/";
}

std::string Inspector::Impl::NewLoginUrl() {
  // A new code replaces the old one, so any earlier unused link stops working. If the generator
  // fails, the code is "" and SameSecret refuses every link until the next call.
  std::lock_guard<std::mutex> lock(login_mu);
  login_code = RandomSecretText();
  return BaseUrl() + "login?code=" + login_code;
}

bool Inspector::Impl::Authorized(const httplib::Request& req) const {
  // An empty token means Start bound a loopback address and needs no login.
  if (token.empty()) return true;
  return SameSecret(req.get_header_value(kInspectorTokenHeader), token) ||
         SameSecret(CookieValue(req.get_header_value("Cookie"), CookieName()), token);
}

// GET /login?code=C: the link printed at start (or made by
// /api/login-link) sets the token's cookie once, then is spent, so a link
// seen later in a history or a log opens nothing.
void Inspector::Impl::Login(const httplib::Request& req, httplib::Response& res) {
  // The check and the clear share one critical section, so two requests racing with the same code
  // cannot both be let in.
  bool valid = false;
  {
    std::lock_guard<std::mutex> lock(login_mu);
    // Only GET spends a code. A POST or HEAD to /login is refused and leaves the code usable.
    valid = req.method == "GET" && SameSecret(req.get_param_value("code"), login_code);
    if (valid) login_code.clear();
  }
  if (!valid) {
    res.status = 403;
    res.set_content("refused: this login link was used already or is not the current one. "
                    "A new one: GET /api/login-link with the header " +
                        std::string(kInspectorTokenHeader) + ": <the access token>\n",
                    "text/plain; charset=utf-8");
    return;
  }
  // 303 makes the browser load "/" with GET. HttpOnly keeps page scripts from reading the token,
  // and SameSite=Strict keeps other sites' requests from sending it.
  res.status = 303;
  res.set_header("Location", "/");
  res.set_header("Set-Cookie",
                 CookieName() + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
}

// False (with the refusal written to |res|) for a request from somewhere
// other than the page itself, or without the access token where one is
// needed.
bool Inspector::Impl::Guard(const httplib::Request& req, httplib::Response& res) {
  // The checks run in a fixed order: Host, then login, then token, then method, then Origin, then
  // content type. A request stops at the first refusal.
  const std::string host = req.get_header_value("Host");
  // A repeated Host header is refused outright, so no check can read a different Host than the one
  // validated here.
  if (req.get_header_value_count("Host") != 1 || !HostHeaderAllowed(host, address, port)) {
    res.status = 403;
    res.set_content("refused: the Host header does not name this inspector\n",
                    "text/plain; charset=utf-8");
    return false;
  }
  // /login is handled before the token check because its purpose is to deliver the cookie that
  // check looks for. Without a token, /login falls through to the routes like any other path.
  if (!token.empty() && req.path == "/login") {
    Login(req, res);
    return false;
  }
  // Answers 401 rather than 403, so a missing token can be told apart from a wrong Host.
  if (!Authorized(req)) {
    res.status = 401;
    res.set_content("refused: this inspector serves beyond loopback and needs its access token: "
                    "open the login link zentro-sim printed at start, or send the header " +
                        std::string(kInspectorTokenHeader) + "\n",
                    "text/plain; charset=utf-8");
    return false;
  }
  // GET and HEAD skip the Origin and content-type checks below; those two checks apply only to
  // POST.
  if (req.method == "GET" || req.method == "HEAD") return true;
  if (req.method != "POST") {
    res.status = 405;
    res.set_content("method not allowed\n", "text/plain; charset=utf-8");
    return false;
  }
  // A browser names the page that sends a POST; only our own may.
  if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
    res.status = 403;
    res.set_content("refused: foreign origin\n", "text/plain; charset=utf-8");
    return false;
  }
  // A prefix test, so "application/json; charset=utf-8" is accepted too.
  const std::string type = Lower(req.get_header_value("Content-Type"));
  if (type.compare(0, 16, "application/json") != 0) {
    res.status = 415;
    res.set_content("POST takes application/json\n", "text/plain; charset=utf-8");
    return false;
  }
  return true;
}

void Inspector::Impl::Info(httplib::Response& res) const {
  std::set<std::string> names;
  // The set removes duplicate api names from the route table and lists them in sorted order.
  for (const Route& r : Routes()) names.insert(r.api_name);
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.StartObject();
  w.Key("gateway_port");
  w.Int(gateway_port);
  w.Key("capacity");
  w.Uint64(log->capacity());
  w.Key("secret_version");
  w.Uint(secret.version);
  w.Key("program_id");
  w.String(secret.program_id.c_str());
  w.Key("apis");
  w.StartArray();
  for (const auto& n : names) w.String(n.c_str());
  w.EndArray();
  w.Key("callback_faults");
  w.StartArray();
  for (const std::string& f : CallbackFaultNames()) w.String(f.c_str());
  w.EndArray();
  w.Key("proxy_port");
  w.Int(proxy != nullptr ? proxy->port() : 0);
  w.EndObject();
  SendJson(res, 200, std::string(sb.GetString(), sb.GetSize()));
}

void Inspector::Impl::ListEntries(const httplib::Request& req, httplib::Response& res) const {
  TrafficFilter filter;
  // A present but invalid "after" or "limit" is refused rather than ignored. Absent ones keep
  // TrafficFilter's defaults.
  if (req.has_param("after") && !ParseId(req.get_param_value("after"), &filter.after_id)) {
    SendJson(res, 400, ErrorJson("after must be an entry id"));
    return;
  }
  if (req.has_param("limit")) {
    uint64_t limit = 0;
    if (!ParseId(req.get_param_value("limit"), &limit)) {
      SendJson(res, 400, ErrorJson("limit must be a number"));
      return;
    }
    filter.limit = static_cast<size_t>(limit);
  }
  // "api" is passed through unchecked; only "kind" and "verdict" are limited to known values.
  // Empty means no filtering on that field.
  filter.kind = req.get_param_value("kind");
  filter.api = req.get_param_value("api");
  filter.verdict = req.get_param_value("verdict");
  if (!filter.kind.empty() && filter.kind != "request" && filter.kind != "callback") {
    SendJson(res, 400, ErrorJson("kind is request or callback"));
    return;
  }
  if (!filter.verdict.empty() && filter.verdict != "ok" && filter.verdict != "failed") {
    SendJson(res, 400, ErrorJson("verdict is ok or failed"));
    return;
  }
  uint64_t last_id = 0;
  // last_id comes back from List along with the entries, so the page can ask for later entries
  // next time.
  const auto entries = log->List(filter, &last_id);
  std::string body = "{\"last_id\":" + std::to_string(last_id) + ",\"entries\":[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) body += ',';
    body += EntrySummaryJson(*entries[i]);
  }
  body += "]}";
  SendJson(res, 200, body);
}

void Inspector::Impl::OneEntry(const httplib::Request& req, httplib::Response& res) const {
  uint64_t id = 0;
  std::shared_ptr<const TrafficEntry> e;
  // A malformed id is answered with the same 404 as an unknown one.
  if (ParseId(req.matches[1], &id)) e = log->Get(id);
  if (!e) {
    SendJson(res, 404, ErrorJson("no such entry (never logged, or dropped from the ring)"));
    return;
  }
  SendJson(res, 200, EntryDetailJson(*e));
}

void Inspector::Impl::PostCallback(const httplib::Request& req, httplib::Response& res) {
  rapidjson::Document doc;
  // Handles three request shapes: a "targets" array goes to PostFanOut, a "replay" id resends a
  // logged callback, and anything else sends a new one. Every sent callback is logged and then
  // answered with its entry.
  doc.Parse(req.body.data(), req.body.size());
  if (doc.HasParseError() || !doc.IsObject()) {
    SendJson(res, 400, ErrorJson("the body must be a JSON object"));
    return;
  }
  // Returns true and leaves |out| untouched when the member is absent, which keeps defaults such
  // as fault "none". It returns false only when the member exists but is not a string.
  auto text = [&doc](const char* name, std::string* out) {
    auto it = doc.FindMember(name);
    if (it == doc.MemberEnd()) return true;
    if (!it->value.IsString()) return false;
    out->assign(it->value.GetString(), it->value.GetStringLength());
    return true;
  };

  // A "targets" member sends the whole body to the fan-out path, and none of the checks below
  // apply.
  if (doc.HasMember("targets")) {
    PostFanOut(doc, res);
    return;
  }
  SentCallback cb;
  std::string expect;
  // Absent and "" both mean no expectation was given. Only the digits 0, 1 and 2 are accepted
  // otherwise.
  if (!text("expect_status", &expect) ||
      !(expect.empty() || expect == "0" || expect == "1" || expect == "2")) {
    SendJson(res, 400, ErrorJson("expect_status is \"\", \"0\", \"1\" or \"2\""));
    return;
  }
  // A replay takes url, fields and options from the logged entry. Any url, fields or fault members
  // in the body are then ignored.
  auto replay = doc.FindMember("replay");
  if (replay != doc.MemberEnd()) {
    auto exact = doc.FindMember("exact");
    if (!replay->value.IsUint64() || (exact != doc.MemberEnd() && !exact->value.IsBool())) {
      SendJson(res, 400, ErrorJson("replay must be an entry id, exact true or false"));
      return;
    }
    const auto old = log->Get(replay->value.GetUint64());
    if (!old || old->kind != TrafficEntry::Kind::kCallback) {
      SendJson(res, 404, ErrorJson("no such callback entry"));
      return;
    }
    if (old->truncated) {
      SendJson(res, 409, ErrorJson("the logged callback was cut short; it cannot be repeated"));
      return;
    }
    if (old->callback.request.method.empty()) {
      SendJson(res, 409, ErrorJson("the logged callback was never sent"));
      return;
    }
    cb.url = old->callback.url;
    cb.fields_json = old->callback.fields_json;
    cb.options = old->callback.options;
    cb.replay_of = old->id;
    cb.exact_replay = exact != doc.MemberEnd() && exact->value.GetBool();
    // An exact replay resends the logged request bytes unchanged through SendCraftedCallback. The
    // other kind re-encrypts the logged fields as a fresh request.
    if (cb.exact_replay) {
      // A receiver that rejects replays answers the same request "2".
      cb.options.expect_status = expect.empty() ? "2" : expect;
      // Copied so that the new log entry records the bytes that were actually resent.
      cb.request = old->callback.request;
      cb.reply = SendCraftedCallback(cb.url, secret, cb.options, cb.request);
    } else {
      // In the non-exact case, a given expect_status replaces the logged one; an empty one keeps
      // it.
      if (!expect.empty()) cb.options.expect_status = expect;
      cb.reply = SendCallback(cb.url, secret, cb.fields_json, cb.options, &cb.request);
    }
  } else {
    std::string fault = "none";
    if (!text("url", &cb.url) || !text("req_id", &cb.options.req_id) ||
        !text("method", &cb.options.method) || !text("fault", &fault)) {
      SendJson(res, 400, ErrorJson("url, req_id, method and fault are strings"));
      return;
    }
    auto fields = doc.FindMember("fields");
    if (fields == doc.MemberEnd()) {
      SendJson(res, 400, ErrorJson("fields missing"));
      return;
    }
    // Either the exact text to encrypt, or JSON sent in its compact form.
    cb.fields_json = fields->value.IsString()
                         ? std::string(fields->value.GetString(), fields->value.GetStringLength())
                         : JsonText(fields->value);
    if (cb.url.compare(0, 7, "http://") != 0 || !PlainToken(cb.url, 2048)) {
      SendJson(res, 400, ErrorJson("url must be http://host:port/path without blanks"));
      return;
    }
    if (!PlainToken(cb.options.req_id, 128)) {
      SendJson(res, 400, ErrorJson("req_id must be printable ASCII without blanks"));
      return;
    }
    const std::string& m = cb.options.method;
    if (m.empty() || m.size() > 16 ||
        !std::all_of(m.begin(), m.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      SendJson(res, 400, ErrorJson("method must be upper-case letters, such as POST"));
      return;
    }
    if (!ParseCallbackFault(fault, &cb.options.fault)) {
      SendJson(res, 400, ErrorJson("unknown fault"));
      return;
    }
    // ts_offset is optional and shifts the callback's timestamp. The bound of ±100000000000
    // seconds is about ±3170 years.
    auto offset = doc.FindMember("ts_offset");
    if (offset != doc.MemberEnd()) {
      // Within a few thousand years either way: enough for any freshness test.
      if (!offset->value.IsInt64() || offset->value.GetInt64() > 100000000000LL ||
          offset->value.GetInt64() < -100000000000LL) {
        SendJson(res, 400, ErrorJson("ts_offset is a whole number of seconds"));
        return;
      }
      cb.options.timestamp_offset_s = offset->value.GetInt64();
    }
    cb.options.expect_status = expect;
    // SendCallback fills cb.request with the request it built, so the log keeps the exact bytes
    // sent.
    cb.reply = SendCallback(cb.url, secret, cb.fields_json, cb.options, &cb.request);
    // As "zentro-sim callback" does: a field the receiver skipped makes a
    // right-looking reply wrong.
    const auto unread = cb.options.fault == CallbackFault::kNone
                            ? CallbackFieldProblems(cb.fields_json)
                            : std::vector<std::string>();
    // The unread-field test runs only without a fault, since a deliberate fault is expected to
    // break the reply anyway.
    if (!unread.empty() && cb.reply.as_expected) {
      cb.reply.as_expected = false;
      cb.reply.problem = "the receiver could not read a field: " + unread.front();
    }
  }
  // The entry is read back through the log rather than from |cb|. If the ring has already dropped
  // it, the answer is still 200 with an error body.
  const uint64_t id = log->AddCallback(cb);
  const auto stored = log->Get(id);
  SendJson(res, 200, stored ? EntryDetailJson(*stored) : ErrorJson("logged entry already dropped"));
}

// {"targets": [URL, ...], "fields": ..., "count": N, "concurrency": N,
//  "replay_share": P, "req_id": ..., "method": ...}: callbacks to the
// replicas of one program, as "zentro-sim callback --targets" sends them,
// each delivery logged with the replica that answered and its verdict. The
// answer is the fan-out's report.
void Inspector::Impl::PostFanOut(const rapidjson::Document& doc, httplib::Response& res) {
  // Checks every member before anything is sent. Each delivery is then logged as it happens, and
  // the answer is a summary of counts per target.
  FanOutOptions fan;
  CallbackOptions options;
  const auto& targets = doc["targets"];
  // kMaxFanOutTargets bounds the array, and an empty array is refused because a fan-out needs at
  // least one replica.
  if (!targets.IsArray() || targets.Empty() || targets.Size() > kMaxFanOutTargets) {
    SendJson(res, 400, ErrorJson("targets is an array of 1 to " +
                                 std::to_string(kMaxFanOutTargets) + " URLs"));
    return;
  }
  for (const auto& t : targets.GetArray()) {
    const std::string url = t.IsString() ? t.GetString() : "";
    if (url.compare(0, 7, "http://") != 0 || !PlainToken(url, 2048)) {
      SendJson(res, 400, ErrorJson("each target is http://host:port/path without blanks"));
      return;
    }
    fan.targets.push_back(url);
  }
  // Each table row names a member, the field it sets and its inclusive range. An absent member
  // keeps FanOutOptions' default. replay_share is a percentage from 0 to 99.
  const struct {
    const char* name;
    size_t* out;
    size_t min, max;
  } kCounts[] = {{"count", &fan.count, 1, kMaxFanOutCount},
                 {"concurrency", &fan.concurrency, 1, kMaxFanOutConcurrency},
                 {"replay_share", &fan.replay_percent, 0, 99}};
  for (const auto& c : kCounts) {
    auto it = doc.FindMember(c.name);
    if (it == doc.MemberEnd()) continue;
    if (!it->value.IsUint64() || it->value.GetUint64() < c.min || it->value.GetUint64() > c.max) {
      SendJson(res, 400, ErrorJson(std::string(c.name) + " is a whole number from " +
                                   std::to_string(c.min) + " to " + std::to_string(c.max)));
      return;
    }
    *c.out = static_cast<size_t>(it->value.GetUint64());
  }
  // A non-string value becomes " ", which PlainToken rejects, so the wrong type gets the usual
  // message. An empty req_id is accepted, while an empty method is not.
  for (const char* name : {"req_id", "method"}) {
    auto it = doc.FindMember(name);
    if (it == doc.MemberEnd()) continue;
    const std::string value = it->value.IsString() ? it->value.GetString() : " ";
    const bool method = std::string(name) == "method";
    if (!PlainToken(value, 128) || (method && (value.empty() || !std::all_of(
        value.begin(), value.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; })))) {
      SendJson(res, 400, ErrorJson(method ? "method must be upper-case letters, such as POST"
                                          : "req_id must be printable ASCII without blanks"));
      return;
    }
    (method ? options.method : options.req_id) = value;
  }
  auto fields = doc.FindMember("fields");
  if (fields == doc.MemberEnd()) {
    SendJson(res, 400, ErrorJson("fields missing"));
    return;
  }
  const std::string fields_json =
      fields->value.IsString()
          ? std::string(fields->value.GetString(), fields->value.GetStringLength())
          : JsonText(fields->value);

  // The fan-out number is taken before sending and tags every delivery's log entry, so entries can
  // be grouped by fan-out.
  const uint64_t number = ++fan_outs;
  // The entry of each callback's first delivery, which its replay names.
  std::mutex ids_mu;
  // One slot per callback. 0 means its first delivery has not been logged yet.
  std::vector<uint64_t> first_entry(fan.count, 0);
  // This lambda captures locals by reference. That works only because FanOutCallbacks calls it
  // before returning and does not keep it afterwards.
  fan.on_delivery = [&](const FanOutDelivery& d) {
    SentCallback cb;
    cb.url = fan.targets[d.target];
    cb.fields_json = fields_json;
    cb.options = options;
    cb.request = *d.request;
    cb.reply = d.reply;
    // Only a failed delivery counts as unexpected. A refusal, such as a receiver turning away a
    // replay, counts as expected.
    cb.reply.as_expected = d.outcome != FanOutDelivery::Outcome::kFailed;
    cb.reply.problem = d.problem;
    cb.exact_replay = d.replay;
    cb.fan_out = number;
    // Replica numbers start at 1: target index 0 is replica 1.
    cb.replica = d.target + 1;
    cb.outcome = d.outcome == FanOutDelivery::Outcome::kAccepted  ? "accepted"
                 : d.outcome == FanOutDelivery::Outcome::kRefused ? "refused"
                                                                  : "failed";
    cb.latency_us = d.latency_us;
    // The lock covers the log write as well, so the first delivery's id is recorded in first_entry
    // before any replay of that callback reads it.
    std::lock_guard<std::mutex> lock(ids_mu);
    // Under the lock, so that a replay logged after its original names it.
    if (d.replay) cb.replay_of = first_entry[d.callback];
    const uint64_t id = log->AddCallback(std::move(cb));
    // Only a callback's first non-replay delivery is recorded. Later deliveries of the same
    // callback keep the earlier id.
    if (!d.replay && first_entry[d.callback] == 0) first_entry[d.callback] = id;
  };
  // This call blocks until every delivery is done, which is why the HTTP answer arrives only at
  // the end.
  const FanOutReport report = FanOutCallbacks(secret, fields_json, options, fan);

  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.StartObject();
  w.Key("fan_out");
  w.Uint64(number);
  // The five totals are written in a fixed order under their own keys.
  for (const auto& kv : {std::make_pair("distinct", report.distinct),
                         std::make_pair("replays", report.replays),
                         std::make_pair("accepted", report.accepted),
                         std::make_pair("refused", report.refused),
                         std::make_pair("failed", report.failed)}) {
    w.Key(kv.first);
    w.Uint64(kv.second);
  }
  w.Key("as_expected");
  w.Bool(report.as_expected());
  w.Key("problem");
  w.String(report.problem.c_str());
  w.Key("targets");
  w.StartArray();
  for (const auto& t : report.targets) {
    w.StartObject();
    w.Key("url");
    w.String(t.url.c_str());
    w.Key("accepted");
    w.Uint64(t.accepted);
    w.Key("refused");
    w.Uint64(t.refused);
    w.Key("failed");
    w.Uint64(t.failed);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  SendJson(res, 200, std::string(sb.GetString(), sb.GetSize()));
}

// The client side of PostFanOut. It sends the fan-out as JSON to a running inspector's
// /api/callbacks and rebuilds a FanOutReport from the answer. On failure, only |error| is written.
bool FanOutThroughInspector(const std::string& inspector_url, const std::string& token,
                            const std::string& fields_json, const CallbackOptions& options,
                            const FanOutOptions& fan, FanOutReport* report, std::string* error) {
  const std::string scheme = "http://";
  const size_t slash = inspector_url.find('/', scheme.size());
  if (inspector_url.compare(0, scheme.size(), scheme) != 0 ||
      inspector_url.size() == scheme.size()) {
    *error = "the inspector's URL is http://ADDR:PORT/, as zentro-sim prints it";
    return false;
  }
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.StartObject();
  w.Key("targets");
  w.StartArray();
  for (const auto& t : fan.targets) w.String(t.c_str());
  w.EndArray();
  w.Key("fields");
  w.String(fields_json.data(), static_cast<rapidjson::SizeType>(fields_json.size()));
  w.Key("count");
  w.Uint64(fan.count);
  w.Key("concurrency");
  w.Uint64(fan.concurrency);
  w.Key("replay_share");
  w.Uint64(fan.replay_percent);
  if (!options.req_id.empty()) {
    w.Key("req_id");
    w.String(options.req_id.c_str());
  }
  w.Key("method");
  w.String(options.method.c_str());
  w.EndObject();

  // The path of |inspector_url| is ignored; the request always goes to /api/callbacks on that host
  // and port.
  httplib::Client client(inspector_url.substr(0, slash));
  client.set_connection_timeout(10, 0);
  // The answer comes once every callback was delivered.
  client.set_read_timeout(3600, 0);
  // The token is sent as a header, so a non-loopback inspector accepts the request without the
  // login cookie.
  httplib::Headers headers;
  if (!token.empty()) headers.emplace(kInspectorTokenHeader, token);
  // Fields are always sent as a JSON string, so the server encrypts this exact text instead of
  // re-serializing it.
  const auto res = client.Post("/api/callbacks", headers, std::string(sb.GetString(), sb.GetSize()),
                               "application/json");
  if (!res) {
    *error = "cannot reach the inspector at " + inspector_url + " (" +
             httplib::to_string(res.error()) + ")";
    return false;
  }
  rapidjson::Document doc;
  doc.Parse(res->body.data(), res->body.size());
  const bool json = !doc.HasParseError() && doc.IsObject();
  // The "error" member is preferred in the message. Otherwise the first 200 bytes of the body are
  // shown.
  if (res->status != 200 || !json) {
    *error = "the inspector answered " + std::to_string(res->status) + ": " +
             (json && doc.HasMember("error") && doc["error"].IsString()
                  ? std::string(doc["error"].GetString())
                  : res->body.substr(0, 200));
    return false;
  }
  // A missing or non-integer count reads as 0 instead of failing the whole report.
  const auto count = [&doc](const rapidjson::Value& v, const char* name) -> size_t {
    return v.HasMember(name) && v[name].IsUint64() ? static_cast<size_t>(v[name].GetUint64()) : 0;
  };
  *report = FanOutReport();
  report->distinct = count(doc, "distinct");
  report->replays = count(doc, "replays");
  report->accepted = count(doc, "accepted");
  report->refused = count(doc, "refused");
  report->failed = count(doc, "failed");
  if (doc.HasMember("problem") && doc["problem"].IsString()) report->problem = doc["problem"].GetString();
  if (doc.HasMember("targets") && doc["targets"].IsArray()) {
    for (const auto& t : doc["targets"].GetArray()) {
      if (!t.IsObject()) continue;
      FanOutReport::Target target;
      if (t.HasMember("url") && t["url"].IsString()) target.url = t["url"].GetString();
      target.accepted = count(t, "accepted");
      target.refused = count(t, "refused");
      target.failed = count(t, "failed");
      report->targets.push_back(target);
    }
  }
  return true;
}

// Only stores its inputs; nothing listens until Start.
Inspector::Inspector(TrafficLog* log, const SimSecret& secret, int gateway_port)
    : impl_(new Impl) {
  impl_->log = log;
  impl_->secret = secret;
  impl_->gateway_port = gateway_port;
}

// Stopping here means the accept thread never outlives the Impl its handlers point into.
Inspector::~Inspector() { Stop(); }

// Builds the server, binds it, then starts its thread. The server moves into impl_ only on
// success, so after any failure impl_->server stays null and Start may be called again.
bool Inspector::Start(const std::string& address, int port, std::string* error) {
  std::string ignored;
  // Lets callers pass null when they do not want the message.
  if (error == nullptr) error = &ignored;
  if (impl_->server) {
    *error = "already started";
    return false;
  }
  // Every handler captures the raw Impl pointer. This is valid because Stop joins the thread
  // before impl_ can be destroyed.
  auto server = std::make_unique<httplib::Server>();
  Impl* impl = impl_.get();
  // Request bodies are limited to 1 MiB (1 << 20 bytes).
  server->set_payload_max_length(1 << 20);
  // Answers go out as headers and body in two writes; without this the
  // second waits for the browser's delayed acknowledgement on every poll.
  server->set_tcp_nodelay(true);
  // Guard runs before routing on every request. Handled means Guard has already written a refusal
  // or the login answer, so routing is skipped.
  server->set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    return impl->Guard(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                 : httplib::Server::HandlerResponse::Handled;
  });
  // These headers go on every routed answer. no-store keeps the token-bearing pages and API
  // answers out of caches.
  server->set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                   "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cross-Origin-Resource-Policy", "same-origin");
    res.set_header("Cache-Control", "no-store");
  });
  // Each asset's bytes and type are copied into its handler. The index page is also served at "/".
  for (const PageAsset& a : PageAssets()) {
    const std::string body(a.body, a.size);
    const std::string type = a.content_type;
    auto serve = [body, type](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, type);
    };
    server->Get(a.path, serve);
    if (std::string(a.path) == "/index.html") server->Get("/", serve);
  }
  server->Get("/api/info", [impl](const httplib::Request&, httplib::Response& res) {
    impl->Info(res);
  });
  server->Get("/api/requests", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->ListEntries(req, res);
  });
  server->Get(R"(/api/requests/([^/]+))",
              [impl](const httplib::Request& req, httplib::Response& res) {
                impl->OneEntry(req, res);
              });
  server->Post("/api/callbacks", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->PostCallback(req, res);
  });
  server->Get("/api/tunnels", [impl](const httplib::Request&, httplib::Response& res) {
    impl->ListTunnels(res);
  });
  server->Get("/api/login-link", [impl](const httplib::Request&, httplib::Response& res) {
    if (impl->token.empty()) {
      SendJson(res, 404, ErrorJson("this inspector needs no login"));
      return;
    }
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    w.StartObject();
    w.Key("url");
    w.String(impl->NewLoginUrl().c_str());
    w.EndObject();
    SendJson(res, 200, std::string(sb.GetString(), sb.GetSize()));
  });

  // Port 0 asks the system for any free port and returns it. A fixed port maps its bool result to
  // the port or -1.
  const int bound = port == 0 ? server->bind_to_any_port(address)
                              : (server->bind_to_port(address, port) ? port : -1);
  if (bound <= 0) {
    *error = "cannot listen on " + UrlHost(address) + ":" + std::to_string(port) +
             " (taken by another program, or not allowed)";
    return false;
  }
  impl_->address = address;
  impl_->port = bound;
  // Any non-loopback address, wildcards included, gets a token and a first login link. This
  // happens before the accept loop starts, so no request ever sees the token unset.
  if (!IsLoopback(address)) {
    impl_->token = RandomSecretText();
    if (impl_->token.empty()) {
      *error = "no random bytes for the access token";
      return false;
    }
    impl_->NewLoginUrl();
  }
  // impl_->server is set only after the loop has started.
  if (!StartAcceptLoop(server.get(), &impl_->thread, error)) return false;
  impl_->server = std::move(server);
  return true;
}

// The proxy is stored without taking ownership. /api/tunnels and /api/info read it from then on.
void Inspector::ShowTunnelsOf(const ConnectProxy* proxy) { impl_->proxy = proxy; }

int Inspector::port() const { return impl_->port; }

std::string Inspector::Url() const { return impl_->BaseUrl(); }

// Empty when bound to loopback, where no token is needed.
const std::string& Inspector::AccessToken() const { return impl_->token; }

// Reads the code under the lock because Login may clear it at the same moment. Once used, the link
// has an empty code, and Login refuses it.
std::string Inspector::LoginUrl() const {
  if (impl_->token.empty()) return "";
  std::lock_guard<std::mutex> lock(impl_->login_mu);
  return impl_->BaseUrl() + "login?code=" + impl_->login_code;
}

// Does nothing when the server was never started. Stopping joins the accept thread and then drops
// the server, so Start can run again afterwards.
void Inspector::Stop() {
  if (!impl_->server) return;
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->server.reset();
}

}  // namespace zentro_sim
