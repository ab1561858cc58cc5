#include <pthread.h>
#include <signal.h>

#include "devserver/program_support.h"

namespace brm::devserver {

namespace {

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

StopSignals::StopSignals() {
    const sigset_t set = stop_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int StopSignals::wait() {
    const sigset_t set = stop_set();
    int sig = 0;
    sigwait(&set, &sig);
    return sig;
}

}  // namespace brm::devserver
