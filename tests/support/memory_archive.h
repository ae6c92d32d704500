// An archive reader over bytes in memory, for unit tests of the reading side.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/header.h"
#include "platform/byte_source.h"

namespace qov::test {

class MemoryArchive {
public:
    explicit MemoryArchive(std::vector<uint8_t> bytes)
        : bytes_(std::move(bytes)), source_(bytes_.data(), bytes_.size()) {
        reader.stream.attach(&source_);
    }
    MemoryArchive(const MemoryArchive&) = delete;
    MemoryArchive& operator=(const MemoryArchive&) = delete;

    // Reads the next basic header, which must read cleanly; false at the end marker.
    bool next(bool is_main) {
        bool at_end = false;
        EXPECT_EQ(reader.read_header(is_main, at_end), Status::kOk);
        return !at_end;
    }

    ArchiveReader reader;

private:
    std::vector<uint8_t> bytes_;
    MemorySource source_;
};

}  // namespace qov::test
