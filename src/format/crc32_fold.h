// The CRC-32 updates by carry-less multiplication and the check of what the CPU has;
// crc32.cpp chooses among them. Each gives the same register as crc32_extend_slicing.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "format/crc32.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qov {

enum class CrcFolding : uint8_t { kNone, kNarrow, kWide };

// What this CPU (and its operating system, for the 256-bit registers) supports.
CrcFolding crc32_folding_available();
// PCLMULQDQ on 128-bit registers; only where kNarrow or kWide is available.
uint32_t crc32_extend_fold128(uint32_t reg, const uint8_t* data, size_t length);
// VPCLMULQDQ on 256-bit registers; only where kWide is available.
uint32_t crc32_extend_fold256(uint32_t reg, const uint8_t* data, size_t length);

#if defined(__x86_64__)
// One lane of folding carried by a caller that takes 16-byte pieces one at a time
// (the fast decoder, between its lookups): the lane stands for the register after the
// pieces folded into it. Started from a register on the first piece, carried forward
// by 128 bits onto each next one, and reduced back to a register; only where kNarrow or
// kWide is available.
__attribute__((target("pclmul,sse4.1"))) __m128i crc32_lane_start(uint32_t reg, const uint8_t* piece);
__attribute__((target("pclmul,sse4.1"))) uint32_t crc32_lane_reduce(__m128i lane);
// The multipliers that carry a lane 128 bits forward (low half, high half).
constexpr uint64_t kCrcLaneFoldLow = 0x1751997d0u;
constexpr uint64_t kCrcLaneFoldHigh = 0x0ccaa009eu;
// The lane carried onto the next piece. The multiplications are written as the
// instruction itself, so that a loop compiled for any processor may hold the fold
// under its own test of the processor.
inline __m128i crc32_lane_fold(__m128i lane, __m128i k, const uint8_t* piece) {
    __m128i low = lane, high = lane;
    __asm__("pclmulqdq $0x00, %1, %0" : "+x"(low) : "x"(k));
    __asm__("pclmulqdq $0x11, %1, %0" : "+x"(high) : "x"(k));
    return _mm_xor_si128(_mm_xor_si128(low, high), _mm_loadu_si128(reinterpret_cast<const __m128i*>(piece)));
}
#endif

}  // namespace qov
