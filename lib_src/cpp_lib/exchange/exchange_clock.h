// The time the exchange layer reads: deadlines of calls and the age of idle
// connections. A seam, so that tests can move time by hand instead of
// sleeping; the library itself always runs on the steady clock.
#ifndef ZENTRO_EXCHANGE_CLOCK_H_
#define ZENTRO_EXCHANGE_CLOCK_H_

#include <chrono>

namespace Velmora {
namespace Zentro {

class ExchangeClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~ExchangeClock() = default;
  // Never goes back. Called from any thread.
  virtual TimePoint Now() const = 0;
};

// std::chrono::steady_clock; lives as long as the process.
const ExchangeClock& SteadyExchangeClock();

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_EXCHANGE_CLOCK_H_
