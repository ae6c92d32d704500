// Terminal: the console services the run uses: standard output, character input from
// standard input, the key poll, requests to stop (Ctrl-C and the like, noted by a
// handler and acted on by the run at its poll points), pauses, and the redirection of
// standard output for a quiet run. The POSIX form is the real console; tests and the
// fuzzing harness put a fake in its place.
#pragma once
#include <stdarg.h>
#include <stddef.h>

namespace qov {

constexpr int kConsoleEnd = -1;
constexpr int kConsoleInterrupted = -2;

class Terminal {
public:
    virtual void vprint(const char* format, va_list args) = 0;
    virtual void write(const char* text, size_t length) = 0;
    virtual void flush() = 0;
    // True when standard input is a terminal that delivers characters unprocessed.
    virtual bool input_is_raw() = 0;
    // The next character of standard input, kConsoleEnd at its end, or
    // kConsoleInterrupted when a request to stop arrived while waiting.
    virtual int read_char() = 0;
    // Asks whether a key is waiting, without consuming it.
    virtual void poll_key() = 0;
    // The signal number of a pending request to stop, 0 when there is none.
    virtual int break_pending() = 0;
    // From now on further requests are ignored.
    virtual void ignore_breaks() = 0;
    // Returns early when a request to stop arrives.
    virtual void sleep_seconds(unsigned seconds) = 0;
    // Standard output to the null device, and back to the terminal.
    virtual void output_to_null() = 0;
    virtual void output_to_console() = 0;

protected:
    ~Terminal() = default;
};

class PosixTerminal final : public Terminal {
public:
    // Opens the null device on each standard stream that is not open, and installs the
    // handlers of the requests to stop.
    PosixTerminal();
    // Whatever is still buffered is written.
    ~PosixTerminal();
    void vprint(const char* format, va_list args) override;
    void write(const char* text, size_t length) override;
    void flush() override;
    bool input_is_raw() override;
    int read_char() override;
    void poll_key() override;
    int break_pending() override;
    void ignore_breaks() override;
    void sleep_seconds(unsigned seconds) override;
    void output_to_null() override;
    void output_to_console() override;

private:
    bool input_is_terminal_;  // standard input stays what it was at the start
};

}  // namespace qov
