// POSIX signals: SIGINT, SIGTERM, SIGHUP and SIGPIPE all end the run the same way.
// The handler only records the signal; the console read and the pauses wait in a way
// that a signal ends at once, so the run notices it there too.
#include <poll.h>
#include <signal.h>
#include <time.h>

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
bool platform_wait_unless_break(int fd, unsigned seconds) {
    sigset_t breaks, previous;
    sigemptyset(&breaks);
    for (int s : kBreakSignals) sigaddset(&breaks, s);
    sigprocmask(SIG_BLOCK, &breaks, &previous);
    if (!pending_signal) {
        struct pollfd p = {fd, POLLIN, 0};
        const struct timespec pause = {static_cast<time_t>(seconds), 0};
        if (fd >= 0)
            (void)ppoll(&p, 1, nullptr, &previous);
        else
            (void)ppoll(nullptr, 0, &pause, &previous);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return !pending_signal;
}

}  // namespace qov
