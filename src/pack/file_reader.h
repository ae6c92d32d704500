// An input file read piece by piece at given offsets, so that packing holds only the
// pieces at work in memory, whatever the size of the file.
//
// The file is examined when it is opened and again when its member is done (finish):
// its size, modification and change times and inode must not have moved, and the
// path must still name it; a piece that comes back short means that the file shrank.
// Either is the error "<path> changed while it was packed". Each byte of a member is
// read once, so its CRC and its data always come from the same bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/pack_files.h"

namespace qov::pack {

class FileReader {
public:
    FileReader() = default;
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Opens the file and notes its state; false, with a reason in `error`, when it
    // can't be opened, is no regular file, or no longer has the `expected` size the
    // walk saw.
    bool open(const std::filesystem::path& path, uint64_t expected, std::string& error);
    // The file's size when it was opened.
    uint64_t size() const { return size_; }
    // Reads `length` bytes from `offset` into `out` (resized to fit); false, with a
    // reason in `error`, when they can't all be read.
    bool read(uint64_t offset, size_t length, std::vector<uint8_t>& out, std::string& error) const;
    // The same into `length` bytes at `out`.
    bool read(uint64_t offset, size_t length, uint8_t* out, std::string& error) const;
    // Reads from the start to the end of the file, whatever size it reports (files the
    // kernel makes up as they are read report none); false when it holds more than
    // `limit` bytes or can't be read.
    bool read_all(size_t limit, std::vector<uint8_t>& out, std::string& error) const;
    // Examines the file again: false, with "changed while it was packed" in `error`,
    // when it is not as it was when opened. Closes it either way.
    bool finish(std::string& error);

private:
    bool changed(std::string& error) const;

    int fd_ = -1;
    uint64_t size_ = 0;
    InputStatus opened_;
    std::filesystem::path path_;
};

}  // namespace qov::pack
