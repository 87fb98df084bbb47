#include "Interruption.h"

#include <csignal>

namespace {

// The handler may only store a flag: everything else waits for the program's own checks.
volatile std::sig_atomic_t requestedBy = 0;

extern "C" void requestStop(int signal) {
    requestedBy = signal;
}

} // namespace

void takeInterruptionsAsRequests() {
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
}

const char* interruptionRequested() {
    switch (requestedBy) {
    case 0:
        return nullptr;
    case SIGINT:
        return "SIGINT";
    default:
        return "SIGTERM";
    }
}
