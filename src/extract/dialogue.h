// Dialogue: what extraction needs from the run that drives it: lines on the console,
// the Yes/No/Quit question, the progress display and the poll for a request to stop.
// The run implements it with its console and its policy; a status other than kOk
// tells the extraction to stop, and the run decides what follows.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "format/status.h"

namespace qov {

class Dialogue {
public:
    virtual void vprint(const char* format, va_list args) = 0;
    void print(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        vprint(format, args);
        va_end(args);
    }
    // Sets `yes` from the answer; kQuit for Quit (or a closed input), kInterrupted
    // for a request to stop, kRawInput when the console can't take an answer.
    virtual Status ask_yes_no(bool& yes) = 0;
    // Progress of the current member: bytes done of `total`, data bytes not yet taken.
    virtual Status progress(uint32_t done, uint32_t total, uint32_t data_remaining) = 0;
    // kInterrupted when a request to stop is pending.
    virtual Status poll_break() = 0;

    // What is printed from hold on is kept back until end_hold, which shows the first
    // `shown` bytes of it (all with kShowAllHeld) and throws the rest away: the verdict
    // of a file that is still being written waits for the writing. held_length tells
    // how much is held so far.
    static constexpr size_t kShowAllHeld = ~size_t{0};
    virtual void hold() {}
    virtual size_t held_length() const { return 0; }
    virtual void end_hold(size_t /*shown*/) {}

protected:
    ~Dialogue() = default;
};

}  // namespace qov
