// The proxy option's URL: http://[USER:PASSWORD@]HOST:PORT.
//
// Read here, below both the options (which refuse a URL that does not
// parse) and the exchange (which connects through it). The password is
// only ever kept in memory: RedactedProxyUrl is the form fit for a log line.
#ifndef ZENTRO_PROXY_URL_H_
#define ZENTRO_PROXY_URL_H_

#include <string>

namespace Velmora {
namespace Zentro {

struct ProxyUrl {
  std::string host;      // without brackets for an IPv6 address
  int port = 0;
  bool has_credentials = false;
  std::string user;      // percent-decoded
  std::string password;  // percent-decoded
};

// True when |text| is http://[USER[:PASSWORD]@]HOST:PORT[/], HOST being a
// name, an IPv4 address or a bracketed IPv6 address and PORT 1 to 65535;
// fills |*out| then. Any other scheme, or none, is refused.
bool ParseProxyUrl(const std::string& text, ProxyUrl* out);

// |text| fit for a log line: the password replaced by "***"; a URL that
// does not parse gives "(invalid)", since it might hold a password anywhere.
std::string RedactedProxyUrl(const std::string& text);

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_PROXY_URL_H_
