// Progress display. Without switch D a percent indicator is drawn in place on the
// current line (five characters, then five backspaces, so the next indicator or the
// verdict overwrites it). With switch D the external display program is run instead,
// with the state of the run as its arguments.
#include "run/progress.h"

#include <stdio.h>

#include "format/names.h"
#include "run/console.h"
#include "run/list_format.h"

namespace qov {

namespace {
constexpr char kDisplayProgram[] = "QOV$DISP.EXE";
constexpr char kStartName[] = "+";
constexpr size_t kNumberTextSize = 16;
}  // namespace

// Sizes up to 2 GiB keep the rounding of the listing's ratios; a larger member, whose
// size is negative in that arithmetic, is reckoned unsigned. Never above 100.
unsigned percent_done(uint32_t done, uint32_t total) {
    constexpr unsigned kFull = 100;
    unsigned percent;
    if (static_cast<int32_t>(total) > 0 && done <= total)
        percent = ratio_per_mille(static_cast<int32_t>(done), static_cast<int32_t>(total)) / 10u;
    else
        percent = total == 0 ? 0 : static_cast<unsigned>(uint64_t{done} * kFull / total);
    return percent < kFull ? percent : kFull;
}

Status ProgressDisplay::call_display_program(uint32_t done) {
    const Status s = console_.poll_keyboard();
    if (!ok(s)) return s;
    const char* name = mode_ == kModeDisplayStart ? kStartName : header_.name;
    if (equal_ignoring_case(name, kDisplayProgram)) return Status::kOk;
    char total[kNumberTextSize], done_text[kNumberTextSize], remaining[kNumberTextSize];
    snprintf(total, sizeof total, "%ld", static_cast<long>(total_));
    snprintf(done_text, sizeof done_text, "%ld", static_cast<long>(static_cast<int32_t>(done)));
    snprintf(remaining, sizeof remaining, "%ld", static_cast<long>(static_cast<int32_t>(remaining_)));
    const char mode[2] = {mode_, 0};
    // Each value is one argument of its own: names never pass through a shell.
    const char* const argv[] = {kDisplayProgram, run_.own_path, name, total, done_text, remaining, mode, nullptr};
    console_.terminal().flush();
    programs_.run_program(argv);
    return Status::kOk;
}

Status ProgressDisplay::show(uint32_t done, uint32_t total, uint32_t data_remaining) {
    total_ = static_cast<int32_t>(total);
    remaining_ = data_remaining;
    mode_ = run_.mode;
    if (options_.opt('D')) return call_display_program(done);
    if (options_.opt('I')) return Status::kOk;
    console_.print("%4u%%\b\b\b\b\b", percent_done(done, total));
    console_.terminal().flush();
    return Status::kOk;
}

Status ProgressDisplay::start_call() {
    mode_ = kModeDisplayStart;
    total_ = 0;
    remaining_ = 0;
    return call_display_program(0);
}

Status ProgressDisplay::end_call() {
    mode_ = kModeDisplayEnd;
    return call_display_program(0);
}

}  // namespace qov
