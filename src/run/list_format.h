// The texts and arithmetic that the listing shares with the progress display: ratios
// in thousandths and DOS attribute letters.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace qov {

constexpr size_t kAttributeTextSize = 5;   // 4 characters and a terminator

// part / whole in thousandths, rounded half up, in signed 32-bit arithmetic that
// wraps; only the low 16 bits of the quotient are kept.
uint16_t ratio_per_mille(int32_t part, int32_t whole);
// "ASHR" letters in place of "---W" for the archive, system, hidden and read-only bits.
void attribute_text(char* text, uint16_t bits);

}  // namespace qov
