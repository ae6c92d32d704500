// The final command: question or announcement, then the command interpreter, run in
// the install directory when there is one.
#include <stdio.h>
#include <string.h>

#include "format/names.h"
#include "run/installer.h"

namespace qov {

namespace {
constexpr unsigned kAnnouncePauseSeconds = 2;
}  // namespace

// Makes the path (with an optional drive letter) the current directory; failures are
// ignored.
void Installer::change_directory(const char* path) {
    char work[kPathSize];
    // A path that does not fit is not cut to some other directory: the change fails.
    const int length = snprintf(work, sizeof work, "%s", path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof work) return;
    const size_t n = strlen(work);
    // A drive letter names no drive on this system; it is passed over.
    const bool has_drive = n >= 2 && work[1] == ':';
    const bool drive_root = has_drive && n == 3 && is_path_separator(work[2]);
    if (n >= 2 && is_path_separator(work[n - 1]) && !drive_root) work[n - 1] = 0;
    char system_path[kPathSize];
    if (!fs_system_path(work, system_path, sizeof system_path)) return;
    (void)services_.programs.change_directory(system_path);
}

void Installer::run_final_command(const char* command) {
    Programs& programs = services_.programs;
    services_.terminal.flush();
    if (!*options_.target_directory) {
        programs.run_shell(command);
        return;
    }
    char previous[kPathSize];
    const bool known = programs.current_directory(previous, sizeof previous);
    change_directory(options_.target_directory);
    programs.run_shell(command);
    if (known) (void)programs.change_directory(previous);
}

bool Installer::offer_final_command() {
    const char* command = options_.final_command;
    if (!options_.opt('!') || !*command) return true;
    if (state_.secured) {
        console_.print("\nExecuting the command \"%s\".\n", command);
        if (!fail(console_.pause_seconds(kAnnouncePauseSeconds))) return false;
    } else {
        console_.print("\nOK to execute the command \"%s\"? ", command);
        bool yes = false;
        if (!fail(console_.ask_yes_no(yes))) return false;
        if (!yes) return end(0);
    }
    run_final_command(command);
    // A break while the command ran ends the run as a break.
    return fail(console_.poll_break());
}

}  // namespace qov
