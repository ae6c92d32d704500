// CRC-32: the one running register that every integrity test of the extractor shares
// (image check, header checks, member data), with its tables.
//
// The checksum is the usual reflected CRC-32 (polynomial 0xEDB88320, register started
// at all ones, result complemented). The tables are computed once at start-up: the
// first is the classic byte table; the fifteen behind it let the fast update take
// sixteen bytes per step. The byte-at-a-time update stays as the reference the fast one is
// tested against.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qov {

constexpr size_t kCrcSlices = 16;

struct Crc32 {
    uint32_t reg;
    uint32_t table[kCrcSlices][256];  // table[0] is the byte table
};

// The program-wide register and tables.
extern Crc32 crc32;

void crc32_init_table();
void crc32_reset();
void crc32_update(const uint8_t* data, size_t length);
uint32_t crc32_result();

// Pure forms of the same update, for code that keeps its own register (the archive
// writer, tests). Both fill the tables on first use.
uint32_t crc32_extend(uint32_t reg, const uint8_t* data, size_t length);
uint32_t crc32_extend_reference(uint32_t reg, const uint8_t* data, size_t length);
// CRC-32 of one buffer.
uint32_t crc32_of(const void* data, size_t length);

}  // namespace qov
