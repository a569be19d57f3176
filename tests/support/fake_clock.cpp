#include "support/fake_clock.h"

namespace tavelo::testing {

FakeClock::FakeClock(std::int64_t utcTicks, std::int64_t localOffsetTicks)
    : utc_(utcTicks), offset_(localOffsetTicks), previous_(engine::Clock::SetCurrent(this)) {}

FakeClock::~FakeClock() {
    engine::Clock* installed = engine::Clock::SetCurrent(previous_);
    if (installed != this) {
        engine::Clock::SetCurrent(installed);  // another clock took over meanwhile: keep it
    }
}

}  // namespace tavelo::testing
