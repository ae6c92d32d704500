// ByteSource: random access to the bytes of a file that the run reads, the program's
// own file above all. The POSIX form reads an open file; MemorySource reads bytes
// already in memory (a reader of a file given in memory, and the tests).
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace qov {

class ByteSource {
public:
    // Up to n bytes from the offset; fewer at the end of the file, 0 past it or on error.
    virtual size_t read_at(uint64_t offset, uint8_t* data, size_t n) = 0;
    // Size in bytes, 0 when it can't be told.
    virtual uint64_t size() = 0;

    // The file's first in_memory_size bytes where the source holds them in memory (a
    // mapping of the file), to be read in place; nullptr where they are read with
    // read_at. A source may take them back at any time (see file_system_posix.cpp):
    // a reader looks again at every buffer's step.
    const uint8_t* volatile in_memory = nullptr;
    uint64_t in_memory_size = 0;
    // The reader has gone on to `offset`: a source that holds the bytes in memory may
    // let go of those before it (they are read again if a reader comes back).
    virtual void let_go_before(uint64_t) {}

protected:
    ~ByteSource() = default;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t read_at(uint64_t offset, uint8_t* data, size_t n) override;
    uint64_t size() override { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

}  // namespace qov
