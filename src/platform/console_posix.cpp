// POSIX console services.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/console_io.h"
#include "platform/signals.h"

namespace qov {

namespace {
bool input_closed = false;
}

// A closed standard input would otherwise be the archive's descriptor, and the
// questions would read their answers from the archive's own bytes.
void console_open_missing_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower ones are open, so the null device takes exactly this descriptor.
        (void)open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
}

bool console_input_is_raw() {
    struct termios t;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &t) != 0) return false;
    return (t.c_lflag & ICANON) == 0;
}

int console_read_char() {
    if (!platform_wait_unless_break(STDIN_FILENO)) return kConsoleInterrupted;
    unsigned char c;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) return kConsoleInterrupted;
        return kConsoleEnd;
    }
}

void console_mark_closed() { input_closed = true; }
bool console_is_closed() { return input_closed; }

void console_poll_key() {
    if (!isatty(STDIN_FILENO)) return;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    (void)poll(&p, 1, 0);
}

void platform_sleep_seconds(unsigned seconds) { (void)platform_wait_unless_break(-1, seconds); }

void redirect_output_to_null() {
    std::fflush(stdout);
    (void)std::freopen("/dev/null", "w", stdout);
}

void restore_output_to_console() {
    std::fflush(stdout);
    (void)std::freopen("/dev/tty", "w", stdout);
}

}  // namespace qov
