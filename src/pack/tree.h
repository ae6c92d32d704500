// Input trees: the files and directories named on the packer's command line,
// walked in a fixed order and turned into the paths stored in the archive.
//
// A stored path is relative to its argument's parent ("sample/app" gives "app",
// "app/README.TXT", ...) and uses '/' separators; its bytes are the file system's,
// unchanged. Each directory comes before its contents, and a directory's entries are
// taken in byte order of their names, so the same inputs always give the same list.
// An argument that is a symbolic link is followed. A symbolic link found inside a
// directory is stored as a link (its target text), or with `dereference` as what it
// points to; special files found inside directories are passed over with a warning. Exclude patterns (shell
// wildcards) leave out entries, and everything below an excluded directory.
#pragma once
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace qov::pack {

// Members hold less than 4 GiB: sizes are 32-bit.
constexpr uint64_t kMaxMemberSize = 0xFFFFFFFFull;

struct InputEntry {
    std::string stored_path;
    std::filesystem::path source;
    bool is_directory = false;
    bool is_link = false;    // a symbolic link, stored as its target text
    uint64_t size = 0;       // of a file, when walked; of a link's target text
    uint32_t timestamp = 0;  // modification time, DOS local time
    uint16_t file_mode = 0;  // DOS attribute bits
    // The Unix facts: permission bits (07777) and the exact modification time in UTC.
    uint16_t unix_mode = 0;
    int64_t mtime_seconds = 0;
    uint32_t mtime_nanoseconds = 0;
    std::string link_target;  // of a link, byte for byte as the system gives it
};

struct InputTree {
    std::vector<InputEntry> entries;
    std::vector<std::string> warnings;  // things passed over (links, devices, ...)
    std::vector<std::string> excluded;  // stored paths left out by a pattern
};

struct WalkOptions {
    // The packer's own output (when it already exists): passed over wherever it turns up.
    std::filesystem::path output;
    // Shell wildcard patterns. One with a '/' is matched against the whole stored path
    // ('*' then stays within one component); one without, against the last component.
    std::vector<std::string> exclude;
    // Links inside directories are followed and what they point to is packed.
    bool dereference = false;
};

// Walks every argument in the order given. False, with a reason in `error`, when an
// argument or a link can't be read, a file is 4 GiB or larger, or two inputs would be stored
// under the same path.
bool collect_inputs(const std::vector<std::filesystem::path>& arguments, InputTree& tree,
                    std::string& error, const WalkOptions& options = {});

// True when the stored path matches one of the exclude patterns.
bool is_excluded(const std::string& stored_path, const std::vector<std::string>& patterns);

// A time as DOS local date and time, clamped to the years DOS can hold (1980-2107).
uint32_t dos_local_time(std::time_t time);

}  // namespace qov::pack
