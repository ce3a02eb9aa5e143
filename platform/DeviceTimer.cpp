#include "platform/DeviceTimer.h"

#include <array>
#include <mutex>

namespace emu {
namespace {

// Names are slot index + 1, so that 0 never denotes a timer.
struct TimerTable {
    std::mutex mutex;
    std::array<bool, timerCapacity> inUse{};
};

TimerTable& timers() {
    static TimerTable* table = new TimerTable;  // outlives every static destructor that may use it
    return *table;
}

}  // namespace

bool createTimer(unsigned* timer) {
    TimerTable& table = timers();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (size_t i = 0; i < table.inUse.size(); ++i) {
        if (table.inUse[i]) continue;
        table.inUse[i] = true;
        *timer = unsigned(i + 1);
        return true;
    }
    return false;
}

bool deleteTimer(unsigned timer) {
    TimerTable& table = timers();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (timer == 0 || timer > table.inUse.size() || !table.inUse[timer - 1]) return false;
    table.inUse[timer - 1] = false;
    return true;
}

}  // namespace emu
