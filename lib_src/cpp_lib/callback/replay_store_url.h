// Where a shared replay memory lives, written as a URL:
//
//   redis://[:PASSWORD@]HOST[:PORT][/DB]   a Redis server over TCP (port 6379
//                                          and database 0 when not given)
//   unix:///PATH[?db=N]                    a Redis server on a Unix socket
//
// The password may hold any byte written as %XX. Anything else (TLS, a user
// name, an unknown parameter, a blank or control character, a port or a
// database out of range) is refused: a URL that does not say exactly one
// thing is a mistake the caller wants to hear about when the options are
// set, not at the first callback.
//
// The password must never reach a log line or an error text, so the parsed
// form carries a redacted text for both, and the reasons for a refusal never
// quote the URL.
#ifndef ZENTRO_REPLAY_STORE_URL_H_
#define ZENTRO_REPLAY_STORE_URL_H_

#include <cstdint>
#include <string>

namespace Velmora {
namespace Zentro {

struct ReplayStoreAddress {
  // A host name, an IPv4 address or an IPv6 address (without its brackets);
  // empty for a Unix socket.
  std::string host;
  int port = 6379;
  // The socket's path; empty for TCP.
  std::string socket_path;
  std::string password;  // empty: no AUTH
  uint32_t database = 0;

  bool is_unix() const { return !socket_path.empty(); }
  // The URL with the password replaced by "***": the only form of the
  // address that may be logged or shown.
  std::string Redacted() const;
};

// Parses |url| into |*out| and returns true, or returns false with a short
// English reason in |*reason| (which never quotes the URL) and |*out|
// untouched.
bool ParseReplayStoreUrl(const std::string& url, ReplayStoreAddress* out,
                         const char** reason);

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_REPLAY_STORE_URL_H_
