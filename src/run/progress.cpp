// Progress display. Without switch D a percent indicator is drawn in place on the
// current line (five characters, then five backspaces, so the next indicator or the
// verdict overwrites it). With switch D the external display program is run instead,
// with the state of the run as its arguments.
#include "run/progress.h"

#include <cstdio>

#include "archive/header.h"
#include "archive/list_format.h"
#include "archive/names.h"
#include "platform/process.h"
#include "run/console.h"
#include "run/options.h"
#include "run/run_state.h"

namespace qov {

int32_t progress_total;

namespace {

constexpr char kDisplayProgram[] = "QOV$DISP.EXE";
constexpr size_t kNumberTextSize = 16;

void call_display_program(int32_t bytes_done) {
    poll_keyboard();
    if (equal_ignoring_case(header.name, kDisplayProgram)) return;
    char total[kNumberTextSize], done[kNumberTextSize], remaining[kNumberTextSize];
    std::snprintf(total, sizeof total, "%ld", static_cast<long>(progress_total));
    std::snprintf(done, sizeof done, "%ld", static_cast<long>(bytes_done));
    std::snprintf(remaining, sizeof remaining, "%ld", static_cast<long>(static_cast<int32_t>(header.compressed_size)));
    const char mode[2] = {run.mode, 0};
    // Each value is one argument of its own: names never pass through a shell.
    const char* const argv[] = {kDisplayProgram, run.own_path, header.name, total, done, remaining, mode, nullptr};
    platform_run_program(argv);
}

}  // namespace

void show_progress(int32_t bytes_done) {
    if (opt('D')) {
        call_display_program(bytes_done);
        return;
    }
    if (opt('I')) return;
    const unsigned percent = ratio_per_mille(bytes_done, progress_total) / 10u;
    std::printf("%4d%%\b\b\b\b\b", static_cast<int>(percent));
    std::fflush(stdout);
}

}  // namespace qov
