// The POSIX console. Standard output goes through a buffer of its own, written out
// when full, at every flush, and at each line's end when it leads to a terminal (the C
// library's streams would bring into the small stub their locks, buffering modes and
// error state, several times this). SIGINT, SIGTERM, SIGHUP and SIGPIPE all ask the
// run to stop: the handler only records the signal; the console read and the pauses
// wait in a way that a signal ends at once, so the run notices it there too. SIGXFSZ
// is caught and nothing done: a write past the file-size limit then fails like one on
// a full disk, and the run says so and removes the partial file (a caught signal,
// unlike an ignored one, is back at its default in the programs the run starts).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "format/text_format.h"
#include "platform/posix_write.h"
#include "platform/terminal.h"

namespace qov {

namespace {

void do_nothing(int) {}

// Standard output's bytes not yet written, and whether a line's end writes them.
struct OutputBuffer {
    static constexpr size_t kSize = 4096;
    char bytes[kSize];
    size_t length;
    bool by_line;

    // What cannot be written (a closed pipe, a full disk) is dropped, as a stream would.
    void write_out() {
        size_t written;
        (void)write_all(STDOUT_FILENO, bytes, length, written);
        length = 0;
    }

    void add(const char* text, size_t n) {
        for (size_t k = 0; k < n; ++k) {
            if (length == kSize) write_out();
            bytes[length++] = text[k];
            if (by_line && text[k] == '\n') write_out();
        }
    }
};

OutputBuffer output;

void add_to_output(void*, const char* text, size_t n) { output.add(text, n); }

// The descriptor calls here go to the kernel directly: the C library's fcntl and open
// would carry into the small stub the handling of commands and of kernels it never
// meets (a variable argument list, close-on-exec set by a second call).
int open_path(const char* path, int flags) { return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags)); }

bool descriptor_closed(int fd) { return syscall(SYS_fcntl, fd, F_GETFD) == -1 && errno == EBADF; }

volatile sig_atomic_t pending_signal = 0;
const int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void note_signal(int signal_number) { pending_signal = signal_number; }

void set_all(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int s : kBreakSignals) sigaction(s, &action, nullptr);
}

// Waits until `fd` has input to read (or an error for the read to report) or, with
// `fd` negative, until `seconds` have passed; false when a request to stop came first,
// also one that came just before the wait began. The signals stay blocked from the
// check of pending_signal until ppoll, which unblocks them only while it waits: one
// that arrives in between interrupts the wait instead of being slept through.
bool wait_unless_break(int fd, unsigned seconds) {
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

// A closed standard input would otherwise be the archive's descriptor, and the
// questions would read their answers from the archive's own bytes.
void open_missing_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (!descriptor_closed(fd)) continue;
        // The lower ones are open, so the null device takes exactly this descriptor.
        (void)open_path("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
}

// Points standard output at the device. The stream stays open and keeps writing to its
// descriptor, which now leads to the device (where the device cannot be opened, the
// output goes on where it went).
void redirect_output(const char* device) {
    output.write_out();
    const int fd = open_path(device, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)dup2(fd, STDOUT_FILENO);
    close(fd);
    output.by_line = isatty(STDOUT_FILENO);
}

}  // namespace

PosixTerminal::PosixTerminal() {
    open_missing_standard_streams();
    set_all(note_signal);
    struct sigaction pass_over = {};
    pass_over.sa_handler = do_nothing;
    sigemptyset(&pass_over.sa_mask);
    sigaction(SIGXFSZ, &pass_over, nullptr);
    input_is_terminal_ = isatty(STDIN_FILENO);
    output.by_line = isatty(STDOUT_FILENO);
}

PosixTerminal::~PosixTerminal() { flush(); }

void PosixTerminal::vprint(const char* format, va_list args) { (void)format_text(add_to_output, nullptr, format, args); }

void PosixTerminal::write(const char* text, size_t length) { output.add(text, length); }

void PosixTerminal::flush() { output.write_out(); }

bool PosixTerminal::input_is_raw() {
    struct termios t;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &t) != 0) return false;
    return (t.c_lflag & ICANON) == 0;
}

int PosixTerminal::read_char() {
    if (!wait_unless_break(STDIN_FILENO, 0)) return kConsoleInterrupted;
    unsigned char c;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) return kConsoleInterrupted;
    return kConsoleEnd;
}

void PosixTerminal::poll_key() {
    if (!input_is_terminal_) return;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    (void)poll(&p, 1, 0);
}

int PosixTerminal::break_pending() { return pending_signal; }

void PosixTerminal::ignore_breaks() { set_all(SIG_IGN); }

void PosixTerminal::sleep_seconds(unsigned seconds) { (void)wait_unless_break(-1, seconds); }

void PosixTerminal::output_to_null() { redirect_output("/dev/null"); }

void PosixTerminal::output_to_console() { redirect_output("/dev/tty"); }

}  // namespace qov
