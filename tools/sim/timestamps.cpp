// The signed "zt-timestamp" of answers and callbacks, shifted or malformed
// on request, so that receivers that check the age of messages can be tested
// at both edges of their window.
#include <ctime>
#include <string>

#include "sim_internal.h"

namespace zentro_sim {

void AddTimestamp(int64_t offset_s, const std::string& text, bool omit,
                  HeaderList* headers) {
  if (omit) return;
  if (!text.empty()) {
    headers->emplace_back("zt-timestamp", text);
    return;
  }
  const long long now = static_cast<long long>(std::time(nullptr));
  headers->emplace_back("zt-timestamp", std::to_string(now + offset_s));
}

}  // namespace zentro_sim
