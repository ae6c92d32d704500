// CRC-32: the table, the register and its update.
#include "archive/crc32.h"

namespace qov {

namespace {
constexpr uint32_t kPolynomial = 0xEDB88320u;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
bool table_filled = false;
}  // namespace

Crc32 crc32;

void crc32_init_table() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        // The register is reflected, so bits leave at its low end: eight right shifts, folding in
        // the polynomial whenever a 1 drops out.
        for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ kPolynomial : r >> 1;
        crc32.table[i] = r;
    }
    table_filled = true;
}

void crc32_reset() { crc32.reg = kAllOnes; }

// Takes and gives the raw register, not complemented, so a buffer may be fed in pieces by passing
// each result to the next call.
uint32_t crc32_extend(uint32_t reg, const uint8_t* data, size_t length) {
    if (!table_filled) crc32_init_table();
    const uint32_t* table = crc32.table;
    for (size_t k = 0; k < length; ++k) reg = table[(reg ^ data[k]) & 0xFF] ^ (reg >> 8);
    return reg;
}

void crc32_update(const uint8_t* data, size_t length) {
    crc32.reg = crc32_extend(crc32.reg, data, length);
}

// Leaves the register as it is, so updates may go on after a result is taken.
uint32_t crc32_result() { return ~crc32.reg; }

uint32_t crc32_of(const void* data, size_t length) {
    return ~crc32_extend(kAllOnes, static_cast<const uint8_t*>(data), length);
}

}  // namespace qov
