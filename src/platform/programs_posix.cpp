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

constexpr int kExecFailed = 127;

void wait_for(pid_t child) {
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

void PosixPrograms::run_shell(const char* command) {
    fflush(stdout);
    pid_t child = fork();
    if (child < 0) return;
    if (child == 0) {
        signal(SIGXFSZ, SIG_DFL);
        execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        _exit(kExecFailed);
    }
    wait_for(child);
}

void PosixPrograms::run_program(const char* const* argv) {
    fflush(stdout);
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    (void)posix_spawnattr_setsigdefault(&attributes, &defaults);
    (void)posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child;
    const int failed =
        posix_spawnp(&child, argv[0], nullptr, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    if (failed) return;
    wait_for(child);
}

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
