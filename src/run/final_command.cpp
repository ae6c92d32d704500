// The final command: question or announcement, then the command interpreter, run in
// the install directory when there is one.
#include "run/final_command.h"

#include <cstdio>
#include <cstring>

#include "extract/fs/fs.h"
#include "platform/process.h"
#include "run/console.h"
#include "run/options.h"
#include "run/run_state.h"

namespace qov {

namespace {
constexpr unsigned kAnnouncePauseSeconds = 2;

bool is_separator(char c) { return c == '\\' || c == '/'; }
}  // namespace

void change_directory(const char* path) {
    char work[kPathSize];
    // A path that does not fit is not cut to some other directory: the change fails.
    const int length = std::snprintf(work, sizeof work, "%s", path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof work) return;
    size_t n = std::strlen(work);
    // A drive letter names no drive on this system; it is passed over.
    const bool has_drive = n >= 2 && work[1] == ':';
    const bool drive_root = has_drive && n == 3 && is_separator(work[2]);
    if (n >= 2 && is_separator(work[n - 1]) && !drive_root) work[n - 1] = 0;
    char system_path[kPathSize];
    if (!fs_system_path(work, system_path, sizeof system_path)) return;
    (void)platform_change_directory(system_path);
}

void run_final_command(const char* command) {
    if (!*options.target_directory) {
        platform_run_shell(command);
        return;
    }
    char previous[kPathSize];
    const bool known = platform_current_directory(previous, sizeof previous);
    change_directory(options.target_directory);
    platform_run_shell(command);
    if (known) (void)platform_change_directory(previous);
}

void offer_final_command() {
    const char* command = options.final_command;
    if (!opt('!') || !*command) return;
    if (run.secured) {
        std::printf("\nExecuting the command \"%s\".\n", command);
        pause_seconds(kAnnouncePauseSeconds);
    } else {
        std::printf("\nOK to execute the command \"%s\"? ", command);
        if (!ask_yes_no()) end_run(0);
    }
    run_final_command(command);
    // A break while the command ran ends the run as a break.
    poll_break();
}

}  // namespace qov
