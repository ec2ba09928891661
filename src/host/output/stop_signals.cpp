#include "host/output/stop_signals.h"

#include <pthread.h>

namespace intro::host {

namespace {

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

bool IgnoredAtStart(int s) {
    struct sigaction current {};
    return sigaction(s, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
           current.sa_handler == SIG_IGN;
}

}  // namespace

HeldStopSignals::HeldStopSignals() {
    sigemptyset(&held_);
    for (int s : StopSignals) {
        if (!IgnoredAtStart(s))
            sigaddset(&held_, s);
    }
    // Threads started from here on inherit the mask, so the signal stays pending for the run to
    // find instead of being taken by whichever thread the kernel picks.
    pthread_sigmask(SIG_BLOCK, &held_, &before_);
}

HeldStopSignals::~HeldStopSignals() {
    // One that came is taken here, so it does not end the process once let through.
    const timespec now{0, 0};
    while (sigtimedwait(&held_, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

int PendingStopSignal() {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0)
        return 0;
    for (int s : StopSignals) {
        if (sigismember(&pending, s) == 1)
            return s;
    }
    return 0;
}

const char* StopSignalName(int s) {
    switch (s) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

}  // namespace intro::host
