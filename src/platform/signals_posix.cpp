// POSIX signals: SIGINT, SIGTERM, SIGHUP and SIGPIPE all end the run the same way.
// The handler only records the signal; without SA_RESTART a blocking console read
// returns at once, so the run notices it there too.
#include <poll.h>
#include <signal.h>

#include "platform/signals.h"

namespace qov {

namespace {
volatile sig_atomic_t pending_signal = 0;
const int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void note_signal(int signal_number) { pending_signal = signal_number; }

void set_all(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int s : kBreakSignals) sigaction(s, &action, nullptr);
}
}  // namespace

void platform_install_break_handlers() { set_all(note_signal); }

int platform_break_pending() { return pending_signal; }

void platform_ignore_breaks() { set_all(SIG_IGN); }

// The signals stay blocked from the check of pending_signal until ppoll, which
// unblocks them only while it waits: one that arrives in between interrupts the wait
// instead of being slept through by a blocking read.
bool platform_wait_for_input(int fd) {
    sigset_t breaks, previous;
    sigemptyset(&breaks);
    for (int s : kBreakSignals) sigaddset(&breaks, s);
    sigprocmask(SIG_BLOCK, &breaks, &previous);
    bool ready = false;
    if (!pending_signal) {
        struct pollfd p = {fd, POLLIN, 0};
        ready = ppoll(&p, 1, nullptr, &previous) > 0;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return ready || !pending_signal;
}

}  // namespace qov
