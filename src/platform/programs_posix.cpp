// Programs and directories on a POSIX system: the command interpreter is /bin/sh, the
// own file is found through the process's own link. The run ignores SIGXFSZ for its
// own writes; every program it starts gets the signal's default back.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/programs.h"

namespace qov {

namespace {

void wait_for(pid_t child) {
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// Starts the program (at that path, or looked up in PATH) with SIGXFSZ at its default and
// waits for it; a program that cannot be started is as one that ran and failed.
void start_and_wait(const char* program, const char* const* argv, bool search_path) {
    fflush(stdout);
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    (void)posix_spawnattr_setsigdefault(&attributes, &defaults);
    (void)posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child;
    char* const* args = const_cast<char* const*>(argv);
    const int failed = search_path ? posix_spawnp(&child, program, nullptr, &attributes, args, environ)
                                   : posix_spawn(&child, program, nullptr, &attributes, args, environ);
    posix_spawnattr_destroy(&attributes);
    if (failed) return;
    wait_for(child);
}

}  // namespace

void PosixPrograms::run_shell(const char* command) {
    const char* const argv[] = {"sh", "-c", command, nullptr};
    start_and_wait("/bin/sh", argv, false);
}

void PosixPrograms::run_program(const char* const* argv) { start_and_wait(argv[0], argv, true); }

bool PosixPrograms::own_executable_path(char* path, size_t size) {
    if (size == 0) return false;
    ssize_t n = readlink("/proc/self/exe", path, size - 1);
    if (n <= 0 || static_cast<size_t>(n) >= size - 1) return false;
    path[n] = 0;
    return true;
}

bool PosixPrograms::current_directory(char* path, size_t size) { return getcwd(path, size) != nullptr; }

int PosixPrograms::change_directory(const char* path) { return chdir(path) == 0 ? 0 : -1; }

}  // namespace qov
