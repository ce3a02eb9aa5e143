/*
 * Reads the system clock in whole microseconds and scales the count to seconds.
 */
#include "base/Timing.h"

#include <chrono>

double currentTime()
{
    using namespace std::chrono;
    const auto sinceEpoch = system_clock::now().time_since_epoch();
    return duration_cast<microseconds>(sinceEpoch).count() * 1e-6;
}
