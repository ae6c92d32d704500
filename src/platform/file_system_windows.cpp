// The file calls on Windows, on the wide-character API. Names come in as the archive
// stores them and go to the system by the rule of wide_text.h (UTF-8 where valid,
// code page 437 otherwise). A directory handle is an open handle of the directory,
// held without sharing its deletion, so that no directory of the walk can be renamed,
// removed or replaced by a junction while it is held, together with its full path
// ("\\?\" form, taken from the open handle where links were followed); a call inside
// it works on that path and one name. Attributes are the DOS bits themselves, and a
// DOS time stamp is local time, converted by the daylight-saving rule of its own date.
// Of the Unix record, the exact times apply; its modes have no form here, and its
// links are not made (the extraction skips them before it gets here).
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "format/dos_time.h"
#include "platform/wide_text.h"
#include "platform/windows_services.h"

namespace qov {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");

constexpr size_t kWidePathSize = 1024;
// A walk holds one directory per component of a path of at most 511 bytes, and a
// few are opened besides.
constexpr int kDirectorySlots = 272;
constexpr int kFileSlots = 8;
constexpr int kFileHandleBase = 0x4000;
constexpr DWORD kAttributeBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                 FILE_ATTRIBUTE_ARCHIVE;
constexpr wchar_t kLongPrefix[] = L"\\\\?\\";
constexpr wchar_t kLongUncPrefix[] = L"\\\\?\\UNC\\";
constexpr DWORD kLargestWrite = 1u << 30;

// Zero-initialised (a free slot has no handle), so that the table takes no room in
// the file.
struct DirectorySlot {
    HANDLE handle;
    wchar_t path[kWidePathSize];
};

DirectorySlot directories[kDirectorySlots];
HANDLE files[kFileSlots];
bool files_ready = false;

wchar_t* as_wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }

void prepare_files() {
    if (files_ready) return;
    for (HANDLE& h : files) h = INVALID_HANDLE_VALUE;
    files_ready = true;
}

DirectorySlot* directory_of(int handle) {
    if (handle < 0 || handle >= kDirectorySlots || !directories[handle].handle) return nullptr;
    return &directories[handle];
}

HANDLE file_of(int handle) {
    prepare_files();
    const int k = handle - kFileHandleBase;
    return k >= 0 && k < kFileSlots ? files[k] : INVALID_HANDLE_VALUE;
}

int keep_file(HANDLE h) {
    prepare_files();
    for (int k = 0; k < kFileSlots; ++k) {
        if (files[k] != INVALID_HANDLE_VALUE) continue;
        files[k] = h;
        return kFileHandleBase + k;
    }
    CloseHandle(h);
    return -1;
}

bool copy_wide(const wchar_t* from, wchar_t* to, size_t size) {
    const size_t n = wcslen(from);
    if (n + 1 > size) return false;
    memcpy(to, from, (n + 1) * sizeof(wchar_t));
    return true;
}

// A full path in the long form, which the system takes as it is: no length limit of
// the old API, no name given another meaning on the way.
bool long_form(const wchar_t* full, wchar_t* out, size_t size) {
    if (full[0] == L'\\' && full[1] == L'\\' && (full[2] == L'?' || full[2] == L'.') && full[3] == L'\\')
        return copy_wide(full, out, size);
    const bool unc = full[0] == L'\\' && full[1] == L'\\';
    const wchar_t* prefix = unc ? kLongUncPrefix : kLongPrefix;
    const wchar_t* rest = unc ? full + 2 : full;
    const size_t p = wcslen(prefix);
    if (p + wcslen(rest) + 1 > size) return false;
    memcpy(out, prefix, p * sizeof(wchar_t));
    memcpy(out + p, rest, (wcslen(rest) + 1) * sizeof(wchar_t));
    return true;
}

// The full path of `name` inside the directory `at` (the current directory for
// kFsWorkingDirectory), into `out`.
bool path_in(int at, const char* name, wchar_t* out, size_t size) {
    char16_t wide_name[kWidePathSize];
    if (!widen_name(name, wide_name, kWidePathSize)) return false;
    if (at == kFsWorkingDirectory) {
        wchar_t full[kWidePathSize];
        const DWORD n = GetFullPathNameW(as_wide(wide_name), kWidePathSize, full, nullptr);
        if (n == 0 || n >= kWidePathSize) return false;
        return long_form(full, out, size);
    }
    const DirectorySlot* directory = directory_of(at);
    if (!directory) return false;
    const size_t d = wcslen(directory->path);
    const size_t n = wcslen(as_wide(wide_name));
    const bool separator = d > 0 && directory->path[d - 1] != L'\\';
    if (d + separator + n + 1 > size) return false;
    memcpy(out, directory->path, d * sizeof(wchar_t));
    if (separator) out[d] = L'\\';
    memcpy(out + d + separator, wide_name, (n + 1) * sizeof(wchar_t));
    return true;
}

bool is_missing_error(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

uint32_t dos_time_of(const FILETIME& written) {
    SYSTEMTIME utc, local;
    if (!FileTimeToSystemTime(&written, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return 0;
    if (local.wYear < kDosFirstYear) return 0;
    if (local.wYear > kDosLastYear) return kDosLastMoment;
    return pack_dos_time({local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond});
}

bool file_time_of(uint32_t dos_time, FILETIME& out) {
    const DosTime t = unpack_dos_time(dos_time);
    SYSTEMTIME local = {};
    local.wYear = static_cast<WORD>(t.year);
    local.wMonth = static_cast<WORD>(t.month);
    local.wDay = static_cast<WORD>(t.day);
    local.wHour = static_cast<WORD>(t.hour);
    local.wMinute = static_cast<WORD>(t.minute);
    local.wSecond = static_cast<WORD>(t.second);
    SYSTEMTIME utc;
    return TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) && SystemTimeToFileTime(&utc, &out);
}

constexpr int64_t kFileTimeUnitsPerSecond = 10000000;
constexpr int64_t kUnixEpochInFileTime = 116444736000000000LL;  // 1970-01-01 in 100 ns since 1601
constexpr uint32_t kNanosecondsPerUnit = 100;

bool file_time_of(int64_t seconds, uint32_t nanoseconds, FILETIME& out) {
    const int64_t t = kUnixEpochInFileTime + seconds * kFileTimeUnitsPerSecond + nanoseconds / kNanosecondsPerUnit;
    if (t < 0) return false;
    out.dwLowDateTime = static_cast<DWORD>(t);
    out.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) >> 32);
    return true;
}

DWORD system_attributes(unsigned dos_attributes) {
    const DWORD bits = dos_attributes & kAttributeBits;
    return bits ? bits : FILE_ATTRIBUTE_NORMAL;
}

// The archive the run reads, with positioned reads.
class WindowsFileSource final : public ByteSource {
public:
    HANDLE handle = INVALID_HANDLE_VALUE;
    size_t read_at(uint64_t offset, uint8_t* data, size_t n) override {
        size_t got = 0;
        while (got < n) {
            OVERLAPPED at = {};
            const uint64_t position = offset + got;
            at.Offset = static_cast<DWORD>(position);
            at.OffsetHigh = static_cast<DWORD>(position >> 32);
            const size_t want = n - got < kLargestWrite ? n - got : kLargestWrite;
            DWORD read = 0;
            if (!ReadFile(handle, data + got, static_cast<DWORD>(want), &read, &at) || read == 0) break;
            got += read;
        }
        return got;
    }
    uint64_t size() override {
        LARGE_INTEGER size;
        return GetFileSizeEx(handle, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
    }
};

WindowsFileSource own_source;

HANDLE create_exclusively(const wchar_t* path) {
    return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

ByteSource* WindowsFileSystem::open_source(const char* path) {
    if (own_source.handle != INVALID_HANDLE_VALUE) return nullptr;
    char16_t wide[kWidePathSize];
    if (!widen_name(path, wide, kWidePathSize)) return nullptr;
    own_source.handle = CreateFileW(as_wide(wide), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return own_source.handle != INVALID_HANDLE_VALUE ? &own_source : nullptr;
}

void WindowsFileSystem::close_source(ByteSource* source) {
    if (source != &own_source || own_source.handle == INVALID_HANDLE_VALUE) return;
    CloseHandle(own_source.handle);
    own_source.handle = INVALID_HANDLE_VALUE;
}

int WindowsFileSystem::open_directory(int at, const char* name, bool follow_links, FsOpenFailure& failure) {
    failure = FsOpenFailure::kOther;
    int slot = 0;
    while (slot < kDirectorySlots && directories[slot].handle) ++slot;
    if (slot == kDirectorySlots) return -1;
    DirectorySlot& d = directories[slot];
    if (!path_in(at, name, d.path, kWidePathSize)) return -1;
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE h = CreateFileW(d.path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (is_missing_error(GetLastError())) failure = FsOpenFailure::kMissing;
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        CloseHandle(h);
        return -1;
    }
    if (!follow_links && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(h);
        failure = FsOpenFailure::kLink;
        return -1;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        failure = FsOpenFailure::kNotDirectory;
        return -1;
    }
    if (follow_links) {
        // The directory the links led to, so that what is made inside it stays there.
        wchar_t final_path[kWidePathSize];
        const DWORD n = GetFinalPathNameByHandleW(h, final_path, kWidePathSize, FILE_NAME_NORMALIZED);
        if (n > 0 && n < kWidePathSize) (void)long_form(final_path, d.path, kWidePathSize);
    }
    d.handle = h;
    failure = FsOpenFailure::kNone;
    return slot;
}

void WindowsFileSystem::close_directory(int directory) {
    DirectorySlot* d = directory_of(directory);
    if (!d) return;
    CloseHandle(d->handle);
    d->handle = nullptr;
}

int WindowsFileSystem::make_directory(int at, const char* name) {
    wchar_t path[kWidePathSize];
    return path_in(at, name, path, kWidePathSize) && CreateDirectoryW(path, nullptr) ? 0 : -1;
}

int WindowsFileSystem::set_directory_read_only(int directory) {
    const DirectorySlot* d = directory_of(directory);
    if (!d) return -1;
    const DWORD now = GetFileAttributesW(d->path);
    if (now == INVALID_FILE_ATTRIBUTES) return -1;
    return SetFileAttributesW(d->path, (now & kAttributeBits) | FILE_ATTRIBUTE_READONLY) ? 0 : -1;
}

int WindowsFileSystem::set_directory_attributes(int directory, unsigned dos_attributes) {
    const DirectorySlot* d = directory_of(directory);
    if (!d) return -1;
    return SetFileAttributesW(d->path, system_attributes(dos_attributes)) ? 0 : -1;
}

FsEntry WindowsFileSystem::examine(int at, const char* name) {
    FsEntry entry;
    wchar_t path[kWidePathSize];
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path_in(at, name, path, kWidePathSize) || !GetFileAttributesExW(path, GetFileExInfoStandard, &data))
        return entry;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        entry.kind = FsKind::kLink;
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        entry.kind = FsKind::kDirectory;
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        entry.kind = FsKind::kSpecial;
    else
        entry.kind = FsKind::kFile;
    entry.dos_time = dos_time_of(data.ftLastWriteTime);
    entry.writable = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
    return entry;
}

int WindowsFileSystem::create_new(int at, const char* name) {
    wchar_t path[kWidePathSize];
    if (!path_in(at, name, path, kWidePathSize)) return -1;
    const HANDLE h = create_exclusively(path);
    return h == INVALID_HANDLE_VALUE ? -1 : keep_file(h);
}

// Permission bits have no form here: the replacement gets its attributes from the
// member, as a new file would.
int WindowsFileSystem::create_temporary(int at, unsigned, char* name) {
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        snprintf(name, kFsTemporaryNameSize, ".qovsfx-%lu-%u", static_cast<unsigned long>(GetCurrentProcessId()),
                 temporary_count_++);
        wchar_t path[kWidePathSize];
        if (!path_in(at, name, path, kWidePathSize)) return -1;
        const HANDLE h = create_exclusively(path);
        if (h != INVALID_HANDLE_VALUE) return keep_file(h);
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return -1;
    }
    return -1;
}

bool WindowsFileSystem::write(int handle, const uint8_t* data, size_t length) {
    const HANDLE h = file_of(handle);
    if (h == INVALID_HANDLE_VALUE) return false;
    while (length > 0) {
        const DWORD piece = length < kLargestWrite ? static_cast<DWORD>(length) : kLargestWrite;
        DWORD written = 0;
        if (!WriteFile(h, data, piece, &written, nullptr) || written == 0) return false;
        data += written;
        length -= written;
    }
    return true;
}

int WindowsFileSystem::set_time(int handle, uint32_t dos_time) {
    const HANDLE h = file_of(handle);
    FILETIME t;
    if (h == INVALID_HANDLE_VALUE || !file_time_of(dos_time, t)) return -1;
    return SetFileTime(h, nullptr, &t, &t) ? 0 : -1;
}

int WindowsFileSystem::set_attributes(int handle, unsigned dos_attributes) {
    const HANDLE h = file_of(handle);
    if (h == INVALID_HANDLE_VALUE) return -1;
    FILE_BASIC_INFO info = {};  // times of 0 stay as they are
    info.FileAttributes = system_attributes(dos_attributes);
    return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) ? 0 : -1;
}

int WindowsFileSystem::set_read_only(int handle) {
    const HANDLE h = file_of(handle);
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return -1;
    return set_attributes(handle, (info.dwFileAttributes & kAttributeBits) | FILE_ATTRIBUTE_READONLY);
}

bool WindowsFileSystem::close(int handle) {
    const HANDLE h = file_of(handle);
    if (h == INVALID_HANDLE_VALUE) return false;
    files[handle - kFileHandleBase] = INVALID_HANDLE_VALUE;
    return CloseHandle(h) != 0;
}

int WindowsFileSystem::rename(int at, const char* from, const char* to) {
    wchar_t old_path[kWidePathSize], new_path[kWidePathSize];
    if (!path_in(at, from, old_path, kWidePathSize) || !path_in(at, to, new_path, kWidePathSize)) return -1;
    return MoveFileExW(old_path, new_path, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

int WindowsFileSystem::set_mode_and_time(int handle, unsigned, int64_t seconds, uint32_t nanoseconds) {
    const HANDLE h = file_of(handle);
    FILETIME t;
    if (h == INVALID_HANDLE_VALUE || !file_time_of(seconds, nanoseconds, t)) return -1;
    return SetFileTime(h, nullptr, &t, &t) ? 0 : -1;
}

// The directory handle reads attributes only: its times go through a handle of their
// own, opened on the directory itself, never through a link.
int WindowsFileSystem::set_directory_mode_and_time(int directory, unsigned, int64_t seconds, uint32_t nanoseconds) {
    const DirectorySlot* d = directory_of(directory);
    FILETIME t;
    if (!d || !file_time_of(seconds, nanoseconds, t)) return -1;
    const HANDLE h = CreateFileW(d->path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    const bool set = SetFileTime(h, nullptr, &t, &t);
    CloseHandle(h);
    return set ? 0 : -1;
}

LinkResult WindowsFileSystem::make_link_at(int, const char*, const char*, bool, int64_t, uint32_t) {
    return LinkResult::kFailed;
}

// Nothing is taken away: no mode is applied here.
unsigned WindowsFileSystem::creation_mask() { return 0; }

// Only files of the run's own making are removed: one already marked read-only loses
// the mark first.
int WindowsFileSystem::remove(int at, const char* name) {
    wchar_t path[kWidePathSize];
    if (!path_in(at, name, path, kWidePathSize)) return -1;
    if (DeleteFileW(path)) return 0;
    if (GetLastError() != ERROR_ACCESS_DENIED || !SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL)) return -1;
    return DeleteFileW(path) ? 0 : -1;
}

}  // namespace qov
