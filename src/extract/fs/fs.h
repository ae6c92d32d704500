// The file-system layer of extraction: every file-system operation of the extraction
// path goes through it. Paths keep the extractor's own form inside (backslash
// separators, as the header reader makes them, perhaps a drive prefix); each call
// turns them into the system's form at the last moment. A path that does not fit is
// never cut: the call fails. `long_names` tells whether names are used as stored (a
// file system that takes long names) or in the upper-cased short form.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/file_system.h"

namespace qov {

constexpr size_t kPathSize = 512;

// The system's form of a stored path: separators become the system's, a drive prefix
// is dropped. False when it does not fit.
bool fs_system_path(const char* path, char* out, size_t size);

class FsLayer {
public:
    explicit FsLayer(FileSystem& fs) : fs_(fs) {}

    // Names are kept long and as stored on this system; switch J can still clear it.
    bool long_names = true;

    FileSystem& system() { return fs_; }
    // Upper-cases the ASCII letters in place when long names are not in use.
    void fold_case(char* text) const;

    int create(const char* path);
    uint32_t file_time(const char* path);
    // The directory and read-only bits; -1 when the path can't be examined.
    int attributes(const char* path);
    int set_attributes(const char* path, unsigned bits);
    bool exists(const char* path);
    int make_directory(const char* path);
    int remove(const char* path);
    // The directory path[base_length .. end) opened under the directory path[0 ..
    // base_length), which is followed as given; below it no link is followed (see
    // FileSystem::open_directory).
    int open_directory(const char* path, size_t base_length, size_t end, bool& through_link);

private:
    FileSystem& fs_;
};

}  // namespace qov
