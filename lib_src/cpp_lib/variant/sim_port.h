// The simulator's port as ZENTRO_SIM_PORT names it: read by the development
// runtime and the local variant (spec_config.cpp), and by the tools that
// must know where the local variant will send (tools/load).
#ifndef ZENTRO_VARIANT_SIM_PORT_H_
#define ZENTRO_VARIANT_SIM_PORT_H_

#include <cstdlib>

namespace Velmora {
namespace Zentro {

// The port in ZENTRO_SIM_PORT, or |built_in| when it is unset, empty or not
// a port number (1 to 65535, digits only).
inline int SimPortFromEnvironment(int built_in) {
  const char* text = std::getenv("ZENTRO_SIM_PORT");
  if (text == nullptr || *text == '\0') return built_in;
  char* end = nullptr;
  const long port = std::strtol(text, &end, 10);
  if (*end != '\0' || port < 1 || port > 65535) return built_in;
  return static_cast<int>(port);
}

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_VARIANT_SIM_PORT_H_
