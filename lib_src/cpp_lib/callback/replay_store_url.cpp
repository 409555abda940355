// Parsing of replay store URLs.
#include "callback/replay_store_url.h"

#include <sys/un.h>

#include <cstddef>
#include <utility>

#include "common/percent_decode.h"

namespace Velmora {
namespace Zentro {
namespace {

// Only ASCII '0' to '9'; unlike std::isdigit, the result does not depend on the locale.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Plain decimal of 1 to |max_digits| digits, at most |max_value|.
bool ParseNumber(const std::string& text, size_t max_digits, uint32_t max_value,
                 uint32_t* out) {
  // Empty text and text longer than |max_digits| are refused before any arithmetic, so at most
  // nine digits are summed and the 64-bit value cannot overflow.
  if (text.empty() || text.size() > max_digits) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // The range check applies to the whole value: "65536" has only five digits but exceeds 65535, so
  // it is refused. Leading zeros pass, so "06379" reads as 6379.
  if (value > max_value) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '.' ||
         c == '-' || c == '_';
}

// Databases are numbered from 0; Redis's own limit is set by its
// configuration, so only an absurd number is refused here.
constexpr size_t kMaxDatabaseDigits = 9;
// This is the largest nine-digit number, so the digit limit and the value limit agree, and both
// fit a uint32_t.
constexpr uint32_t kMaxDatabase = 999999999;

bool ParseRedis(const std::string& rest, ReplayStoreAddress* out, const char** reason) {
  if (rest.find_first_of("?#") != std::string::npos) {
    *reason = "a redis:// URL takes no parameters";
    return false;
  }
  // The authority runs to the first '/', and the path keeps that slash: "h:6380/2" gives "h:6380"
  // and "/2".
  const size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  const std::string path = slash == std::string::npos ? "" : rest.substr(slash);

  std::string host_port = authority;
  // The last '@' ends the user part, so ":p@ss@h" gives the user part ":p@ss".
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string userinfo = authority.substr(0, at);
    // Only the ":PASSWORD" form is read. "user:pw@h" and "@h" are both refused here.
    if (userinfo.empty() || userinfo[0] != ':') {
      *reason = "user names are not supported (write redis://:PASSWORD@HOST)";
      return false;
    }
    if (userinfo.size() == 1) {
      *reason = "empty password";
      return false;
    }
    if (!PercentDecode(userinfo.substr(1), &out->password)) {
      *reason = "bad %-escape in the password";
      return false;
    }
    host_port = authority.substr(at + 1);
  }

  std::string port_text;
  // A bracketed host is an IPv6 literal: "[::1]:6380" gives host "::1" and port text "6380".
  if (!host_port.empty() && host_port[0] == '[') {
    const size_t close = host_port.find(']');
    if (close == std::string::npos) {
      *reason = "unclosed [ in the host";
      return false;
    }
    out->host = host_port.substr(1, close - 1);
    if (out->host.empty() ||
        out->host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) {
      *reason = "bad IPv6 address";
      return false;
    }
    const std::string after = host_port.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        *reason = "unexpected text after the IPv6 address";
        return false;
      }
      port_text = after.substr(1);
      if (port_text.empty()) {
        *reason = "empty port";
        return false;
      }
    }
  } else {
    // The first ':' splits host from port: "cache.local:6380" gives "cache.local" and "6380". With
    // no colon, the whole text is the host.
    const size_t colon = host_port.find(':');
    out->host = host_port.substr(0, colon);
    if (colon != std::string::npos) {
      port_text = host_port.substr(colon + 1);
      if (port_text.empty()) {
        *reason = "empty port";
        return false;
      }
    }
    if (out->host.empty()) {
      *reason = "no host";
      return false;
    }
    for (char c : out->host) {
      if (!IsHostChar(c)) {
        *reason = "bad character in the host";
        return false;
      }
    }
  }
  if (!port_text.empty()) {
    uint32_t port = 0;
    // Port 0 passes ParseNumber but is refused here, so the accepted range is 1 to 65535. With no
    // port text, |port| keeps the default of 6379.
    if (!ParseNumber(port_text, 5, 65535, &port) || port == 0) {
      *reason = "port not a number from 1 to 65535";
      return false;
    }
    out->port = static_cast<int>(port);
  }
  // "" and "/" both mean database 0, as other Redis clients read them.
  if (path.size() > 1 &&
      !ParseNumber(path.substr(1), kMaxDatabaseDigits, kMaxDatabase, &out->database)) {
    *reason = "database not a plain decimal number";
    return false;
  }
  return true;
}

bool ParseUnix(const std::string& rest, ReplayStoreAddress* out, const char** reason) {
  if (rest.empty() || rest[0] != '/') {
    *reason = "a unix:// URL names no host: write unix:///PATH";
    return false;
  }
  if (rest.find('#') != std::string::npos) {
    *reason = "a unix:// URL takes no fragment";
    return false;
  }
  const size_t question = rest.find('?');
  // Decoding comes before the checks below, so an escaped control byte such as %0A is still
  // caught.
  if (!PercentDecode(rest.substr(0, question), &out->socket_path)) {
    *reason = "bad %-escape in the socket path";
    return false;
  }
  // The kernel's limit, with room for the terminating NUL.
  if (out->socket_path.size() < 2 || out->socket_path.back() == '/' ||
      out->socket_path.size() >= sizeof(sockaddr_un::sun_path)) {
    *reason = "socket path empty, a folder, or too long";
    return false;
  }
  for (char c : out->socket_path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      *reason = "control character in the socket path";
      return false;
    }
  }
  if (question == std::string::npos) return true;
  const std::string query = rest.substr(question + 1);
  // The query must begin with the literal "db=". "db=2&x=1" fails because '&' is not a digit, and
  // "db=" alone fails as empty. With no query at all, |database| stays 0.
  if (query.compare(0, 3, "db=") != 0 ||
      !ParseNumber(query.substr(3), kMaxDatabaseDigits, kMaxDatabase, &out->database)) {
    *reason = "the only parameter of a unix:// URL is db=N";
    return false;
  }
  return true;
}

}  // namespace

std::string ReplayStoreAddress::Redacted() const {
  if (is_unix()) {
    std::string text = "unix://" + socket_path;
    if (database != 0) text += "?db=" + std::to_string(database);
    return text;
  }
  std::string text = "redis://";
  if (!password.empty()) text += ":***@";
  // A host containing ':' can only be an IPv6 literal, so it is put back between brackets.
  text += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  text += ":" + std::to_string(port) + "/" + std::to_string(database);
  return text;
}

// First checks every byte, then dispatches on the scheme. Parsing goes into a local address, so
// |*out| changes only on success.
bool ParseReplayStoreUrl(const std::string& url, ReplayStoreAddress* out,
                         const char** reason) {
  const char* why = nullptr;
  for (char c : url) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Anything outside printable ASCII is written as %XX in a URL; a blank
    // or a line feed here is a copy-and-paste accident.
    if (b <= 0x20 || b >= 0x7F) why = "blank, control or non-ASCII character";
  }
  ReplayStoreAddress parsed;
  if (why == nullptr) {
    if (StartsWithNoCase(url, "redis://")) {
      if (!ParseRedis(url.substr(8), &parsed, &why)) parsed = ReplayStoreAddress();
    } else if (StartsWithNoCase(url, "unix://")) {
      if (!ParseUnix(url.substr(7), &parsed, &why)) parsed = ReplayStoreAddress();
    } else if (StartsWithNoCase(url, "rediss://")) {
      why = "TLS (rediss://) is not supported: reach the store on a private "
            "network or a Unix socket";
    } else {
      why = "the URL must start with redis:// or unix://";
    }
  }
  // |reason| may be null. When it is not, it receives null on success.
  if (reason != nullptr) *reason = why;
  if (why != nullptr) return false;
  *out = std::move(parsed);
  return true;
}

}  // namespace Zentro
}  // namespace Velmora
