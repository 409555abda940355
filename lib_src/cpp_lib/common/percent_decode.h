// Percent-decoding of the URL texts the options take (the proxy's
// credentials, the replay store's password and socket path).
#ifndef ZENTRO_PERCENT_DECODE_H_
#define ZENTRO_PERCENT_DECODE_H_

#include <string>

namespace Velmora {
namespace Zentro {

// Replaces |*out| with |text| with every %XX escape decoded; false, leaving
// |*out| untouched, on a '%' not followed by two hexadecimal digits.
bool PercentDecode(const std::string& text, std::string* out);

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_PERCENT_DECODE_H_
