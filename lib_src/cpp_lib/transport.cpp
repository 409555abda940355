// The HTTPS POST of one API call. Every call has its own headers and signer,
// and its own client unless connection reuse is on (connection_pool.h).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "ZentroSpecSdk.h"
#include "api_routes.h"
#include "connection_pool.h"
#include "exchange_limits.h"
#include "message_stamp.h"
#include "random_ids.h"
#include "server_certificate.h"
#include "sigpipe_guard.h"
#include "spec_config.h"
#include "spec_log.h"
#include "spec_options.h"
#include "spec_sdk_impl.h"
#include "transport_options.h"

namespace Velmora {
namespace Zentro {
namespace {

constexpr const char* kDebugTransPathPrefix =
    "/cgi-bin/chatdata/sdk_debug_trans?access_token=";

// What the socket may carry besides the answer body: status line, headers
// and TLS framing. Past body cap plus this, the answer is refused whatever
// part of it is still coming.
constexpr uint64_t kFramingAllowance = 1u << 20;

struct Answer {
  int status = 0;
  httplib::Headers headers;
  std::string body;
};

enum class Outcome { kAnswered, kFailed, kTooLarge, kDeadline };

// Why an exchange got no answer, for the trace line.
struct Failure {
  int error = 0;                        // the HTTP library's error code
  const char* certificate = nullptr;    // why the server was not trusted
};

template <typename Setter>
void SetTimeout(std::chrono::milliseconds ms, Setter set) {
  set(static_cast<time_t>(ms.count() / 1000),
      static_cast<time_t>((ms.count() % 1000) * 1000));
}

// The per-step timeouts of |settings|, none longer than the whole call.
void SetTimeouts(const TransportSettings& settings, httplib::ClientImpl* client) {
  const auto bounded = [&](std::chrono::milliseconds step) {
    return std::min(step, settings.total_deadline);
  };
  SetTimeout(bounded(settings.connect_timeout),
             [&](time_t s, time_t us) { client->set_connection_timeout(s, us); });
  SetTimeout(bounded(settings.read_timeout),
             [&](time_t s, time_t us) { client->set_read_timeout(s, us); });
  SetTimeout(bounded(settings.write_timeout),
             [&](time_t s, time_t us) { client->set_write_timeout(s, us); });
}

// One POST on |client|. The answer is kept up to |cap| bytes; |*too_large|
// tells when it was refused for its size.
bool Post(httplib::ClientImpl* client, const std::string& path,
          const httplib::Headers& headers, const std::string& body, size_t cap,
          Answer* answer, bool* too_large, httplib::Error* failure) {
  httplib::Request request;
  request.method = "POST";
  request.path = path;
  request.headers = headers;
  request.headers.emplace("Content-Type", "text/plain");
  request.body = body;
  // A declared length past the cap is refused before the body is read;
  // otherwise the body is kept up to the cap, counted after any content
  // decoding (a small compressed answer may inflate past it).
  request.response_handler = [&](const httplib::Response& r) {
    const auto it = r.headers.find("Content-Length");
    if (it != r.headers.end()) {
      const unsigned long long length = std::strtoull(it->second.c_str(), nullptr, 10);
      if (length > cap) {
        *too_large = true;
        return false;
      }
      answer->body.reserve(static_cast<size_t>(length));
    }
    return true;
  };
  request.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
    if (size > cap - answer->body.size()) {
      *too_large = true;
      return false;
    }
    answer->body.append(data, size);
    return true;
  };
  httplib::Response response;
  if (!client->send(request, response, *failure)) return false;
  answer->status = response.status;
  answer->headers = std::move(response.headers);
  return true;
}

Outcome Settle(bool ok, bool too_large, const ExchangeLimits& limits,
               httplib::Error failure, Failure* why) {
  if (too_large || limits.budget_spent()) return Outcome::kTooLarge;
  if (ok) return Outcome::kAnswered;
  why->error = static_cast<int>(failure);
  return limits.deadline_passed() ? Outcome::kDeadline : Outcome::kFailed;
}

// One POST on a connection of its own, closed when the call ends.
Outcome ExchangeOnce(const TransportTarget& target, const TransportSettings& settings,
                     const std::string& path, const httplib::Headers& headers,
                     const std::string& body, ExchangeLimits* limits, Answer* answer,
                     Failure* why) {
  bool too_large = false;
  bool ok = false;
  httplib::Error failure = httplib::Error::Success;
  {
    httplib::SSLClient client(target.host, target.port);
    client.enable_server_certificate_verification(false);
    SetTimeouts(settings, &client);
    if (settings.verify_server_certificate &&
        !RequireVerifiedServer(client.ssl_context(), target.host, settings.ca_file,
                               settings.ca_dir)) {
      why->error = static_cast<int>(httplib::Error::SSLLoadingCerts);
      return Outcome::kFailed;
    }
    if (!limits->Attach(client.ssl_context())) {
      why->error = static_cast<int>(httplib::Error::SSLConnection);
      return Outcome::kFailed;
    }
    ok = Post(&client, path, headers, body, settings.max_answer_bytes, answer,
              &too_large, &failure);
    why->certificate = VerifyFailure(client.ssl_context());
  }
  return Settle(ok, too_large, *limits, failure, why);
}

// One POST on a kept connection (see connection_pool.h). The request is
// never sent twice: only when a kept connection failed before any byte of
// the request reached its socket is the POST made once more, on a new one.
Outcome ExchangeKept(const TransportTarget& target, const TransportSettings& settings,
                     const std::string& path, const httplib::Headers& headers,
                     const std::string& body, ExchangeLimits* limits, Answer* answer,
                     Failure* why) {
  ConnectionPool& pool = ConnectionPool::Shared();
  const ConnectionKey key{target.host, target.port, settings.verify_server_certificate,
                          settings.ca_file, settings.ca_dir};
  std::unique_ptr<KeptClient> client = pool.Take(key);
  bool reused = client != nullptr;
  bool too_large = false;
  bool ok = false;
  httplib::Error failure = httplib::Error::Success;
  for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
    if (attempt == 1) {
      if (!reused || limits->bytes_out() != 0 || too_large || limits->budget_spent() ||
          limits->deadline_passed()) {
        break;
      }
      reused = false;
      *answer = Answer();
      client.reset();
    }
    if (client == nullptr) {
      client = std::make_unique<KeptClient>(key);
      if (!client->ready()) {
        why->error = static_cast<int>(httplib::Error::SSLLoadingCerts);
        return Outcome::kFailed;
      }
    }
    SetTimeouts(settings, client.get());
    ClearVerifyFailure(client->ssl_context());
    if (!limits->Attach(client->ssl_context())) {
      why->error = static_cast<int>(httplib::Error::SSLConnection);
      return Outcome::kFailed;
    }
    if (reused) limits->Adopt(client->ssl());
    ok = Post(client.get(), path, headers, body, settings.max_answer_bytes, answer,
              &too_large, &failure);
  }
  why->certificate = VerifyFailure(client->ssl_context());
  const Outcome outcome = Settle(ok, too_large, *limits, failure, why);
  if (outcome == Outcome::kAnswered && client->connected()) {
    limits->Release(client->ssl_context(), client->ssl());
    pool.Give(std::move(client));
  }
  // Otherwise the connection closes here, while |limits| still watches it.
  return outcome;
}

// One POST with its limits: the total deadline and the answer cap (see
// TransportSettings), with SIGPIPE kept from the calling thread, also while
// the client closes the connection.
Outcome Exchange(const TransportTarget& target, const TransportSettings& settings,
                 const std::string& path, const httplib::Headers& headers,
                 const std::string& body, Answer* answer, Failure* why) {
  const SigpipeGuard no_sigpipe;
  const auto deadline = ExchangeLimits::Clock::now() + settings.total_deadline;
  ExchangeLimits limits(deadline, settings.read_timeout, settings.write_timeout,
                        static_cast<uint64_t>(settings.max_answer_bytes) + kFramingAllowance);
  if (settings.reuse_connections) {
    return ExchangeKept(target, settings, path, headers, body, &limits, answer, why);
  }
  return ExchangeOnce(target, settings, path, headers, body, &limits, answer, why);
}

}  // namespace

int32_t SpecSDKImpl::CommonPost(const SecretInfo& secret,
                                const OptionValues& options,
                                const std::string& api_name,
                                const std::string& path,
                                const std::string& request,
                                std::string* response) const {
  // The debug flag is read once, so host, path and header of one request
  // always agree even if debug mode is opened meanwhile.
  const bool debug = env_->debug_loaded();
  const TransportTarget target{debug ? kDebugHostName : kApiHostName, kApiPort};
  return PostTo(target, WithOptions(BuiltInTransportSettings(), options), debug,
                secret, options, api_name, path, request, response);
}

int32_t SpecSDKImpl::InvokeAt(const TransportTarget& target,
                              const TransportSettings& settings,
                              const std::string& api_name,
                              const std::string& request,
                              std::string* response) const {
  const SecretSnapshot snapshot = secret_info_->Get();
  if (!snapshot->IsComplete()) return kSpecErrSecret;
  const char* path = FindApiPath(api_name);
  if (path == nullptr) return kSpecErrUnknownApi;
  const OptionsSnapshot options = CurrentOptions();
  return PostTo(target, settings, env_->debug_loaded(), *snapshot, *options,
                api_name, path, request, response);
}

int32_t SpecSDKImpl::PostTo(const TransportTarget& target,
                            const TransportSettings& settings, bool debug,
                            const SecretInfo& secret, const OptionValues& options,
                            const std::string& api_name,
                            const std::string& path, const std::string& request,
                            std::string* response) const {
  std::string body;
  if (BuildHttpRequestBody(secret, request, &body) != 0) return kSpecErrSecret;

  httplib::Headers headers;
  headers.emplace("zt-status", "0");
  headers.emplace("zt-program-id", secret.program_id);
  StampAndSign(secret, "POST", body, &headers);
  const std::string nonce = headers.find("zt-nonce")->second;
  const std::string req_id = req_id_.empty() ? GenRandomId() : req_id_;
  headers.emplace("zt-req-id", req_id);
  headers.emplace("zt-spec-sdk-version", kSdkVersionHeader);

  std::string request_path;
  if (debug) {
    request_path = kDebugTransPathPrefix + env_->debug_access_token();
    headers.emplace("zt-spec-trans-api", path);
  } else {
    request_path = path;
  }

  Answer answer;
  Failure why;
  const Outcome outcome =
      Exchange(target, settings, request_path, headers, body, &answer, &why);
  if (outcome == Outcome::kTooLarge) {
    ZT_LOG_ID(req_id, LOG_INFO,
              "TRACE invoke:debug=%d,api_name=%s,nonce=%s,error=answer larger "
              "than %zu bytes",
              debug ? 1 : 0, api_name.c_str(), nonce.c_str(),
              settings.max_answer_bytes);
    return kSpecErrAnswerTooLarge;
  }
  if (outcome != Outcome::kAnswered) {
    ZT_LOG_ID(req_id, LOG_INFO,
              "TRACE invoke:debug=%d,api_name=%s,nonce=%s,error=%d%s%s%s", debug ? 1 : 0,
              api_name.c_str(), nonce.c_str(), why.error,
              outcome == Outcome::kDeadline ? ",deadline passed" : "",
              why.certificate != nullptr ? ",server certificate not trusted: " : "",
              why.certificate != nullptr ? why.certificate : "");
    return kSpecErrNoResponse;
  }
  ZT_LOG_ID(req_id, LOG_INFO,
            "TRACE invoke:debug=%d,api_name=%s,nonce=%s,status=%d", debug ? 1 : 0,
            api_name.c_str(), nonce.c_str(), answer.status);
  if (answer.status == 200) {
    return ParseResponse(secret, options, answer.headers, answer.body, response);
  }
  if (debug) {
    for (const auto& header : answer.headers) {
      ZT_LOG_ID(req_id, LOG_ERR, "RSP_HEADER %s: %s", header.first.c_str(),
                header.second.c_str());
    }
    ZT_LOG_ID(req_id, LOG_ERR, "BODY: %s", answer.body.c_str());
  }
  return kSpecErrHttpStatus;
}

}  // namespace Zentro
}  // namespace Velmora
