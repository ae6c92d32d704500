// CRC-32, the check value of every header body, member and self-extractor image:
// the usual reflected CRC-32 (polynomial 0xEDB88320, register started at all ones,
// result complemented).
//
// The tables are filled once, on first use: the first is the classic byte table; the
// fifteen behind it let the slicing update take sixteen bytes per step. Where the CPU
// multiplies without carries, the update folds instead (chosen once, at run time). The
// byte-at-a-time update stays as the reference the others are tested against. A
// running check is a Crc32 value kept by whoever needs one.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace qov {

constexpr uint32_t kCrcInitial = 0xFFFFFFFFu;

// Fills the tables; every update also does it on first use.
void crc32_init_table();
// The register after the bytes, from a register value (not complemented).
uint32_t crc32_extend(uint32_t reg, const uint8_t* data, size_t length);
uint32_t crc32_extend_slicing(uint32_t reg, const uint8_t* data, size_t length);
// Each update by name, and whether this CPU can run it.
enum class CrcMethod : uint8_t { kSlicing, kFold128, kFold256 };
uint32_t crc32_extend_with(CrcMethod method, uint32_t reg, const uint8_t* data, size_t length);
bool crc32_method_available(CrcMethod method);
uint32_t crc32_extend_reference(uint32_t reg, const uint8_t* data, size_t length);
// The name of the method crc32_extend uses on this CPU.
const char* crc32_method();
// CRC-32 of one buffer.
uint32_t crc32_of(const void* data, size_t length);

// A running CRC-32.
struct Crc32 {
    uint32_t reg = kCrcInitial;

    void reset() { reg = kCrcInitial; }
    void update(const uint8_t* data, size_t length) { reg = crc32_extend(reg, data, length); }
    uint32_t result() const { return ~reg; }
};

}  // namespace qov
