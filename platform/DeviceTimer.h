#pragma once
// The SDK utility library's timers, as far as the viewer uses them: it creates
// one at start-up and never reads it. Creation fails once all slots are taken.

namespace emu {

// Number of timers that can exist at once.
constexpr int timerCapacity = 64;

// Creates a timer and returns its name (never 0); false when all
// timerCapacity slots are in use (the name is then left unchanged).
bool createTimer(unsigned* timer);

// Releases a timer; false for a name that does not denote one.
bool deleteTimer(unsigned timer);

}  // namespace emu
