// Input trees: the files and directories named on the packer's command line,
// walked in a fixed order and turned into the paths stored in the archive.
//
// A stored path is relative to its argument's parent ("sample/app" gives "app",
// "app/README.TXT", ...) and uses '/' separators. Each directory comes before its
// contents, and a directory's entries are taken in byte order of their names, so
// the same inputs always give the same list.
#pragma once
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace qov::pack {

struct InputEntry {
    std::string stored_path;
    std::filesystem::path source;
    bool is_directory = false;
    uint32_t timestamp = 0;  // modification time, DOS local time
    uint16_t file_mode = 0;  // DOS attribute bits
};

struct InputTree {
    std::vector<InputEntry> entries;
    std::vector<std::string> warnings;  // things passed over (links, devices, ...)
};

// Walks every argument in the order given. The file `exclude` (the packer's own
// output, when it already exists) is passed over wherever it turns up. False, with a
// reason in `error`, when an argument can't be read or two inputs would be stored
// under the same path.
bool collect_inputs(const std::vector<std::filesystem::path>& arguments, InputTree& tree,
                    std::string& error, const std::filesystem::path& exclude = {});

// A time as DOS local date and time, clamped to the years DOS can hold (1980-2107).
uint32_t dos_local_time(std::time_t time);

}  // namespace qov::pack
