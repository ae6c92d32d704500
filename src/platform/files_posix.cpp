// POSIX forms of the file calls, and the conversion between DOS local date and time
// and the system's clock.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/files.h"

namespace qov {

namespace {

// Reduces POSIX file state to two DOS attribute bits and a packed local time, and applies both
// back. Path queries go through stat, so they describe a symbolic link's target, while the stream
// calls work on the descriptor beneath the FILE.
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t kNewDirectoryMode = 0777;  // narrowed by the umask

uint32_t dos_time_from(time_t t) {
    struct tm local;
    // tm_year counts from 1900, so 80 is 1980, the first year the packed form can hold.
    if (!localtime_r(&t, &local) || local.tm_year < 80) return 0;
    // Seconds are stored halved: 10:20:31 packs as 10, 20, 15 and reads back as 10:20:30.
    return (static_cast<uint32_t>(local.tm_year - 80) << 25) | (static_cast<uint32_t>(local.tm_mon + 1) << 21) |
           (static_cast<uint32_t>(local.tm_mday) << 16) | (static_cast<uint32_t>(local.tm_hour) << 11) |
           (static_cast<uint32_t>(local.tm_min) << 5) | static_cast<uint32_t>(local.tm_sec / 2);
}

time_t time_from_dos(uint32_t d) {
    struct tm local = {};
    local.tm_year = static_cast<int>((d >> 25) & 0x7F) + 80;
    local.tm_mon = static_cast<int>((d >> 21) & 0x0F) - 1;
    local.tm_mday = static_cast<int>((d >> 16) & 0x1F);
    local.tm_hour = static_cast<int>((d >> 11) & 0x1F);
    local.tm_min = static_cast<int>((d >> 5) & 0x3F);
    local.tm_sec = static_cast<int>((d & 0x1F) * 2);
    // Lets mktime decide whether daylight saving time applies on that date; 0 would read summer
    // stamps as standard time.
    local.tm_isdst = -1;
    // Out-of-range fields are normalised: a zero stamp (month -1, day 0) becomes 30 November 1979.
    return mktime(&local);
}

}  // namespace

bool platform_seek(std::FILE* file, uint64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

uint64_t platform_file_size(std::FILE* file) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

int platform_get_attributes(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    int bits = 0;
    if (S_ISDIR(st.st_mode)) bits |= kAttrDirectory;
    // One write bit for anyone is enough to clear read-only: 0444 is read-only, 0644 is not. The
    // caller's own rights are not consulted.
    if ((st.st_mode & kWriteBits) == 0) bits |= kAttrReadOnly;
    return bits;
}

int platform_set_attributes(const char* path, unsigned bits) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    // Write permission is never given back, but the path must still exist.
    if (!(bits & kAttrReadOnly)) return 0;
    // The mask drops the file type from st_mode: 0100644 becomes 0444.
    return chmod(path, st.st_mode & ~kWriteBits & 07777) == 0 ? 0 : -1;
}

bool platform_exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

bool platform_writable(const char* path) {
    int bits = platform_get_attributes(path);
    return bits >= 0 && !(bits & kAttrReadOnly);
}

int platform_mkdir(const char* path) { return mkdir(path, kNewDirectoryMode) == 0 ? 0 : -1; }

int platform_delete(const char* path) { return unlink(path) == 0 ? 0 : -1; }

uint32_t platform_get_file_time(std::FILE* file) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0) return 0;
    return dos_time_from(st.st_mtime);
}

int platform_set_file_time(std::FILE* file, uint32_t dos_time) {
    const time_t t = time_from_dos(dos_time);
    if (t == static_cast<time_t>(-1)) return -1;
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    return futimens(fileno(file), times) == 0 ? 0 : -1;
}

}  // namespace qov
