// POSIX forms of the file calls, and the conversion between DOS local date and time
// and the system's clock (through the local zone of local_zone_posix.h).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "format/dos_time.h"
#include "platform/background_writer.h"
#include "platform/file_system.h"
#include "platform/local_zone_posix.h"
#include "platform/posix_write.h"

namespace qov {

namespace {

// A file's status, of an open handle or of a name at a directory (a final link
// itself, not what it names). On x86-64 the system's record is the C library's
// own, so the calls go to the kernel directly: the library's functions would carry
// into the small static stub a translation the record does not need there.
int status_of_handle(int handle, struct stat* st) {
#if defined(__x86_64__)
    return static_cast<int>(syscall(SYS_fstat, handle, st));
#else
    return fstat(handle, st);
#endif
}

// Opens `name` at `at` (AT_FDCWD: a path). The C library's open and openat would carry
// into the stub a variable argument list and a second call that sets close-on-exec
// for kernels older than O_CLOEXEC; the system call takes the flags as they are.
int open_at(int at, const char* name, int flags, mode_t mode = 0) {
    return static_cast<int>(syscall(SYS_openat, at, name, flags, mode));
}

int status_at(int at, const char* name, struct stat* st) {
#if defined(__x86_64__)
    return static_cast<int>(syscall(SYS_newfstatat, at, name, st, AT_SYMLINK_NOFOLLOW));
#else
    return fstatat(at, name, st, AT_SYMLINK_NOFOLLOW);
#endif
}

}  // namespace

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t kNewFileMode = 0666;       // narrowed by the umask
constexpr mode_t kNewDirectoryMode = 0777;  // narrowed by the umask

uint32_t dos_time_from(time_t t) {
    const CivilTime local = civil_from_seconds(t + local_offset_at(t));
    if (local.year < kDosFirstYear) return 0;
    if (local.year > kDosLastYear) return kDosLastMoment;
    return pack_dos_time(
        {static_cast<int>(local.year), local.month, local.day, local.hour, local.minute, local.second});
}

// The moment of a DOS local date and time, as mktime would give it with the daylight
// saving flag unknown: the fields read as UTC (out of range ones counting on), less
// the offset from before or from after a change of offset, whichever gives back those
// fields; the earlier where both do (a repeated hour), the offset from before where
// neither does (a skipped hour).
time_t time_from_dos(uint32_t d) {
    const DosTime t = unpack_dos_time(d);
    const time_t as_utc = seconds_from_civil({t.year, t.month, t.day, t.hour, t.minute, t.second});
    const time_t before = as_utc - local_offset_at(as_utc - kSecondsPerDay);
    const time_t after = as_utc - local_offset_at(as_utc + kSecondsPerDay);
    // The same offset on both sides (almost always): both moments are one, and whether
    // or not it fits, it is the answer.
    if (before == after) return before;
    const bool before_fits = local_offset_at(before) == as_utc - before;
    const bool after_fits = local_offset_at(after) == as_utc - after;
    if (before_fits && after_fits) return before < after ? before : after;
    return !before_fits && after_fits ? after : before;
}

// The program's own file, mapped for reading where it can be (the run then reads its
// bytes in place, without a copy per buffer), otherwise read with positioned reads.
//
// A file truncated while it is mapped faults (SIGBUS) where a read of its bytes past
// the new end touches the mapping. The handler puts zero pages over the whole mapping
// and takes it back from the readers, which go on from there: from the next buffer
// step on the file is read again, ending where it now ends, so that the member in hand
// comes out wrong or short and is reported so, as when a read meets the end of the
// file. A fault anywhere else is passed to the default action: the handler has stood
// aside, and the faulting access runs again.
class PosixFileSource final : public ByteSource {
public:
    int fd = -1;
    size_t read_at(uint64_t offset, uint8_t* data, size_t n) override {
        for (;;) {
            const ssize_t got = pread(fd, data, n, static_cast<off_t>(offset));
            if (got >= 0) return static_cast<size_t>(got);
            if (errno != EINTR) return 0;
        }
    }
    uint64_t size() override {
        struct stat st;
        if (status_of_handle(fd, &st) != 0) return 0;
        return static_cast<uint64_t>(st.st_size);
    }

    void map();
    void unmap();
    void let_go_before(uint64_t offset) override;

    uint8_t* mapping = nullptr;  // in_memory until a fault takes it back
    size_t mapping_size = 0;
    uint64_t held_from = 0;  // the pages before it have been let go
};

// The mapped pages behind the reader are let go a stretch at a time, so that the run
// holds no more than about this much of its file however large it is (the pages stay
// in the system's cache, shared, and a reader that comes back reads them again).
constexpr uint64_t kHeldMapping = 256 * 1024;
constexpr uint64_t kPageMask = 4096 - 1;  // where pages are larger, the call fails and nothing is let go

// One archive is read at a time.
PosixFileSource own_source;

// Taken once (SA_RESETHAND): a second fault, of the zero pages' mapping failing or of
// an access elsewhere, gets the default action.
void on_bus_fault(int, siginfo_t* info, void*) {
    uint8_t* const base = own_source.mapping;
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr) - reinterpret_cast<uintptr_t>(base);
    if (!base || at >= own_source.mapping_size) return;
    mmap(base, own_source.mapping_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    own_source.in_memory = nullptr;
}

void PosixFileSource::map() {
    const uint64_t bytes = size();
    struct sigaction action = {};
    action.sa_sigaction = on_bus_fault;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigaction(SIGBUS, &action, nullptr);
    if (bytes != static_cast<size_t>(bytes)) return;
    void* const at = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) return;  // also a file of no bytes
    mapping = static_cast<uint8_t*>(at);
    mapping_size = bytes;
    held_from = 0;
    in_memory_size = bytes;
    in_memory = mapping;
}

void PosixFileSource::let_go_before(uint64_t offset) {
    const uint64_t page = offset & ~kPageMask;
    // Unsigned: a reader that came back (page < held_from) passes too, and lets go of
    // nothing.
    if (page - held_from < kHeldMapping) return;
    // After a fault the pages are zero pages of the process's own: letting go of them
    // keeps them zero.
    if (page > held_from) syscall(SYS_madvise, mapping + held_from, page - held_from, MADV_DONTNEED);
    held_from = page;
}

void PosixFileSource::unmap() {
    in_memory = nullptr;
    if (mapping) munmap(mapping, mapping_size);
    mapping = nullptr;
}

// One file at a time is filled in memory and one written in the background.
BackgroundWriter writer;

}  // namespace

ByteSource* PosixFileSystem::open_source(const char* path) {
    if (own_source.fd >= 0) return nullptr;
    own_source.fd = open_at(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
    if (own_source.fd >= 0) own_source.map();
    return own_source.fd >= 0 ? &own_source : nullptr;
}

void PosixFileSystem::close_source(ByteSource* source) {
    if (source != &own_source || own_source.fd < 0) return;
    own_source.unmap();
    ::close(own_source.fd);
    own_source.fd = -1;
}

namespace {

int at_of(int at) { return at == kFsWorkingDirectory ? AT_FDCWD : at; }

// The calls below go to the kernel directly where the C library's function would
// carry, into the small static stub, emulations for flags or kernels the stub never
// meets: fchmodat without flags and utimensat are the system calls themselves, and
// only faccessat2 honours AT_SYMLINK_NOFOLLOW (musl answers EINVAL without it, as this
// does).
int change_mode_at(int directory, const char* name, mode_t mode) {
    return static_cast<int>(syscall(SYS_fchmodat, directory, name, mode));
}

bool can_write_at(int at, const char* name) {
#if defined(__GLIBC__)
    return faccessat(at, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
#else
    if (syscall(SYS_faccessat2, at, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0) return true;
    // A kernel older than faccessat2 has only the call without flags: it asks with the
    // real ids (the stub is never set-id, so they are the effective ones) and follows a
    // final link, which only decides a message here: an existing name is never opened.
    return errno == ENOSYS && syscall(SYS_faccessat, at, name, W_OK) == 0;
#endif
}

constexpr int kTemporaryAttempts = 100;

// Access and modification time, both to the given second and nanosecond, of `name` at
// `at` (nullptr: the handle itself), by the system call itself.
int set_exact_times_at(int at, const char* name, int64_t seconds, uint32_t nanoseconds, int flags) {
    struct timespec t;
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>(nanoseconds);
    const struct timespec times[2] = {t, t};
    return syscall(SYS_utimensat, at, name, times, flags) == 0 ? 0 : -1;
}

}  // namespace

// O_PATH needs no read permission on the directory, only search permission on the
// way to it; its handle serves every call made inside the directory. A link opened
// without following is refused by O_DIRECTORY, and examined to tell it from a file.
int PosixFileSystem::open_directory(int at, const char* name, bool follow_links, FsOpenFailure& failure) {
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
    const int fd = open_at(at_of(at), name, flags);
    if (fd >= 0) {
        failure = FsOpenFailure::kNone;
        return fd;
    }
    if (errno == ENOENT) {
        failure = FsOpenFailure::kMissing;
    } else if (errno == ENOTDIR || errno == ELOOP) {
        struct stat st;
        const bool link = !follow_links && status_at(at_of(at), name, &st) == 0 && S_ISLNK(st.st_mode);
        failure = link ? FsOpenFailure::kLink : FsOpenFailure::kNotDirectory;
    } else {
        failure = FsOpenFailure::kOther;
    }
    return -1;
}

void PosixFileSystem::close_directory(int directory) {
    writer.wait_for_directory(directory);
    if (directory >= 0) ::close(directory);
}

int PosixFileSystem::make_directory(int at, const char* name) {
    return mkdirat(at_of(at), name, kNewDirectoryMode) == 0 ? 0 : -1;
}

int PosixFileSystem::set_directory_read_only(int directory) {
    struct stat st;
    if (status_of_handle(directory, &st) != 0) return -1;
    // "." inside the directory is the directory itself: no link can stand in between.
    return change_mode_at(directory, ".", st.st_mode & ~kWriteBits & 07777) == 0 ? 0 : -1;
}

FsEntry PosixFileSystem::examine(int at, const char* name) {
    FsEntry entry;
    struct stat st;
    if (status_at(at_of(at), name, &st) != 0) return entry;
    if (S_ISREG(st.st_mode))
        entry.kind = FsKind::kFile;
    else if (S_ISDIR(st.st_mode))
        entry.kind = FsKind::kDirectory;
    else if (S_ISLNK(st.st_mode))
        entry.kind = FsKind::kLink;
    else
        entry.kind = FsKind::kSpecial;
    entry.dos_time = dos_time_from(st.st_mtime);
    entry.permissions = st.st_mode & 0777;
    entry.writable = can_write_at(at_of(at), name);
    return entry;
}

int PosixFileSystem::create_new(int at, const char* name) {
    return open_at(at_of(at), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
}

unsigned PosixFileSystem::mode_of(int handle) {
    struct stat st;
    return status_of_handle(handle, &st) == 0 ? st.st_mode & 07777 : kFsModeKept;
}

void PosixFileSystem::next_temporary_name(char* name) {
    snprintf(name, kFsTemporaryNameSize, ".qovsfx-%ld-%u", static_cast<long>(getpid()), temporary_count_++);
}

int PosixFileSystem::create_temporary(int at, unsigned permissions, char* name) {
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        next_temporary_name(name);
        const int fd = create_new(at, name);
        if (fd >= 0) {
            if (permissions != 0 && fchmod(fd, permissions) != 0) {
                ::close(fd);
                (void)unlinkat(at_of(at), name, 0);
                return -1;
            }
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool PosixFileSystem::hold(int handle, int at, const char* name) { return writer.hold(handle, at_of(at), name); }

bool PosixFileSystem::settle(size_t& written) { return writer.settle(written); }

bool write_all(int handle, const void* data, size_t length, size_t& written) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (written = 0; written < length;) {
        const ssize_t n = ::write(handle, bytes + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

// Bytes that no longer fit the memory of a held file go out with what it holds, and
// the file is written here from then on.
bool PosixFileSystem::write(int handle, const uint8_t* data, size_t length) {
    size_t written;
    if (writer.holds(handle)) {
        HeldFile& f = writer.filling();
        if (length <= kFsHeldBytes - f.length) {
            memcpy(f.data + f.length, data, length);
            f.length += length;
            return true;
        }
        if (!write_held_now(handle, written)) return false;
    }
    return write_all(handle, data, length, written);
}

bool PosixFileSystem::write_held_now(int handle, size_t& written) {
    written = 0;
    if (!writer.holds(handle)) return true;
    const HeldFile& f = writer.stop_holding();
    return write_all(handle, f.data, f.length, written);
}

int PosixFileSystem::set_time(int handle, uint32_t dos_time) {
    return set_mode_and_time(handle, kFsModeKept, time_from_dos(dos_time), 0);
}

int PosixFileSystem::set_read_only(int handle) {
    struct stat st;
    if (status_of_handle(handle, &st) != 0) return -1;
    const unsigned mode = st.st_mode & ~kWriteBits & 07777;
    if (writer.holds(handle)) {
        writer.filling().mode = mode;
        return 0;
    }
    return fchmod(handle, mode) == 0 ? 0 : -1;
}

// A held file goes to the background writer, which writes and closes it.
bool PosixFileSystem::close(int handle) {
    if (!writer.holds(handle)) return ::close(handle) == 0;
    writer.hand_over();
    return true;
}

void PosixFileSystem::discard(int handle) {
    if (writer.holds(handle)) writer.stop_holding();
    ::close(handle);
}

int PosixFileSystem::rename(int at, const char* from, const char* to) {
    return renameat(at_of(at), from, at_of(at), to) == 0 ? 0 : -1;
}

int PosixFileSystem::remove(int at, const char* name) { return unlinkat(at_of(at), name, 0) == 0 ? 0 : -1; }

// The Unix facts. A directory handle is opened for its path alone (O_PATH), which
// takes neither a mode nor a time: they go on "." inside it, the directory itself, so
// that no link can stand in between.

int PosixFileSystem::set_mode_and_time(int handle, unsigned mode, int64_t seconds, uint32_t nanoseconds) {
    if (writer.holds(handle)) {
        HeldFile& f = writer.filling();
        if (mode != kFsModeKept) f.mode = mode;
        f.time.tv_sec = static_cast<time_t>(seconds);
        f.time.tv_nsec = static_cast<long>(nanoseconds);
        f.timed = true;
        return 0;
    }
    const int mode_set = mode == kFsModeKept ? 0 : fchmod(handle, mode);
    return (set_exact_times_at(handle, nullptr, seconds, nanoseconds, 0) | mode_set) == 0 ? 0 : -1;
}

int PosixFileSystem::set_directory_mode_and_time(int directory, unsigned mode, int64_t seconds,
                                                 uint32_t nanoseconds) {
    const int time_set = set_exact_times_at(directory, ".", seconds, nanoseconds, 0);
    return (change_mode_at(directory, ".", mode) | time_set) == 0 ? 0 : -1;
}

// A link is made at its name when that is free; one that replaces is otherwise made
// beside and renamed over the name, and the rename of a link over a directory fails
// (EISDIR), so a directory is never replaced. The link's time goes on the link itself,
// before it takes its name.
LinkResult PosixFileSystem::make_link_at(int directory, const char* name, const char* target, bool replace,
                                         int64_t seconds, uint32_t nanoseconds) {
    const int at = at_of(directory);
    char beside[kFsTemporaryNameSize];
    const char* made = name;
    for (int attempt = 0; symlinkat(target, at, made) != 0; ++attempt) {
        if (errno != EEXIST || attempt == kTemporaryAttempts) return LinkResult::kFailed;
        if (!replace) return LinkResult::kExists;
        next_temporary_name(beside);
        made = beside;
    }
    (void)set_exact_times_at(at, made, seconds, nanoseconds, AT_SYMLINK_NOFOLLOW);
    if (made == beside && renameat(at, beside, at, name) != 0) {
        (void)unlinkat(at, beside, 0);
        return LinkResult::kFailed;
    }
    return LinkResult::kMade;
}

unsigned PosixFileSystem::creation_mask() {
    if (geteuid() == 0) return 0;
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<unsigned>(mask);
}

}  // namespace qov
