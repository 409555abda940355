// Proxy selection: the environment, the no-proxy list, the credentials.
#include "exchange/proxy_route.h"

#include <cctype>
#include <cstdlib>

#include "common/proxy_url.h"
#include "util/iBase64.h"

namespace Velmora {
namespace Zentro {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string Unbracketed(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// secure_getenv: a set-user-ID program takes no proxy from the environment
// of whoever started it.
const char* FirstSet(const char* a, const char* b) {
  const char* value = secure_getenv(a);
  if (value != nullptr && *value != '\0') return value;
  value = secure_getenv(b);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

void TakeProxyFromEnvironment(std::string* proxy_url, std::string* no_proxy) {
  // Upper-case HTTP_PROXY is never read: a CGI program gets it from the
  // client's "Proxy:" header. The https_ names are the ones for TLS targets.
  if (proxy_url->empty()) {
    if (const char* value = FirstSet("https_proxy", "HTTPS_PROXY")) *proxy_url = value;
  }
  if (no_proxy->empty()) {
    if (const char* value = FirstSet("no_proxy", "NO_PROXY")) *no_proxy = value;
  }
}

bool NoProxyMatches(const std::string& no_proxy, const std::string& host) {
  const std::string name = Lower(Unbracketed(host));
  size_t start = 0;
  while (start <= no_proxy.size()) {
    size_t end = no_proxy.find(',', start);
    if (end == std::string::npos) end = no_proxy.size();
    std::string entry = Lower(Unbracketed(Trimmed(no_proxy.substr(start, end - start))));
    start = end + 1;
    if (entry == "*") return true;
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (name == entry) return true;
    if (name.size() > entry.size() && name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
        name[name.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

namespace {

bool RouteFor(const std::string& proxy_url, const std::string& no_proxy,
              const std::string& host, ProxyRoute* route) {
  *route = ProxyRoute();
  if (proxy_url.empty() || NoProxyMatches(no_proxy, host)) return true;
  ProxyUrl url;
  if (!ParseProxyUrl(proxy_url, &url)) return false;
  route->host = url.host;
  route->port = url.port;
  if (url.has_credentials) {
    const std::string pair = url.user + ":" + url.password;
    std::string encoded;
    Comm::EncodeBase64(reinterpret_cast<const unsigned char*>(pair.data()), encoded,
                       static_cast<int>(pair.size()));
    route->authorization = "Basic " + encoded;
  }
  return true;
}

}  // namespace

bool ChooseProxy(const std::string& proxy_url, const std::string& no_proxy,
                 const std::string& host, ProxyRoute* route) {
  if (proxy_url.empty()) {
    *route = ProxyRoute();
    return true;
  }
  // A thread's calls nearly always ask for the route they asked for last:
  // that one is kept, rather than the URL parsed, the list matched and the
  // credentials encoded again for every call.
  struct Last {
    std::string proxy_url, no_proxy, host;
    ProxyRoute route;
    bool parsed = false;
    bool valid = false;
  };
  thread_local Last last;
  if (!last.valid || last.proxy_url != proxy_url || last.no_proxy != no_proxy ||
      last.host != host) {
    last.parsed = RouteFor(proxy_url, no_proxy, host, &last.route);
    last.proxy_url = proxy_url;
    last.no_proxy = no_proxy;
    last.host = host;
    last.valid = true;
  }
  *route = last.route;
  return last.parsed;
}

}  // namespace Zentro
}  // namespace Velmora
