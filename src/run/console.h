// The console of the run: the banner, the fatal report, the Yes/No/Quit question, line
// input, filtered comments, pauses and the poll for a request to stop, over the
// terminal. It is the Dialogue that extraction talks to.
#pragma once
#include <stddef.h>

#include "extract/dialogue.h"
#include "extract/fs/fs.h"
#include "platform/terminal.h"
#include "run/run_state.h"

namespace qov {

class ProgressDisplay;

class Console final : public Dialogue {
public:
    Console(Terminal& terminal, RunState& run) : terminal_(terminal), run_(run) {}

    void vprint(const char* format, va_list args) override;
    Status ask_yes_no(bool& yes) override;
    Status progress(uint32_t done, uint32_t total, uint32_t data_remaining) override;
    Status poll_break() override;
    void hold() override;
    size_t held_length() const override { return held_length_; }
    void end_hold(size_t shown) override;

    Terminal& terminal() { return terminal_; }
    void set_progress(ProgressDisplay* progress) { progress_ = progress; }
    void print_banner();
    // The program's name (the run's own) and version, for --version.
    void print_version();
    // Banner and "Processing archive" line when not yet printed, then an empty line,
    // the message and a line feed.
    void print_fatal(const char* format, va_list args);
    // Reads one line (without its line end) into the buffer; kRawInput when the
    // console can't take input, kInterrupted for a request to stop.
    Status read_line(char* buffer, size_t size);
    // True once standard input has reached its end with nothing read.
    bool input_closed() const { return input_closed_; }
    // A comment with every character below the blank (but tab, CR and LF) shown as '?'.
    void print_comment(const char* text);
    // A request to stop cuts the pause short and is reported.
    Status pause_seconds(unsigned seconds);
    // The key poll of the member walk.
    Status poll_keyboard();

private:
    Terminal& terminal_;
    RunState& run_;
    ProgressDisplay* progress_ = nullptr;
    bool input_closed_ = false;
    // Text kept back: a file's verdict and the next member's lines up to that member's
    // first write (see Extractor::settle_writes): at most two paths and a few short
    // texts, with room to spare.
    static constexpr size_t kHeldTextSize = 8 * kPathSize;
    bool holding_ = false;
    size_t held_length_ = 0;
    char held_[kHeldTextSize];
};

// Removes leading and trailing blanks and tabs, in place.
void trim_blanks(char* text);

}  // namespace qov
