// The CRC-32 updates by carry-less multiplication and the check of what the CPU has;
// crc32.cpp chooses among them. Each gives the same register as crc32_extend_slicing.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "format/crc32.h"

namespace qov {

enum class CrcFolding : uint8_t { kNone, kNarrow, kWide };

// What this CPU (and its operating system, for the 256-bit registers) supports.
CrcFolding crc32_folding_available();
// PCLMULQDQ on 128-bit registers; only where kNarrow or kWide is available.
uint32_t crc32_extend_fold128(uint32_t reg, const uint8_t* data, size_t length);
// VPCLMULQDQ on 256-bit registers; only where kWide is available.
uint32_t crc32_extend_fold256(uint32_t reg, const uint8_t* data, size_t length);

}  // namespace qov
