#include "app/SignalCleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace {

// A handler may only read what needs no lock: the name in a fixed buffer and
// a flag that says whether it is whole.
char temporaryName[8192];
volatile sig_atomic_t temporaryNameHeld = 0;

extern "C" void removeTemporaryAndEnd(int signalNumber)
{
    if (temporaryNameHeld) (void)unlink(temporaryName);
    // The default action, once this handler returns: the status a shell and
    // a parent see is that of the signal.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

class InFlightName : public TemporaryFileWatch
{
public:
    void temporaryFile(const char* path) override
    {
        temporaryNameHeld = 0;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        // A name beyond the buffer cannot be removed by the handler; such a
        // file is left behind under its temporary name only, never the target's.
        if (!path || std::strlen(path) >= sizeof temporaryName) return;
        std::memcpy(temporaryName, path, std::strlen(path) + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        temporaryNameHeld = 1;
    }
};

}  // namespace

void removeOutputInFlightOnSignal()
{
    struct sigaction action = {};
    action.sa_handler = removeTemporaryAndEnd;
    sigemptyset(&action.sa_mask);
    // Both are blocked while either runs, so that one name is removed once.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGINT, SIGTERM}) {
        struct sigaction previous;
        // A signal ignored by whoever started the program (nohup, a shell's
        // background job) stays ignored.
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signalNumber, &action, nullptr);
    }
}

TemporaryFileWatch& outputInFlight()
{
    static InFlightName watch;
    return watch;
}
