// POSIX forms of the file calls, and the conversion between DOS local date and time
// and the system's clock.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "format/dos_time.h"
#include "platform/file_system.h"

namespace qov {

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t kNewFileMode = 0666;       // narrowed by the umask
constexpr mode_t kNewDirectoryMode = 0777;  // narrowed by the umask

uint32_t dos_time_from(time_t t) {
    struct tm local;
    if (!localtime_r(&t, &local) || local.tm_year + 1900 < kDosFirstYear) return 0;
    return pack_dos_time({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec});
}

time_t time_from_dos(uint32_t d) {
    const DosTime t = unpack_dos_time(d);
    struct tm local = {};
    local.tm_year = t.year - 1900;
    local.tm_mon = t.month - 1;
    local.tm_mday = t.day;
    local.tm_hour = t.hour;
    local.tm_min = t.minute;
    local.tm_sec = t.second;
    local.tm_isdst = -1;
    return mktime(&local);
}

// The program's own file, read with positioned reads.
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
        if (fstat(fd, &st) != 0) return 0;
        return static_cast<uint64_t>(st.st_size);
    }
};

// One archive is read at a time.
PosixFileSource own_source;

}  // namespace

ByteSource* PosixFileSystem::open_source(const char* path) {
    if (own_source.fd >= 0) return nullptr;
    own_source.fd = open(path, O_RDONLY | O_CLOEXEC);
    return own_source.fd >= 0 ? &own_source : nullptr;
}

void PosixFileSystem::close_source(ByteSource* source) {
    if (source != &own_source || own_source.fd < 0) return;
    ::close(own_source.fd);
    own_source.fd = -1;
}

int PosixFileSystem::create(const char* path) {
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode);
}

bool PosixFileSystem::write(int handle, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(handle, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

int PosixFileSystem::set_time(int handle, uint32_t dos_time) {
    const time_t t = time_from_dos(dos_time);
    if (t == static_cast<time_t>(-1)) return -1;
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    return futimens(handle, times) == 0 ? 0 : -1;
}

bool PosixFileSystem::close(int handle) { return ::close(handle) == 0; }

uint32_t PosixFileSystem::file_time(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    const uint32_t stamp = fstat(fd, &st) == 0 ? dos_time_from(st.st_mtime) : 0;
    ::close(fd);
    return stamp;
}

int PosixFileSystem::attributes(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    int bits = 0;
    if (S_ISDIR(st.st_mode)) bits |= kFsDirectory;
    if ((st.st_mode & kWriteBits) == 0) bits |= kFsReadOnly;
    return bits;
}

int PosixFileSystem::set_attributes(const char* path, unsigned bits) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    if (!(bits & kFsReadOnly)) return 0;
    return chmod(path, st.st_mode & ~kWriteBits & 07777) == 0 ? 0 : -1;
}

bool PosixFileSystem::exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

int PosixFileSystem::make_directory(const char* path) { return mkdir(path, kNewDirectoryMode) == 0 ? 0 : -1; }

int PosixFileSystem::remove(const char* path) { return unlink(path) == 0 ? 0 : -1; }

// The Unix facts: modes and exact times on handles, directories opened component by
// component without following a link, links made at a directory handle.

namespace {

constexpr size_t kComponentSize = 256;
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr unsigned kLinkNameAttempts = 100;

struct timespec exact_time(int64_t seconds, uint32_t nanoseconds) {
    struct timespec t;
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>(nanoseconds);
    return t;
}

}  // namespace

int PosixFileSystem::set_mode(int handle, unsigned mode) { return fchmod(handle, mode) == 0 ? 0 : -1; }

int PosixFileSystem::set_exact_time(int handle, int64_t seconds, uint32_t nanoseconds) {
    const struct timespec times[2] = {exact_time(seconds, nanoseconds), exact_time(seconds, nanoseconds)};
    return futimens(handle, times) == 0 ? 0 : -1;
}

int PosixFileSystem::open_directory(const char* base, const char* below, bool& through_link) {
    through_link = false;
    int fd = open(*base ? base : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const char* p = below; fd >= 0 && *p;) {
        const char* end = strchr(p, kSystemSeparator);
        const size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
        char component[kComponentSize];
        if (n >= sizeof component) {
            ::close(fd);
            return -1;
        }
        memcpy(component, p, n);
        component[n] = 0;
        p += end ? n + 1 : n;
        if (n == 0 || strcmp(component, ".") == 0) continue;
        if (strcmp(component, "..") == 0) {
            ::close(fd);
            return -1;
        }
        const int next = openat(fd, component, kDirectoryFlags);
        // ELOOP: the component is a symbolic link; ENOTDIR may be one to a file.
        if (next < 0) {
            struct stat st;
            through_link = fstatat(fd, component, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        }
        ::close(fd);
        fd = next;
    }
    return fd;
}

LinkResult PosixFileSystem::make_link_at(int directory, const char* name, const char* target) {
    if (symlinkat(target, directory, name) == 0) return LinkResult::kMade;
    return errno == EEXIST ? LinkResult::kExists : LinkResult::kFailed;
}

LinkResult PosixFileSystem::replace_with_link_at(int directory, const char* name, const char* target) {
    char beside[kComponentSize + 32];
    for (unsigned attempt = 0; attempt < kLinkNameAttempts; ++attempt) {
        const int n = snprintf(beside, sizeof beside, ".qovsfx-%ld-%u", static_cast<long>(getpid()), link_serial_++);
        if (n < 0 || static_cast<size_t>(n) >= sizeof beside) return LinkResult::kFailed;
        if (symlinkat(target, directory, beside) == 0) {
            if (renameat(directory, beside, directory, name) == 0) return LinkResult::kMade;
            unlinkat(directory, beside, 0);
            return LinkResult::kFailed;
        }
        if (errno != EEXIST) return LinkResult::kFailed;
    }
    return LinkResult::kFailed;
}

int PosixFileSystem::set_link_time_at(int directory, const char* name, int64_t seconds, uint32_t nanoseconds) {
    const struct timespec times[2] = {exact_time(seconds, nanoseconds), exact_time(seconds, nanoseconds)};
    return utimensat(directory, name, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}

bool PosixFileSystem::privileged() { return geteuid() == 0; }

unsigned PosixFileSystem::creation_mask() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<unsigned>(mask);
}

}  // namespace qov
