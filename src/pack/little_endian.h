// Little-endian appends: every multi-byte value of the archive and the trailer is
// stored low byte first.
#pragma once
#include <cstdint>
#include <vector>

namespace qov::pack {

inline void put_word(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void put_dword(std::vector<uint8_t>& out, uint32_t value) {
    put_word(out, static_cast<uint16_t>(value));
    put_word(out, static_cast<uint16_t>(value >> 16));
}

}  // namespace qov::pack
