// Parsing and redaction of the proxy URL.
#include "common/proxy_url.h"

#include <cctype>
#include <cstddef>

#include "common/percent_decode.h"

namespace Velmora {
namespace Zentro {
namespace {

// Percent-decodes |in|; false on a broken escape or a decoded NUL, which
// would cut the credentials short where they are used.
bool Decode(const std::string& in, std::string* out) {
  return PercentDecode(in, out) && out->find('\0') == std::string::npos;
}

bool IsHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

}  // namespace

bool ParseProxyUrl(const std::string& text, ProxyUrl* out) {
  static const char kScheme[] = "http://";
  constexpr size_t kSchemeLength = sizeof(kScheme) - 1;
  if (text.size() <= kSchemeLength) return false;
  for (size_t i = 0; i < kSchemeLength; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i]) return false;
  }
  std::string rest = text.substr(kSchemeLength);
  // Only one trailing slash is dropped. Any path, query or fragment left after that refuses the
  // URL.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find_first_of("/?#") != std::string::npos) return false;
  ProxyUrl url;
  // The last '@' ends the user information: a password may hold one only
  // percent-encoded, but names rarely do, and the host never does.
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    const std::string info = rest.substr(0, at);
    rest = rest.substr(at + 1);
    // The first colon splits user from password, so the password may hold raw colons. With no
    // colon, substr takes all of |info| as the user and the password stays empty.
    const size_t colon = info.find(':');
    if (!Decode(info.substr(0, colon), &url.user)) return false;
    if (colon != std::string::npos && !Decode(info.substr(colon + 1), &url.password)) {
      return false;
    }
    // An empty user, as in "@host:80", is refused, and so is a user whose decoded form holds ':'
    // from "%3A".
    if (url.user.empty() || url.user.find(':') != std::string::npos) return false;
    url.has_credentials = true;
  }
  size_t port_at;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    // The ']' must be followed directly by ':', so "[::1]" without a port is refused.
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      return false;
    }
    url.host = rest.substr(1, close - 1);
    for (char c : url.host) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    port_at = close + 2;
  } else {
    // The last colon starts the port, so an unbracketed host with a colon in it fails the
    // character check below.
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    url.host = rest.substr(0, colon);
    for (char c : url.host) {
      if (!IsHostChar(c)) return false;
    }
    port_at = colon + 1;
  }
  if (url.host.empty()) return false;
  const std::string port = rest.substr(port_at);
  // With at most five digits, the number stays below 100000 and cannot overflow before the range
  // check.
  if (port.empty() || port.size() > 5) return false;
  int number = 0;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    number = number * 10 + (c - '0');
  }
  if (number < 1 || number > 65535) return false;
  url.port = number;
  *out = std::move(url);
  return true;
}

std::string RedactedProxyUrl(const std::string& text) {
  if (text.empty()) return text;
  ProxyUrl url;
  if (!ParseProxyUrl(text, &url)) return "(invalid)";
  std::string redacted = "http://";
  if (url.has_credentials) redacted += "***:***@";
  // Only a bracketed host can contain ':', so the brackets are put back. User and password are
  // both masked, even when the password is empty.
  const bool v6 = url.host.find(':') != std::string::npos;
  redacted += v6 ? "[" + url.host + "]" : url.host;
  return redacted + ":" + std::to_string(url.port);
}

}  // namespace Zentro
}  // namespace Velmora
