// The packer's file calls on Windows, on the wide-character API: a file's state from
// its handle (volume serial and file index tell which file it is; the change time is
// the entry's own), positioned reads, a file made beside the output with exclusive
// creation and moved over it, a scratch file deleted when it is closed, the console
// window's width, and a console handler that removes an unfinished output.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "platform/pack_files.h"
#include "platform/wide_text.h"

namespace qov {

namespace {

// Paths are widened into fixed buffers before the system sees them, and the errors of Win32 calls
// are turned into errno by note_error. Handles opened for reading or writing streams are handed
// over to C runtime descriptors, which own them from then on; handle_of only borrows them back.
// Both kinds of new file come from create_with_own_name, which counts through created_count for
// fresh names. Only create_beside registers its file in interrupted_output, where it stays through
// commit_beside until forget_on_interrupt.
constexpr size_t kWidePathSize = 1024;
constexpr int64_t kFileTimeUnitsPerSecond = 10000000;
constexpr int64_t kUnixEpochInFileTime = 116444736000000000LL;  // 1970-01-01 in 100 ns since 1601
constexpr unsigned kWritableMode = 0666, kReadOnlyMode = 0444, kDirectoryMode = 0777;
// ReadFile counts in 32 bits, so a larger request is cut to 1 GiB and the caller gets a short
// count.
constexpr DWORD kLargestRead = 1u << 30;
constexpr size_t kCopyPiece = 1 << 16;
constexpr int kAttempts = 100;

// errno for the system's last error, for the caller's message.
void note_error() {
    // The last error belongs to the thread and later calls may replace it, so this has to run
    // before any other system call, cleanup included.
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: errno = ENOENT; break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: errno = EACCES; break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
        default: errno = EIO; break;
    }
}

bool widen(const char* path, wchar_t* out) {
    // wchar_t has 16 bits on Windows, which is what lets the buffer pass as char16_t. Whatever
    // makes widen_name fail is reported as a name too long.
    if (widen_name(path, reinterpret_cast<char16_t*>(out), kWidePathSize)) return true;
    errno = ENAMETOOLONG;
    return false;
}

void unix_time_of(const LARGE_INTEGER& t, int64_t& seconds, uint32_t& nanoseconds) {
    const int64_t since = t.QuadPart - kUnixEpochInFileTime;
    seconds = since / kFileTimeUnitsPerSecond;
    int64_t rest = since % kFileTimeUnitsPerSecond;
    // Division rounds toward zero, so times before 1970 need a step down to keep the nanoseconds
    // positive: one unit before the epoch gives 0 and -1, which become second -1 and 999999900 ns.
    if (rest < 0) rest += kFileTimeUnitsPerSecond, --seconds;
    nanoseconds = static_cast<uint32_t>(rest * 100);
}

bool status_of(HANDLE h, bool link_not_followed, InputStatus& s) {
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    // Two queries are needed: the first has the size, the volume and the file index, but only the
    // second has the change time.
    if (!GetFileInformationByHandle(h, &info) || !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        note_error();
        return false;
    }
    const DWORD a = info.dwFileAttributes;
    // Reached only when both queries succeeded, so a failure leaves the caller's status untouched.
    // The kind restarts as kOther, which is what a pipe or a console keeps.
    s = InputStatus{};
    // Tested before the directory bit, because a link to a directory carries both attributes.
    if (link_not_followed && (a & FILE_ATTRIBUTE_REPARSE_POINT))
        s.kind = InputKind::kLink;
    else if (a & FILE_ATTRIBUTE_DIRECTORY)
        s.kind = InputKind::kDirectory;
    else if (GetFileType(h) == FILE_TYPE_DISK)
        s.kind = InputKind::kFile;
    // The size comes in two halves: high 1 and low 0 make 4294967296 bytes. The high half is
    // widened first, since a 32-bit value can't be shifted by 32.
    s.size = s.kind == InputKind::kFile ? (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow : 0;
    unix_time_of(basic.LastWriteTime, s.modified_seconds, s.modified_nanoseconds);
    unix_time_of(basic.ChangeTime, s.changed_seconds, s.changed_nanoseconds);
    s.device = info.dwVolumeSerialNumber;
    s.identity = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    s.mode = s.kind == InputKind::kDirectory ? kDirectoryMode
             : (a & FILE_ATTRIBUTE_READONLY)   ? kReadOnlyMode
                                               : kWritableMode;
    return true;
}

// The handle still belongs to the descriptor: closing it directly would leave the descriptor
// pointing at nothing.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Takes over the handle, whatever the outcome. Once the descriptor exists, closing it closes the
// handle too, so each failure closes just the latest owner.
FILE* stream_of(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) {
        note_error();
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* stream = _fdopen(fd, "w+b");
    if (!stream) _close(fd);
    return stream;
}

// A name of its own for a file made next to others: the process and a count.
void own_name(char* out, size_t size, const char* stem, unsigned& count) {
    // Stem ".app.exe." in process 1234 with count 0 gives ".app.exe.1234-0.tmp". The count moves
    // on with each call, so a retry gets another name.
    snprintf(out, size, "%s%lu-%u.tmp", stem, static_cast<unsigned long>(GetCurrentProcessId()), count++);
}

char interrupted_output[kInterruptPathSize];
unsigned created_count = 0;

// The system calls this on a thread of its own while the program may still be writing. The
// deletion works on the open file because create_beside shares it for deletion. ExitProcess does
// not return; the return only satisfies the signature.
BOOL WINAPI remove_output_and_exit(DWORD) {
    wchar_t path[kWidePathSize];
    if (interrupted_output[0] && widen(interrupted_output, path)) DeleteFileW(path);
    ExitProcess(STATUS_CONTROL_C_EXIT);
    return TRUE;
}

}  // namespace

bool examine_input(const char* path, bool follow_links, InputStatus& status) {
    wchar_t wide[kWidePathSize];
    if (!widen(path, wide)) return false;
    // Directories can be opened only with backup semantics. The reparse flag opens a link itself
    // instead of what it points to.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // Asking for attributes alone, with all sharing allowed, lets files be examined that other
    // programs hold open.
    const HANDLE h = CreateFileW(wide, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        note_error();
        return false;
    }
    const bool examined = status_of(h, !follow_links, status);
    CloseHandle(h);
    return examined;
}

int open_input(const char* path) {
    wchar_t wide[kWidePathSize];
    if (!widen(path, wide)) return -1;
    // Others may go on writing to the file, but can't delete or rename it while it is open here. A
    // change of content is left for same_input_state to show.
    const HANDLE h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        note_error();
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

// open_input has already followed any link, so the handle is never taken for one.
bool examine_open_input(int handle, InputStatus& status) { return status_of(handle_of(handle), false, status); }

int64_t read_input_at(int handle, uint64_t offset, uint8_t* data, size_t n) {
    OVERLAPPED at = {};
    // The offset travels in two halves: 5 GiB is high 1 and low 1073741824. It is given with each
    // read, so no earlier read or seek matters.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (ReadFile(handle_of(handle), data, static_cast<DWORD>(n < kLargestRead ? n : kLargestRead), &got, &at))
        return got;
    // With an explicit offset, a read at or past the end fails with this code instead of
    // succeeding with no bytes.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    note_error();
    return -1;
}

int64_t read_input_link(const char*, char*, size_t) {
    errno = ENOSYS;
    return -1;
}

void close_input(int handle) {
    if (handle >= 0) _close(handle);
}

// The kind and the mode are not compared themselves.
bool same_input_state(const InputStatus& a, const InputStatus& b) {
    return a.device == b.device && a.identity == b.identity && a.size == b.size &&
           a.modified_seconds == b.modified_seconds && a.modified_nanoseconds == b.modified_nanoseconds &&
           a.changed_seconds == b.changed_seconds && a.changed_nanoseconds == b.changed_nanoseconds;
}

FILE* open_stream(const char* path, const char* mode) {
    // The mode has room for seven characters and its terminator.
    wchar_t wide[kWidePathSize], wide_mode[8];
    if (!widen(path, wide) || !widen_name(mode, reinterpret_cast<char16_t*>(wide_mode), 8)) return nullptr;
    return _wfopen(wide, wide_mode);
}

namespace {

// A new file under a name of its own that begins with `stem` (into `name`, `size`
// bytes), made exclusively and opened as a stream; nullptr on failure.
FILE* create_with_own_name(const char* stem, char* name, size_t size, DWORD share, DWORD attributes) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        own_name(name, size, stem, created_count);
        wchar_t wide[kWidePathSize];
        if (!widen(name, wide)) return nullptr;
        const HANDLE h =
            CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_NEW, attributes, nullptr);
        // Only a name already taken is worth another try. Any other failure goes to stream_of as
        // an invalid handle, which notes the error and returns nullptr.
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return stream_of(h);
    }
    // After the last attempt the error is still that of the taken name, so errno becomes EEXIST.
    note_error();
    return nullptr;
}

}  // namespace

FILE* create_beside(const char* final_path, char* name, size_t size) {
    const char* last = final_path;
    // The colon counts as well, so "C:app.exe" splits into "C:" and "app.exe". Searching bytes is
    // enough in UTF-8, where no part of a longer character equals an ASCII one.
    for (const char* p = final_path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
    const size_t directory = static_cast<size_t>(last - final_path);
    char stem[kWidePathSize];
    // For "out/app.exe" the directory is 4 bytes long and the stem is "out/.app.exe.", in the
    // directory the move will end in.
    snprintf(stem, sizeof stem, "%.*s.%s.", static_cast<int>(directory), final_path, last);
    // Sharing for deletion allows both the move to the final name and the removal by an interrupt
    // while the stream is open.
    FILE* file = create_with_own_name(stem, name, size, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_ATTRIBUTE_NORMAL);
    if (file) remove_on_interrupt(name);
    return file;
}

FILE* create_scratch() {
    wchar_t directory[kWidePathSize];
    const DWORD n = GetTempPathW(kWidePathSize, directory);
    // A result as large as the buffer or larger is the room that would have been needed, and the
    // buffer then holds no path.
    if (n == 0 || n >= kWidePathSize) {
        note_error();
        return nullptr;
    }
    // A UTF-16 unit takes at most three bytes in UTF-8; a surrogate pair takes four for its two
    // units.
    char narrow_directory[kWidePathSize * 3];
    if (!narrow_text(reinterpret_cast<char16_t*>(directory), narrow_directory, sizeof narrow_directory)) return nullptr;
    char stem[kWidePathSize * 3 + 16];
    // The temporary path already ends in a backslash, so none is added.
    snprintf(stem, sizeof stem, "%sqovpack-", narrow_directory);
    char name[sizeof stem + 32];
    // The system deletes the file when its last handle closes, even if the program crashes. The
    // name is needed by nobody afterwards and is dropped.
    return create_with_own_name(stem, name, sizeof name, 0, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
}

// Files have no execute bit here: the name alone makes a program.
bool commit_beside(const char* name, const char* final_path, bool) {
    wchar_t from[kWidePathSize], to[kWidePathSize];
    if (!widen(name, from) || !widen(final_path, to)) return false;
    // Without leave to copy, a move to another volume fails; the file made beside its final name
    // never needs one.
    if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
    note_error();
    return false;
}

bool remove_file(const char* path) {
    wchar_t wide[kWidePathSize];
    if (!widen(path, wide)) return false;
    if (DeleteFileW(wide)) return true;
    note_error();
    return false;
}

// A device is no file to replace; it is opened by its name ("NUL") and written to.
bool is_special_file(const char* path) {
    wchar_t wide[kWidePathSize];
    if (!widen(path, wide)) return false;
    // Access 0 asks only what the path is, without reading or writing the device. Backup semantics
    // let directories open too, and they count as disk files.
    const HANDLE h = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool special = GetFileType(h) != FILE_TYPE_DISK;
    CloseHandle(h);
    return special;
}

bool write_in_place(const char* path, FILE* from) {
    if (fflush(from) != 0 || fseek(from, 0, SEEK_SET) != 0) return false;
    wchar_t wide[kWidePathSize];
    if (!widen(path, wide)) return false;
    // Opens only what exists and does not truncate it.
    const HANDLE out = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        note_error();
        return false;
    }
    static char buffer[kCopyPiece];
    bool ok = true;
    for (size_t got; ok && (got = fread(buffer, 1, sizeof buffer, from)) > 0;) {
        DWORD put = 0;
        // A write that takes only part of the piece counts as a failure and is not continued.
        ok = WriteFile(out, buffer, static_cast<DWORD>(got), &put, nullptr) && put == got;
        if (!ok) note_error();
    }
    if (ok && ferror(from)) ok = false;
    // CloseHandle stands first so that it runs after a failure too.
    return CloseHandle(out) && ok;
}

bool make_executable(const char*) { return true; }

int64_t stream_tell(FILE* stream) { return _ftelli64(stream); }

bool stream_seek(FILE* stream, int64_t offset) { return _fseeki64(stream, offset, SEEK_SET) == 0; }

bool stream_truncate(FILE* stream, int64_t size) {
    // Flushed first, or buffered bytes could land beyond the new end after the cut.
    return fflush(stream) == 0 && _chsize_s(_fileno(stream), size) == 0;
}

// The Microsoft runtime takes the result first and the moment second, the reverse of localtime_r,
// and returns 0 for success.
bool local_time_of(time_t moment, struct tm& local) { return localtime_s(&local, &moment) == 0; }

unsigned usable_cores() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
    unsigned count = 0;
    // Each step clears the lowest set bit: 1011 becomes 1010, 1000 and 0, which counts three
    // processors.
    for (; process; process &= process - 1) ++count;
    return count;
}

unsigned terminal_columns(FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    // This fails for a file or a pipe, which is how a redirected stream comes to 0.
    if (!GetConsoleScreenBufferInfo(handle_of(_fileno(stream)), &info)) return 0;
    // The visible window is measured, not the wider scroll buffer. Both edges belong to it: 0 to
    // 119 are 120 columns.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<unsigned>(columns) : 0;
}

void remove_on_interrupt(const char* path) {
    const size_t n = strlen(path);
    if (n >= sizeof interrupted_output) return;
    // The path is complete before the handler is added, since the handler may run at once on
    // another thread.
    memcpy(interrupted_output, path, n + 1);
    SetConsoleCtrlHandler(remove_output_and_exit, TRUE);
}

void forget_on_interrupt() {
    // Removed before the path is cleared, so that a later interrupt finds no handler reading it.
    SetConsoleCtrlHandler(remove_output_and_exit, FALSE);
    interrupted_output[0] = 0;
}

}  // namespace qov
