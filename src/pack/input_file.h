// An input file read whole into memory, as it stood at one moment: the compressor and
// the CRC-32 take their bytes from this copy, so the member's data and its CRC always
// agree, and a file cut short or rewritten while it is packed can't pull bytes away
// from under the packer.
//
// The file is read to its end, whatever size it reports (files under /proc report 0).
// It must not change while it is read: its size, modification time, change time and
// the inode behind its path are the same before and after. A file that changes is read
// again; one that keeps changing is an error.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qov::pack {

// Reads of a file that keeps changing before it is given up.
constexpr int kInputReadAttempts = 3;

class InputFile {
public:
    // False, with a reason in `error`, when the file can't be read, keeps changing, or
    // holds more than a member can (4 GiB or more).
    bool open(const std::filesystem::path& path, std::string& error);

    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

private:
    enum class Read { kDone, kChanged, kFailed };
    Read read_once(const std::filesystem::path& path, std::string& error);

    std::vector<uint8_t> bytes_;
};

}  // namespace qov::pack
