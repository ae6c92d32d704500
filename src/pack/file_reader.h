// An input file read piece by piece at given offsets, so that packing holds only the
// pieces at work in memory, whatever the size of the file. A piece that comes back
// short means that the file shrank while it was packed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qov::pack {

class FileReader {
public:
    FileReader() = default;
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // False, with a reason in `error`, when the file can't be opened.
    bool open(const std::filesystem::path& path, std::string& error);
    // Reads `length` bytes from `offset` into `out` (resized to fit); false, with a
    // reason in `error`, when they can't all be read.
    // The file's size when it was opened.
    uint64_t size() const { return size_; }
    bool read(uint64_t offset, size_t length, std::vector<uint8_t>& out, std::string& error) const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    std::filesystem::path path_;
};

}  // namespace qov::pack
