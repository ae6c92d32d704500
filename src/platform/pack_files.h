// The packer's own calls on the system: examining its inputs and reading them piece
// by piece, its output file (made beside the final name and renamed over it, or a
// scratch file that leaves no name behind), its positions, and the width of the
// terminal its progress line goes to. Paths are UTF-8 (on POSIX: the system's bytes).
// A call that fails leaves the reason in errno. POSIX and Windows forms.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

namespace qov {

// What the names of programs end in.
#if defined(_WIN32)
constexpr char kProgramSuffix[] = ".exe";
#else
constexpr char kProgramSuffix[] = "";
#endif

enum class InputKind : uint8_t { kFile, kDirectory, kLink, kOther };

// What the packer records of a file, and compares to tell that it held still.
struct InputStatus {
    InputKind kind = InputKind::kOther;
    uint64_t size = 0;
    int64_t modified_seconds = 0;  // UTC
    uint32_t modified_nanoseconds = 0;
    int64_t changed_seconds = 0;  // the last change of the entry itself, where the system keeps one
    uint32_t changed_nanoseconds = 0;
    uint64_t device = 0;    // with `identity`, which file it is
    uint64_t identity = 0;
    unsigned mode = 0;      // permission bits (on Windows: from the read-only bit)
};

// Examines a path, its final link followed or not; false when it can't be examined.
bool examine_input(const char* path, bool follow_links, InputStatus& status);
// Opens a file for reading; -1 when it can't be opened.
int open_input(const char* path);
bool examine_open_input(int handle, InputStatus& status);
// Up to n bytes from the offset: the count (0 at the end), -1 on failure.
int64_t read_input_at(int handle, uint64_t offset, uint8_t* data, size_t n);
void close_input(int handle);
// The target text of a symbolic link, not terminated: its length (which may be the
// whole room, when it did not fit), -1 on failure. Where links have no target text
// the packer could store (Windows), kInputLinksReadable is false and this fails.
#if defined(_WIN32)
constexpr bool kInputLinksReadable = false;
#else
constexpr bool kInputLinksReadable = true;
#endif
int64_t read_input_link(const char* path, char* target, size_t size);
// True when both are the same file in the same state.
bool same_input_state(const InputStatus& a, const InputStatus& b);

// Opens a file as a stream ("rb", "wb" and the like).
FILE* open_stream(const char* path, const char* mode);
// A new file beside `final_path`, made exclusively under a name of its own (into
// `name`, `size` bytes), open for reading and writing; nullptr on failure. From the
// moment it exists it is removed by an interrupt, as after remove_on_interrupt (an
// interrupt that comes while it is being made is held until it is registered; the
// caller runs no other thread yet).
FILE* create_beside(const char* final_path, char* name, size_t size);
// A scratch file in the temporary directory that has no name once open; nullptr on failure.
FILE* create_scratch();
// Gives the file made beside its mode (executable or not, as the system's mask of new
// files allows) and renames it over the final name; false on failure.
bool commit_beside(const char* name, const char* final_path, bool executable);
// Removes a file; false on failure.
bool remove_file(const char* path);
// True when the path names something that exists and is neither a regular file nor a
// directory (a device, a FIFO): written in place.
bool is_special_file(const char* path);
// Writes every byte to the existing file at `path` in place; false on failure.
bool write_in_place(const char* path, FILE* from);
// Makes a file executable; false on failure (where files have no such bit: true).
bool make_executable(const char* path);

// Positions of a stream, past 2 GiB too; -1 / false on failure.
int64_t stream_tell(FILE* stream);
bool stream_seek(FILE* stream, int64_t offset);
bool stream_truncate(FILE* stream, int64_t size);

// The local date and time of a moment; false when it has none.
bool local_time_of(time_t moment, struct tm& local);

// The processors this process may run on (fewer than the machine's under a mask); 0
// when the system does not tell.
unsigned usable_cores();

// The columns of the terminal the stream writes to; 0 when it is no terminal.
unsigned terminal_columns(FILE* stream);

// From now on until forget_on_interrupt, an interrupt (Ctrl-C and the like) removes
// the file and ends the program. The path is copied (at most `kInterruptPathSize`
// bytes; a longer one is not removed).
constexpr size_t kInterruptPathSize = 4096;
void remove_on_interrupt(const char* path);
void forget_on_interrupt();

}  // namespace qov
