// Programs and directories on a POSIX system: the command interpreter is /bin/sh, the
// own file is found through the process's own link. The run catches SIGXFSZ for its
// own writes; every program it starts has the signal's default.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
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

constexpr int kCannotStart = 127;
constexpr size_t kCandidateSize = 4096;
// Where a program is looked for when PATH is not set.
constexpr char kDefaultSearchPath[] = "/usr/local/bin:/bin:/usr/bin";

// Starts the program from the first directory along PATH that has it, as execvp
// would, without the C library's function, which brings more into the small stub than
// this: a name with a '/' is started as it is; an empty entry is the current
// directory; an entry that does not fit, a directory without the program, one that is
// no directory and a program that may not be run are passed over; any other failure
// ends the search. Returns only when nothing was started.
void start_along_path(const char* program, char* const* args) {
    if (strchr(program, '/')) {
        execv(program, args);
        return;
    }
    const char* path = getenv("PATH");
    if (!path) path = kDefaultSearchPath;
    const size_t name = strlen(program);
    char candidate[kCandidateSize];
    for (const char* entry = path;; ++entry) {
        const char* end = entry;
        while (*end && *end != ':') ++end;
        size_t n = static_cast<size_t>(end - entry);
        if (n + 1 + name < sizeof candidate) {
            memcpy(candidate, entry, n);
            if (n > 0) candidate[n++] = '/';
            memcpy(candidate + n, program, name + 1);
            execv(candidate, args);
            if (errno != ENOENT && errno != ENOTDIR && errno != EACCES) return;
        }
        if (!*end) return;
        entry = end;
    }
}

// Starts the program (at that path, or looked up in PATH) and waits for it; a program
// that cannot be started is as one that ran and failed. The child shares the run's
// memory until the program replaces it, so it does nothing but start the program or
// end. SIGXFSZ, caught by the run, is at its default in the program, as every caught
// signal is after a program is started.
void start_and_wait(const char* program, const char* const* argv, bool search_path) {
    char* const* args = const_cast<char* const*>(argv);
    const pid_t child = vfork();
    if (child < 0) return;
    if (child == 0) {
        if (search_path)
            start_along_path(program, args);
        else
            execv(program, args);
        _exit(kCannotStart);
    }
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

// The system call, without the C library's getcwd, which would carry into the stub the
// allocation of a buffer the caller never asks for. A directory out of reach (another
// root) comes back as a path that does not begin at "/", and counts as not known.
bool PosixPrograms::current_directory(char* path, size_t size) {
    return syscall(SYS_getcwd, path, size) > 0 && path[0] == '/';
}

int PosixPrograms::change_directory(const char* path) { return chdir(path) == 0 ? 0 : -1; }

}  // namespace qov
