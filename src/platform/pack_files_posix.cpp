// The packer's file calls on POSIX: stat and lstat, positioned reads, mkstemp beside
// the output and renaming over it, the umask for the output's mode, the terminal's
// window size, and signal handlers that remove an unfinished output.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/pack_files.h"

namespace qov {

namespace {

// Inputs are examined and read through plain descriptors, outputs written through stdio streams.
// An output starts in create_beside, which leaves its name in interrupted_output for the signal
// handler, and takes its final name in commit_beside. Neither commit_beside nor remove_file clears
// that registration; it stands until forget_on_interrupt. Descriptors turn into streams in
// stream_of, which owns them from then on.
constexpr mode_t kExecutableMode = 0777;  // narrowed by the umask
constexpr mode_t kFileMode = 0666;
// Given to chmod as it stands, so the umask does not narrow it as it does the two modes above.
constexpr mode_t kInstalledProgramMode = 0755;
constexpr unsigned kDefaultColumns = 80;
constexpr size_t kCopyPiece = 1 << 16;
const int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

InputStatus status_of(const struct stat& st) {
    InputStatus s;
    s.kind = S_ISREG(st.st_mode)   ? InputKind::kFile
             : S_ISDIR(st.st_mode) ? InputKind::kDirectory
             : S_ISLNK(st.st_mode) ? InputKind::kLink
                                   : InputKind::kOther;
    // st_size is signed: a negative one would turn into a huge unsigned size, so it counts as 0.
    s.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    s.modified_seconds = st.st_mtim.tv_sec;
    s.modified_nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    s.changed_seconds = st.st_ctim.tv_sec;
    s.changed_nanoseconds = static_cast<uint32_t>(st.st_ctim.tv_nsec);
    s.device = st.st_dev;
    s.identity = st.st_ino;
    // Drops the file type and keeps the permission, set-ID and sticky bits: 0100644 becomes 0644.
    s.mode = st.st_mode & 07777;
    return s;
}

char interrupted_output[kInterruptPathSize];

// Runs inside a signal, so it keeps to calls that are allowed there. Raising the signal again
// under its default action makes the parent process see a death by that signal, not an ordinary
// exit.
extern "C" void remove_output_and_exit(int signal_number) {
    if (interrupted_output[0]) ::unlink(interrupted_output);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// A write may take fewer bytes than asked: of 65536, 4096 taken leave 61440 for the next round.
bool write_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd, data, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write of nothing sets no errno; without this the caller would report a stale
            // reason.
            if (put == 0) errno = EIO;
            return false;
        }
        data += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// A negative descriptor passes through with errno as the failed open left it. "w+b" does not
// truncate here, since fdopen never does.
FILE* stream_of(int fd) {
    if (fd < 0) return nullptr;
    FILE* stream = ::fdopen(fd, "w+b");
    if (!stream) ::close(fd);
    return stream;
}

}  // namespace

bool examine_input(const char* path, bool follow_links, InputStatus& status) {
    struct stat st;
    if ((follow_links ? ::stat(path, &st) : ::lstat(path, &st)) != 0) return false;
    status = status_of(st);
    return true;
}

int open_input(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }

// Asks the open file, not its path, so a file put in its place under the same name does not show
// here.
bool examine_open_input(int handle, InputStatus& status) {
    struct stat st;
    if (::fstat(handle, &st) != 0) return false;
    status = status_of(st);
    return true;
}

int64_t read_input_at(int handle, uint64_t offset, uint8_t* data, size_t n) {
    for (;;) {
        const ssize_t got = ::pread(handle, data, n, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) return got;
    }
}

int64_t read_input_link(const char* path, char* target, size_t size) { return ::readlink(path, target, size); }

void close_input(int handle) {
    if (handle >= 0) ::close(handle);
}

// The change time catches a file that was rewritten and then given its old modification time back.
bool same_input_state(const InputStatus& a, const InputStatus& b) {
    return a.device == b.device && a.identity == b.identity && a.size == b.size &&
           a.modified_seconds == b.modified_seconds && a.modified_nanoseconds == b.modified_nanoseconds &&
           a.changed_seconds == b.changed_seconds && a.changed_nanoseconds == b.changed_nanoseconds;
}

FILE* open_stream(const char* path, const char* mode) { return ::fopen(path, mode); }

FILE* create_beside(const char* final_path, char* name, size_t size) {
    const char* slash = strrchr(final_path, '/');
    // The length with the slash: "out/app" gives 4 and the name "out/.app.XXXXXX". Staying in the
    // final directory keeps the later rename within one file system.
    const size_t directory = slash ? static_cast<size_t>(slash - final_path) + 1 : 0;
    const char* file = final_path + directory;
    constexpr char kSuffix[] = ".XXXXXX";
    // sizeof counts the suffix's terminator too: "out/app" needs 4 + 1 + 3 + 8 = 16 bytes.
    if (directory + 1 + strlen(file) + sizeof kSuffix > size) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    memcpy(name, final_path, directory);
    name[directory] = '.';
    strcpy(name + directory + 1, file);
    strcat(name, kSuffix);
    sigset_t interrupts, before;
    sigemptyset(&interrupts);
    for (int signal_number : kInterruptSignals) sigaddset(&interrupts, signal_number);
    ::sigprocmask(SIG_BLOCK, &interrupts, &before);
    // mkstemp fills in the X's in place, so the name is worth registering only after it returns.
    FILE* stream = stream_of(::mkstemp(name));
    if (stream) remove_on_interrupt(name);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return stream;
}

FILE* create_scratch() {
    const char* directory = getenv("TMPDIR");
    char pattern[kInterruptPathSize];
    const int n = snprintf(pattern, sizeof pattern, "%s/qovpack.XXXXXX", directory && *directory ? directory : "/tmp");
    if (n < 0 || static_cast<size_t>(n) >= sizeof pattern) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    const int fd = ::mkstemp(pattern);
    // The data lives on until the descriptor closes, so even a crash leaves nothing behind.
    if (fd >= 0) ::unlink(pattern);
    return stream_of(fd);
}

bool commit_beside(const char* name, const char* final_path, bool executable) {
    // The mask can be read only by setting it; it is zero for the whole process until the next
    // line puts it back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 022, 0777 becomes 0755 and 0666 becomes 0644.
    const mode_t mode = (executable ? kExecutableMode : kFileMode) & ~mask;
    // The mode comes first, so that the final name never shows mkstemp's private 0600.
    return ::chmod(name, mode) == 0 && ::rename(name, final_path) == 0;
}

bool remove_file(const char* path) { return ::unlink(path) == 0; }

bool is_special_file(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool write_in_place(const char* path, FILE* from) {
    if (fflush(from) != 0 || fseek(from, 0, SEEK_SET) != 0) return false;
    // Without O_CREAT a path that has vanished fails instead of becoming a regular file.
    const int out = ::open(path, O_WRONLY | O_CLOEXEC);
    if (out < 0) return false;
    static char buffer[kCopyPiece];
    bool ok = true;
    for (size_t got; ok && (got = fread(buffer, 1, sizeof buffer, from)) > 0;) ok = write_all(out, buffer, got);
    if (ok && ferror(from)) ok = false;
    // close may overwrite errno, so the reason of an earlier failure is kept across it.
    const int saved = errno;
    const bool closed = ::close(out) == 0;
    if (!ok) errno = saved;
    return ok && closed;
}

bool make_executable(const char* path) { return ::chmod(path, kInstalledProgramMode) == 0; }

int64_t stream_tell(FILE* stream) { return ::ftello(stream); }

bool stream_seek(FILE* stream, int64_t offset) { return ::fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0; }

bool stream_truncate(FILE* stream, int64_t size) {
    // Bytes still buffered would otherwise be written after the cut and could lengthen the file
    // again.
    return fflush(stream) == 0 && ::ftruncate(::fileno(stream), static_cast<off_t>(size)) == 0;
}

bool local_time_of(time_t moment, struct tm& local) { return localtime_r(&moment, &local) != nullptr; }

unsigned usable_cores() {
    cpu_set_t cores;
    if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return 0;
    return static_cast<unsigned>(CPU_COUNT(&cores));
}

unsigned terminal_columns(FILE* stream) {
    const int fd = ::fileno(stream);
    if (!::isatty(fd)) return 0;
    struct winsize size;
    // Some terminals report a width of 0; they get the default of 80.
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

void remove_on_interrupt(const char* path) {
    const size_t n = strlen(path);
    if (n >= sizeof interrupted_output) return;
    memcpy(interrupted_output, path, n + 1);
    for (int signal_number : kInterruptSignals) ::signal(signal_number, remove_output_and_exit);
}

void forget_on_interrupt() {
    // The handlers go first, so none can run while the path is being cleared.
    for (int signal_number : kInterruptSignals) ::signal(signal_number, SIG_DFL);
    interrupted_output[0] = 0;
}

}  // namespace qov
