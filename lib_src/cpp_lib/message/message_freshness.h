// The age check of a message's signed "zt-timestamp". The timestamp is
// covered by the signature, so once the signature holds, its value is the
// sender's; comparing it with the local clock bounds how long a captured
// message can be played back.
#ifndef ZENTRO_MESSAGE_FRESHNESS_H_
#define ZENTRO_MESSAGE_FRESHNESS_H_

#include <cstdint>
#include <string>

namespace Velmora {
namespace Zentro {

// Reads |text| as plain decimal seconds: one to eighteen ASCII digits and
// nothing else (no sign, blank or leading '+'). False for anything else.
bool ParseTimestamp(const std::string& text, int64_t* seconds);

// 0 when |max_age_seconds| is 0 (not checked) or |timestamp| is plain
// decimal and at most |max_age_seconds| away from |now| in either
// direction; kSpecErrTimestamp otherwise. The parsed value goes to
// |*seconds| when not null.
int32_t CheckTimestamp(const std::string& timestamp, uint32_t max_age_seconds,
                       int64_t now, int64_t* seconds);

// The local clock in whole seconds since 1970 (UTC).
int64_t WallClockSeconds();

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_MESSAGE_FRESHNESS_H_
