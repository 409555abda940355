// The age check of signed timestamps.
#include "message/message_freshness.h"

#include <ctime>

#include "ZentroSpecSdk.h"

namespace Velmora {
namespace Zentro {

bool ParseTimestamp(const std::string& text, int64_t* seconds) {
  // Eighteen digits cannot overflow 64 bits and reach far past any clock.
  if (text.empty() || text.size() > 18) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *seconds = value;
  return true;
}

int32_t CheckTimestamp(const std::string& timestamp, uint32_t max_age_seconds,
                       int64_t now, int64_t* seconds) {
  if (max_age_seconds == 0) return 0;
  int64_t stamped = 0;
  if (!ParseTimestamp(timestamp, &stamped)) return kSpecErrTimestamp;
  const int64_t distance = stamped > now ? stamped - now : now - stamped;
  if (distance > static_cast<int64_t>(max_age_seconds)) return kSpecErrTimestamp;
  if (seconds != nullptr) *seconds = stamped;
  return 0;
}

int64_t WallClockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace Zentro
}  // namespace Velmora
