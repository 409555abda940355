// The limits of one HTTPS exchange with the gateway. One small structure so
// that options set at run time can later replace the built-in values without
// touching the transport.
#ifndef ZENTRO_TRANSPORT_SETTINGS_H_
#define ZENTRO_TRANSPORT_SETTINGS_H_

#include <chrono>
#include <cstddef>
#include <string>

namespace Velmora {
namespace Zentro {

struct TransportSettings {
  // TCP connect; the HTTP library's own default (300 s).
  std::chrono::milliseconds connect_timeout{300000};
  // Longest silence while waiting for the gateway's bytes. 30 s in the
  // shipped library; the local variant may set a shorter one at build time.
  std::chrono::milliseconds read_timeout{30000};
  // Longest wait for the gateway to take more of the request; the HTTP
  // library's own default (5 s).
  std::chrono::milliseconds write_timeout{5000};
  // Bound on the whole call, from the connect to the last byte of the
  // answer. The per-step timeouts restart with every byte, so without it a
  // gateway that trickles one byte every few seconds holds a call forever.
  // Every wait of the call (lookup, connect, proxy, handshake, write, read)
  // ends at the deadline at the latest.
  std::chrono::milliseconds total_deadline{300000};
  // Largest answer body the call accepts (after any content decoding);
  // nothing past it is read and the call returns kSpecErrAnswerTooLarge.
  size_t max_answer_bytes = 64u << 20;

  // Verify the gateway's certificate chain and host name. Off by default:
  // the gateway is then trusted on the strength of the signed answers.
  bool verify_server_certificate = false;
  // Trusted authorities for the check: a PEM bundle and a hashed folder;
  // both empty means the system's store.
  std::string ca_file;
  std::string ca_dir;

  // Keep connections open between calls (see connection_pool.h). Off by
  // default: every call opens its own connection and closes it.
  bool reuse_connections = false;

  // The proxy every connection goes through (http://[USER:PASSWORD@]HOST:
  // PORT; empty: none) and the hosts reached directly all the same (see
  // proxy_route.h). The environment's, when the program asked for it, are
  // already in here.
  std::string proxy;
  std::string no_proxy;
};

// The settings of this build variant (see the ZENTRO_*READ_TIMEOUT_MS,
// ZENTRO_*TOTAL_DEADLINE_MS and ZENTRO_MAX_ANSWER_BYTES build options).
const TransportSettings& BuiltInTransportSettings();

// Where one request goes: the gateway (or debug-transfer) host and its port.
// Tests point a call elsewhere through SpecSDKImpl::InvokeAt.
struct TransportTarget {
  std::string host;
  int port = 0;
};

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_TRANSPORT_SETTINGS_H_
