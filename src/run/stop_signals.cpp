#include "stop_signals.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#include <pthread.h>

namespace tarvolin {

namespace {

// The first stop signal caught, 0 while none has been. The one global of the
// unit: a signal handler can reach nothing else. Lock-free, so the handler may
// set it and every thread read it.
std::atomic<int> first_stop_signal(0);
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set from a signal handler");

// SIGPIPE too: standard output read by a program that has ended (a pipe into
// `head`) would otherwise end the run at whatever point the table had reached.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void note_stop_signal(int sig) {
    int none = 0;
    first_stop_signal.compare_exchange_strong(none, sig);
}

}  // namespace

void catch_stop_signals() {
    for (int sig : stop_signals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = note_stop_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: a blocked console write returns EINTR
        sigaction(sig, &sa, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

void release_stop_signals() {
    for (int sig : stop_signals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != note_stop_signal) continue;
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

int stop_signal() { return first_stop_signal.load(std::memory_order_relaxed); }

const std::atomic<int>& stop_flag() { return first_stop_signal; }

const char* signal_name(int sig) {
    switch (sig) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGPIPE: return "SIGPIPE";
        default: return "a signal";
    }
}

void end_by_signal(int sig) {
    std::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(sig);
    std::_Exit(128 + sig);  // only if the signal does not end the process
}

void block_stop_signals(bool block) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : stop_signals) sigaddset(&set, sig);
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

}  // namespace tarvolin
