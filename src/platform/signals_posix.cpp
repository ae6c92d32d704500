// POSIX signals: SIGINT, SIGTERM, SIGHUP and SIGPIPE all end the run the same way.
// The handler only records the signal; without SA_RESTART a blocking console read
// returns at once, so the run notices it there too.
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

}  // namespace qov
