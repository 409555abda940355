// Wiring of the traffic log, record file and inspector for "serve".
#include "inspector_setup.h"

#include <cctype>

namespace zentro_sim {

// Checks and stores the options only; starting anything is left to Attach, StartProxy and
// StartInspector, which read the fields set here.
bool InspectorSetup::Configure(const std::string* inspect, const std::string& keep,
                               const std::string& record, bool allow_remote,
                               std::string* error) {
  if (inspect != nullptr) {
    if (!ParseInspectAddress(*inspect, &address_, &port_)) {
      *error = "--inspect takes [ADDR:]PORT with a numeric address";
      return false;
    }
    // Numeric addresses other than loopback are refused unless --inspect-allow-remote is given, so
    // a remote inspector is served only when explicitly requested.
    if (!InspectAddressIsLocal(address_) && !allow_remote) {
      *error = "--inspect " + *inspect +
               " would show decrypted traffic, and send callbacks, for anyone who reaches "
               "that address. Leave out the address to serve 127.0.0.1 only, or add "
               "--inspect-allow-remote: every request then needs the access token printed "
               "at start";
      return false;
    }
    wanted_ = true;
  } else if (allow_remote) {
    *error = "--inspect-allow-remote goes with --inspect ADDR:PORT";
    return false;
  }
  if (!keep.empty()) {
    // The size limit runs before stoul, so the number always fits; "0000" passes the size and
    // digit tests but parses to 0 and is refused.
    if (keep.size() > 7 || keep.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(keep) == 0) {
      *error = "--inspect-keep takes a count from 1 to 9999999";
      return false;
    }
    keep_ = std::stoul(keep);
  }
  record_ = record;
  return true;
}

bool InspectorSetup::Attach(PlatformSim* sim, std::string* error,
                            std::function<void(const RecordedRequest&)> also) {
  // With neither --inspect nor --record there is no log; the observer, if any, only forwards to
  // |also|.
  if (!wanted_ && record_.empty()) {
    if (also) sim->SetRequestObserver([also](RecordedRequest r) { also(r); });
    return true;
  }
  // The ring holds keep_ entries, kDefaultInspectKeep unless --inspect-keep changed it.
  log_ = std::make_unique<TrafficLog>(keep_);
  std::string why;
  if (!record_.empty() && !log_->OpenRecordFile(record_, &why)) {
    *error = "refusing the record file " + record_ + ": " + why;
    return false;
  }
  TrafficLog* log = log_.get();
  sim->SetRequestObserver([log, also](RecordedRequest r) {
    // |also| runs before the request is moved into the log, while |r| is still whole.
    if (also) also(r);
    log->AddRequest(std::move(r));
  });
  return true;
}

bool InspectorSetup::ConfigureProxy(bool via_proxy, const std::string* require_auth,
                                    std::string* error) {
  if (require_auth != nullptr) {
    if (!via_proxy) {
      *error = "--proxy-require-auth goes with --via-proxy";
      return false;
    }
    // Only a value with a colon is stored, so ProxyUrl can always split proxy_auth_ at its first
    // colon.
    if (require_auth->find(':') == std::string::npos) {
      *error = "--proxy-require-auth takes USER:PASSWORD";
      return false;
    }
    proxy_auth_ = *require_auth;
  }
  via_proxy_ = via_proxy;
  return true;
}

bool InspectorSetup::StartProxy(std::string* error) {
  if (!via_proxy_) return true;
  proxy_ = std::make_unique<ConnectProxy>();
  if (!proxy_auth_.empty()) proxy_->RequireAuth(proxy_auth_);
  // Tunnel records are capped at the same count as log entries.
  proxy_->KeepTunnels(keep_);
  // The proxy listens on loopback with port 0, so it takes any free port; on failure proxy_ is
  // cleared and ProxyUrl returns "".
  if (!proxy_->Start("127.0.0.1", 0)) {
    proxy_.reset();
    *error = "cannot start the proxy on 127.0.0.1";
    return false;
  }
  return true;
}

namespace {

// What a URL's user information may hold as it is; the rest is %XX.
std::string PercentEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high and low nibbles become two hex digits: a space (0x20) becomes "%20" and '@'
      // (0x40) becomes "%40". Because ':' and '@' are always encoded, they cannot split the user
      // information.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string InspectorSetup::ProxyUrl(bool with_credentials) const {
  if (!proxy_) return "";
  std::string credentials;
  if (with_credentials && !proxy_auth_.empty()) {
    // The split is at the first colon, so a password that contains colons stays whole.
    const size_t colon = proxy_auth_.find(':');
    credentials = PercentEncoded(proxy_auth_.substr(0, colon)) + ":" +
                  PercentEncoded(proxy_auth_.substr(colon + 1)) + "@";
  }
  return "http://" + credentials + "127.0.0.1:" + std::to_string(proxy_->port());
}

bool InspectorSetup::StartInspector(const SimSecret& secret, int gateway_port,
                                    std::string* error) {
  if (!wanted_) return true;
  // log_ comes from Attach, which makes it whenever wanted_ is set, so Attach must run first;
  // proxy_ is null without --via-proxy.
  inspector_ = std::make_unique<Inspector>(log_.get(), secret, gateway_port);
  inspector_->ShowTunnelsOf(proxy_.get());
  std::string why;
  if (!inspector_->Start(address_, port_, &why)) {
    inspector_.reset();
    *error = "cannot serve the inspector: " + why;
    return false;
  }
  return true;
}

std::string InspectorSetup::AccessLines() const {
  // The token is empty on loopback, so nothing is printed there.
  if (!inspector_ || inspector_->AccessToken().empty()) return "";
  return "zentro-sim inspector access token: " + inspector_->AccessToken() +
         " (JSON API: header " + kInspectorTokenHeader + ")\n" +
         "zentro-sim inspector login link (works once): " + inspector_->LoginUrl() + "\n";
}

}  // namespace zentro_sim
