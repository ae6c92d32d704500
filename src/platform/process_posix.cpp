// Programs and directories on a POSIX system: the command interpreter is /bin/sh.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/process.h"

namespace qov {

namespace {
constexpr int kExecFailed = 127;
}

void platform_run_shell(const char* command) {
    // Text still buffered here would otherwise appear after the output of the command.
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) return;
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit leaves the copied stdio buffers and exit handlers
        // of the parent alone.
        _exit(kExecFailed);
    }
    int status;
    // A caught signal can end the wait early with EINTR, so it is repeated until the child is
    // reaped.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

void platform_run_program(const char* const* argv) {
    std::fflush(stdout);
    pid_t child;
    // On an error `child` holds no usable pid, so there is nothing to wait for.
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return;
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

bool platform_current_directory(char* path, size_t size) { return getcwd(path, size) != nullptr; }

int platform_change_directory(const char* path) { return chdir(path) == 0 ? 0 : -1; }

}  // namespace qov
