// An input file mapped into memory for reading: the compressor takes its bytes where
// they lie, so that a large file costs no copy.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace qov::pack {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the whole file; false, with a reason in `error`, when it can't be read.
    bool open(const std::filesystem::path& path, std::string& error);

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_ = nullptr;  // null for an empty file
    size_t size_ = 0;
};

}  // namespace qov::pack
