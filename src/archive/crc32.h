// CRC-32: the one running register that every integrity test of the extractor shares
// (image check, header checks, member data), with its table.
//
// The checksum is the usual reflected CRC-32 (polynomial 0xEDB88320, register started
// at all ones, result complemented). The table is computed once at start-up.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qov {

struct Crc32 {
    uint32_t reg;
    uint32_t table[256];
};

// The program-wide register and table.
extern Crc32 crc32;

void crc32_init_table();
void crc32_reset();
void crc32_update(const uint8_t* data, size_t length);
uint32_t crc32_result();

// Pure form of the same update, for code that keeps its own register (the archive
// writer). Fills the table on first use.
uint32_t crc32_extend(uint32_t reg, const uint8_t* data, size_t length);
// CRC-32 of one buffer.
uint32_t crc32_of(const void* data, size_t length);

}  // namespace qov
