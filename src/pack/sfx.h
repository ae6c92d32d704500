// The self-extractor join: stub image, six-byte trailer, archive.
//
// The trailer is a 16-bit word the extractor skips, then the CRC-32 of every
// image byte (little-endian). The extractor checks its own image against that CRC
// before it trusts the archive behind it. Overrides put faults in on purpose.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/archive_layout.h"

namespace qov::pack {


struct SfxOptions {
    uint16_t word = 0;                  // the skipped word of the trailer
    std::optional<uint32_t> image_crc;  // stored in place of the stub's real CRC-32
    std::vector<uint8_t> gap;           // bytes between the trailer and the archive
};

// The CRC-32 of the stub's image as the extractor checks it (a stub that is no image
// of the extractor's rules: of all its bytes).
uint32_t stub_image_crc(std::span<const uint8_t> stub);

// Stub bytes, trailer, gap, archive.
std::vector<uint8_t> join_sfx(std::span<const uint8_t> stub, std::span<const uint8_t> archive,
                              const SfxOptions& options = {});

// Whole-file helpers for the packer and the tests. On failure they return false
// (or nothing) and, when `error` is given, put a one-line reason there.
std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path,
                                              std::string* error = nullptr);
bool write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                std::string* error = nullptr);
// Writes the file and gives it mode 0755.
bool write_executable(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                      std::string* error = nullptr);

}  // namespace qov::pack
