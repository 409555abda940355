// The transport's settings for one call: the built-in limits of the build,
// with whatever the program set in its options laid over them.
#ifndef ZENTRO_TRANSPORT_OPTIONS_H_
#define ZENTRO_TRANSPORT_OPTIONS_H_

#include "ZentroSpecSdk.h"
#include "common/spec_options.h"
#include "exchange/transport_settings.h"

namespace Velmora {
namespace Zentro {

// |base| with the transport fields of |options|: a timeout of 0 keeps the
// one of |base|; verification, trusted authorities and reuse are taken as
// they are.
TransportSettings WithOptions(const TransportSettings& base, const OptionValues& options);

// Whether connections kept under |before| may still serve calls made under
// |after|: reuse stays on and the TLS and proxy settings are the same.
bool KeptConnectionsStillFit(const OptionValues& before, const OptionValues& after);

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_TRANSPORT_OPTIONS_H_
