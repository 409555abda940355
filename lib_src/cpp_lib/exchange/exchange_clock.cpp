// The steady clock behind every exchange of the library.
#include "exchange/exchange_clock.h"

namespace Velmora {
namespace Zentro {
namespace {

class SteadyClock final : public ExchangeClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const ExchangeClock& SteadyExchangeClock() {
  // Never destroyed: calls made from static destructors still read it.
  static const SteadyClock* const clock = new SteadyClock();
  return *clock;
}

}  // namespace Zentro
}  // namespace Velmora
