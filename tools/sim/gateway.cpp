// The simulated API gateway and debug-transfer endpoint: an HTTPS server on
// loopback that checks every request as the platform would and answers with
// a signed, encrypted response, or with the misbehaviour a test asked for.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform_sim.h"
#include "sim_internal.h"

namespace zentro_sim {

namespace {

std::string CompactJson(const rapidjson::Value& v) {
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  v.Accept(w);
  return std::string(sb.GetString(), sb.GetSize());
}

std::string JsonString(const rapidjson::Value& v) {
  return std::string(v.GetString(), v.GetStringLength());
}

// Checks the decrypted envelope: a JSON object with exactly the members
// corpid (string), agentid (unsigned 32-bit integer), ability_id, job_info
// and data (strings), in this order.
bool ParseEnvelope(const std::string& text, Envelope* env, bool* compact) {
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError() || !doc.IsObject() || doc.MemberCount() != 5) return false;
  static const char* const kNames[] = {"corpid", "agentid", "ability_id", "job_info", "data"};
  size_t i = 0;
  for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m, ++i) {
    if (JsonString(m->name) != kNames[i]) return false;
    const bool type_ok = i == 1 ? m->value.IsUint() : m->value.IsString();
    if (!type_ok) return false;
  }
  env->corpid = JsonString(doc["corpid"]);
  env->agentid = doc["agentid"].GetUint();
  env->ability_id = JsonString(doc["ability_id"]);
  env->job_info = JsonString(doc["job_info"]);
  env->data = JsonString(doc["data"]);
  *compact = CompactJson(doc) == text;
  return true;
}

// Binds [::1]:0 without listening and returns the socket, its port in
// |*port|; -1 when this machine has no IPv6 loopback.
int HoldIpv6Loopback(int* port) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof(a);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin6_port);
  return fd;
}

}  // namespace

struct PlatformSim::Impl {
  SimSecret secret;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::string cert_host = "localhost";
  std::string listen_address = "127.0.0.1";
  std::string ca_pem;
  size_t keep_alive_requests = 1000;
  int keep_alive_idle_seconds = 5;
  std::atomic<size_t> accepted{0};
  std::string start_error;
  int ipv6_guard = -1;  // [::1]:port bound, not listening (see Start)

  mutable std::mutex mu;  // guards everything below
  std::string access_token;
  std::map<std::string, std::string> canned;  // API name or path -> text
  std::map<std::string, Fault> faults;        // path or "*" -> fault
  std::vector<RecordedRequest> records;
  bool keep_records = true;
  std::function<void(RecordedRequest)> observer;  // fixed once started
  // Path -> the last answer sent there (headers, body), for kReplayAnswer.
  std::map<std::string, std::pair<HeaderList, std::string>> last_answers;

  void Handle(const httplib::Request& req, httplib::Response& res);
  void Check(const httplib::Request& req, RecordedRequest* rec);
  std::string AnswerText(const RecordedRequest& rec);
};

PlatformSim::PlatformSim() : impl_(new Impl) {}

PlatformSim::~PlatformSim() { Stop(); }

bool PlatformSim::Start(int port, const SimSecret& secret, const std::string& canned_json_path) {
  impl_->start_error.clear();
  if (impl_->server) return Refuse("already started");
  if (!secret.Complete()) return Refuse("the secret is incomplete");
  impl_->secret = secret;
  if (!canned_json_path.empty()) {
    std::ifstream in(canned_json_path, std::ios::binary);
    if (!in) return Refuse("cannot read the canned answers " + canned_json_path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError() || !doc.IsObject()) {
      return Refuse(canned_json_path + " holds no JSON object");
    }
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m) {
      impl_->canned[JsonString(m->name)] =
          m->value.IsString() ? JsonString(m->value) : CompactJson(m->value);
    }
  }

  TlsIdentity cert;
  if (!cert.Make(impl_->cert_host)) return Refuse("cannot make the TLS certificate");
  impl_->ca_pem = cert.ca_pem;
  // The server's SSL_CTX takes its own references to the certificate and key.
  auto server = std::make_unique<httplib::SSLServer>(cert.cert, cert.key);
  if (!server->is_valid()) return Refuse("cannot set up TLS");
  server->set_tcp_nodelay(true);
  server->set_keep_alive_max_count(impl_->keep_alive_requests);
  server->set_keep_alive_timeout(impl_->keep_alive_idle_seconds);
  CountConnections(server.get(), &impl_->accepted);
  WatchTlsTraffic(server->ssl_context());
  // httplib calls its logger once the answer is written.
  server->set_logger([](const httplib::Request&, const httplib::Response&) { AnswerWritten(); });
  Impl* impl = impl_.get();
  auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->Handle(req, res);
  };
  // httplib's default also sets SO_REUSEPORT, which would let a second
  // simulator (another test run) bind the same fixed port and silently take
  // half of the connections. Keep only SO_REUSEADDR so that such a start
  // fails instead.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  server->Post(".*", handler);
  server->Get(".*", handler);
  server->Put(".*", handler);
  server->Delete(".*", handler);
  server->Patch(".*", handler);

  const std::string& address = impl_->listen_address;
  int bound = -1;
  if (port == 0 && address == "127.0.0.1") {
    // A client of "localhost" tries ::1 before 127.0.0.1. The system picks a
    // free port on one address only, and another program may listen on the
    // same number at ::1; the client would end up there. So the port is
    // taken on ::1 first and held there, bound but not listening, so that a
    // connection to it is refused and the client goes on to 127.0.0.1.
    for (int attempt = 0; attempt < 20 && bound < 0; ++attempt) {
      int candidate = 0;
      impl_->ipv6_guard = HoldIpv6Loopback(&candidate);
      if (impl_->ipv6_guard < 0) break;  // no IPv6 loopback: nothing to guard
      if (server->bind_to_port(address, candidate)) {
        bound = candidate;
      } else {
        close(impl_->ipv6_guard);
        impl_->ipv6_guard = -1;
      }
    }
    if (bound < 0 && impl_->ipv6_guard < 0) bound = server->bind_to_any_port(address);
  } else {
    bound = port == 0 ? server->bind_to_any_port(address)
                      : (server->bind_to_port(address, port) ? port : -1);
  }
  if (bound <= 0) {
    return Refuse("cannot listen on " + address + ":" + std::to_string(port) +
                  " (taken by another program, or not allowed)");
  }
  // stop() before the accept loop runs would be lost; the socket already
  // listens, so clients may connect meanwhile.
  std::string error;
  if (!StartAcceptLoop(server.get(), &impl_->thread, &error)) return Refuse(error);
  impl_->port = bound;
  impl_->server = std::move(server);
  return true;
}

bool PlatformSim::Refuse(const std::string& why) {
  impl_->start_error = why;
  return false;
}

const std::string& PlatformSim::StartError() const { return impl_->start_error; }

int PlatformSim::port() const { return impl_->port; }

void PlatformSim::Stop() {
  if (impl_->ipv6_guard >= 0) close(impl_->ipv6_guard);
  impl_->ipv6_guard = -1;
  if (!impl_->server) return;
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->server.reset();
}

void PlatformSim::SetCertificateHost(const std::string& host) { impl_->cert_host = host; }

void PlatformSim::SetListenAddress(const std::string& address) {
  impl_->listen_address = address;
}

std::string PlatformSim::CaPem() const { return impl_->ca_pem; }

void PlatformSim::SetKeepAlive(size_t max_requests, int idle_seconds) {
  impl_->keep_alive_requests = max_requests;
  impl_->keep_alive_idle_seconds = idle_seconds;
}

size_t PlatformSim::AcceptedConnections() const { return impl_->accepted.load(); }

void PlatformSim::SetAccessToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->access_token = token;
}

void PlatformSim::SetCanned(const std::string& path_or_api, const std::string& text) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->canned[path_or_api] = text;
}

bool PlatformSim::SetFault(const std::string& path_or_api, const Fault& fault) {
  std::string key = path_or_api;
  if (key != "*" && !IsRoutePath(key)) {
    key = PathOfApi(path_or_api);
    if (key.empty()) return false;
  }
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults[key] = fault;
  return true;
}

void PlatformSim::ClearFaults() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults.clear();
}

std::vector<RecordedRequest> PlatformSim::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->records;
}

void PlatformSim::ClearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->records.clear();
}

void PlatformSim::KeepRequests(bool keep) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->keep_records = keep;
}

void PlatformSim::SetRequestObserver(std::function<void(RecordedRequest)> observer) {
  if (!impl_->server) impl_->observer = std::move(observer);
}

void PlatformSim::Impl::Check(const httplib::Request& req, RecordedRequest* rec) {
  rec->method = req.method;
  rec->target = req.target;
  rec->host = req.get_header_value("Host");
  rec->headers.assign(req.headers.begin(), req.headers.end());
  rec->body = req.body;

  std::string token;
  {
    std::lock_guard<std::mutex> lock(mu);
    token = access_token;
  }
  const std::string prefix = kDebugTransPrefix;
  bool token_ok = true;
  if (req.target.compare(0, prefix.size(), prefix) == 0) {
    rec->debug_route = true;
    const std::string got_token = req.target.substr(prefix.size());
    token_ok = !got_token.empty() && (token.empty() || got_token == token);
    rec->api_path = FindHeader(rec->headers, "zt-spec-trans-api");
    rec->path_ok = token_ok && IsRoutePath(rec->api_path);
  } else {
    rec->api_path = req.target;
    rec->path_ok = IsRoutePath(req.target);
  }
  rec->content_type_ok = req.get_header_value("Content-Type") == "text/plain";
  rec->version_ok = FindHeader(rec->headers, "zt-secret-ver") == std::to_string(secret.version);
  rec->signature_ok = SignatureMatches(Sign(secret.sign_key, "POST", rec->headers, req.body),
                                       FindHeader(rec->headers, "zt-signature"));
  rec->program_id_ok = FindHeader(rec->headers, "zt-program-id") == secret.program_id;
  std::string plain;
  rec->body_ok = Unpack(secret.AesKey(), req.body, &plain);
  if (rec->body_ok) {
    rec->envelope_text = plain;
    rec->envelope_ok = ParseEnvelope(plain, &rec->envelope, &rec->envelope_compact);
  }

  // The first failing check, in the order the platform makes them, decides.
  struct Rule {
    bool passed;
    int status;
    const char* reason;
  };
  const bool debug_header_missing = rec->debug_route && rec->api_path.empty();
  const Rule rules[] = {
      {req.method == "POST", 405, "method not allowed: only POST is served"},
      {token_ok, 403, "debug transfer: access token missing or wrong"},
      {!debug_header_missing, 400, "debug transfer: zt-spec-trans-api header missing"},
      {rec->path_ok, 404, "unknown API path"},
      {rec->content_type_ok, 400, "content type is not text/plain"},
      {rec->version_ok, 401, "zt-secret-ver missing or wrong"},
      {rec->signature_ok, 401, "zt-signature missing or wrong"},
      {rec->body_ok, 400, "body does not decrypt"},
      {rec->envelope_ok, 400, "envelope is not the expected JSON object"},
  };
  for (const Rule& r : rules) {
    if (!r.passed) {
      rec->status = r.status;
      rec->reason = r.reason;
      return;
    }
  }
  rec->status = 200;
}

std::string PlatformSim::Impl::AnswerText(const RecordedRequest& rec) {
  std::lock_guard<std::mutex> lock(mu);
  auto it = canned.find(rec.api_path);
  if (it != canned.end()) return it->second;
  for (const Route& r : Routes()) {
    if (rec.api_path != r.path) continue;
    it = canned.find(r.api_name);
    if (it != canned.end()) return it->second;
  }
  return rec.envelope_text;
}

namespace {

int64_t Micros(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

// The connection's part of |*served|, as it stands when the request has been
// read (the handler runs once the whole request is in).
void NoteConnection(ServedConnection* c, ServedConnection::Clock::time_point now,
                    ServedPhases* served) {
  served->connection = c->id;
  served->request_on_connection = ++c->requests;
  served->accepted_ms = c->accepted_ms;
  if (served->request_on_connection == 1 && c->handshake_finished) {
    served->queued_us = Micros(c->handshake_start - c->accepted);
    served->tls_us = Micros(c->handshake_done - c->handshake_start);
  }
  // A record read ends the wait; without one seen (never on a TLS
  // connection) the whole time counts as reading.
  const auto first = c->awaiting_request ? c->idle_since : c->first_byte;
  served->wait_us = Micros(first - c->idle_since);
  served->read_us = Micros(now - first);
  served->bytes_in = c->bytes_in - c->bytes_in_mark;
  served->written = std::make_shared<ServedPhases::Written>();
}

}  // namespace

void PlatformSim::Impl::Handle(const httplib::Request& req, httplib::Response& res) {
  const auto start = ServedConnection::Clock::now();
  RecordedRequest rec;
  rec.remote_port = req.remote_port;
  ServedConnection* connection = CurrentConnection();
  if (connection != nullptr) NoteConnection(connection, start, &rec.served);
  Check(req, &rec);

  Fault fault;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = faults.find(rec.api_path);
    if (it == faults.end()) it = faults.find("*");
    if (it != faults.end()) fault = it->second;
  }
  rec.fault = fault.kind;
  if (fault.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delay_ms));

  int drop_fd = -1;
  if (fault.kind == FaultKind::kDropConnection) {
    // The socket is shut down under the TLS layer below, once the record is
    // kept: the client reads EOF at once and gets no response; httplib's
    // later write fails and it closes the fd.
    if (req.ssl != nullptr) drop_fd = SSL_get_fd(req.ssl);
    rec.status = 0;
    res.status = 500;
  } else if (rec.status != 200) {
    res.status = rec.status;
    res.set_content(rec.reason + "\n", "text/plain");
  } else if (fault.kind == FaultKind::kHttpStatus) {
    rec.status = fault.http_status;
    res.status = fault.http_status;
    res.set_content("simulated failure\n", "text/plain");
  } else {
    rec.response_text = AnswerText(rec);
    const std::string ver = std::to_string(secret.version);
    std::string body;
    switch (fault.kind) {
      case FaultKind::kGarbageBody: body = "%%not base64%%"; break;
      case FaultKind::kWrongLengthBody: body = Base64Encode(std::string(48, 'x')); break;
      case FaultKind::kEmptyBody: break;
      default: body = Pack(secret.AesKey(), rec.response_text); break;
    }
    std::string ver_value = ver;
    if (fault.kind == FaultKind::kWrongVersion) ver_value = std::to_string(secret.version + 1u);
    if (fault.kind == FaultKind::kLeadingZeroVersion) ver_value = "0" + ver;
    HeaderList headers = {
        {"zt-status", "0"},
        {"zt-secret-ver", ver_value},
        {"zt-nonce", RandomNonce()},
    };
    const bool recased = fault.kind == FaultKind::kRecasedTimestamp;
    AddTimestamp(fault.timestamp_offset_s - (recased ? kRecordedAnswerAgeS : 0),
                 fault.timestamp_text, fault.omit_timestamp, &headers);
    std::string sig = Sign(secret.sign_key, "POST", headers, body);
    // Signed with the version line, sent under a name the receiver's
    // signing rule does not take.
    if (fault.kind == FaultKind::kUpperCaseVersionName) headers[1].first = "Zt-Secret-Ver";
    if (fault.kind == FaultKind::kBadSignature) sig = CorruptSignature(sig);
    if (fault.kind == FaultKind::kUpperCaseSignature) {
      for (char& c : sig) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (fault.kind != FaultKind::kMissingSignature) headers.emplace_back("zt-signature", sig);
    // Unsigned, and the first of the names that differ only in case: a
    // receiver that looks the name up instead of reading what it verified
    // takes this one.
    if (recased) headers.insert(headers.begin(), {"Zt-Timestamp", NowSeconds()});
    {
      std::lock_guard<std::mutex> lock(mu);
      auto& last = last_answers[rec.api_path];
      if (fault.kind == FaultKind::kReplayAnswer && !last.second.empty()) {
        headers = last.first;
        body = last.second;
      } else {
        last = {headers, body};
      }
    }
    for (const auto& h : headers) res.set_header(h.first.c_str(), h.second);
    res.status = 200;
    res.set_content(body, "text/plain");
  }

  const auto end = ServedConnection::Clock::now();
  rec.served.handle_us = Micros(end - start);
  if (connection != nullptr) connection->answer = rec.served.written;
  bool keep;
  {
    std::lock_guard<std::mutex> lock(mu);
    keep = keep_records;
  }
  // The observer gets its own copy only when the record is kept here too.
  if (observer) observer(keep ? RecordedRequest(rec) : std::move(rec));
  if (keep) {
    std::lock_guard<std::mutex> lock(mu);
    records.push_back(std::move(rec));
  }
  // Only now, so that a client seeing the connection end finds its request
  // among the records.
  if (drop_fd >= 0) ::shutdown(drop_fd, SHUT_RDWR);
  // httplib writes the answer next.
  if (connection != nullptr) connection->answer_start = ServedConnection::Clock::now();
}

// ---------------------------------------------------------------------------

namespace {

// Every fault kind under the name --fault gives it. The load tool walks the
// kinds through FaultName, so a kind added to the enumeration and here is
// driven by its plan or reported as left out.
struct FaultEntry {
  FaultKind kind;
  const char* name;
};
const FaultEntry kFaultTable[] = {
    {FaultKind::kNone, "none"},
    {FaultKind::kHttpStatus, "status"},
    {FaultKind::kWrongVersion, "wrong-version"},
    {FaultKind::kLeadingZeroVersion, "leading-zero-version"},
    {FaultKind::kUpperCaseVersionName, "upper-version-name"},
    {FaultKind::kBadSignature, "bad-signature"},
    {FaultKind::kMissingSignature, "missing-signature"},
    {FaultKind::kUpperCaseSignature, "upper-signature"},
    {FaultKind::kGarbageBody, "garbage-body"},
    {FaultKind::kWrongLengthBody, "wrong-length-body"},
    {FaultKind::kEmptyBody, "empty-body"},
    {FaultKind::kDropConnection, "drop"},
    {FaultKind::kReplayAnswer, "replay"},
    {FaultKind::kRecasedTimestamp, "recased-timestamp"},
};

}  // namespace

bool ParseFault(const std::string& text, Fault* out) {
  const size_t colon = text.find(':');
  const std::string name = text.substr(0, colon);
  const std::string arg = colon == std::string::npos ? "" : text.substr(colon + 1);
  Fault f;
  if (name == "status" || name == "delay") {
    if (arg.empty() || arg.size() > 7 || arg.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    const int n = std::stoi(arg);
    if (name == "status") {
      if (n < 100 || n > 599) return false;
      f = Fault::Status(n);
    } else {
      f = Fault::Delay(n);
    }
    *out = f;
    return true;
  }
  if (name == "ts-offset") {
    const std::string digits = !arg.empty() && arg[0] == '-' ? arg.substr(1) : arg;
    if (digits.empty() || digits.size() > 12 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    *out = Fault::TimestampOffset(std::stoll(arg));
    return true;
  }
  if (name == "no-timestamp" && arg.empty()) {
    Fault f;
    f.omit_timestamp = true;
    *out = f;
    return true;
  }
  if (!arg.empty()) return false;
  for (const FaultEntry& e : kFaultTable) {
    // A status needs its number.
    if (e.kind != FaultKind::kHttpStatus && name == e.name) {
      *out = Fault::Of(e.kind);
      return true;
    }
  }
  return false;
}

const char* FaultName(FaultKind kind) {
  for (const FaultEntry& e : kFaultTable) {
    if (e.kind == kind) return e.name;
  }
  return "?";
}

}  // namespace zentro_sim
