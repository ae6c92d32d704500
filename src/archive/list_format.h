// The texts and arithmetic that the listing shares with the rest of the extractor:
// DOS time stamps as text, ratios in thousandths, and DOS attribute letters.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qov {

constexpr size_t kTimestampTextSize = 20;  // 19 characters and a terminator
constexpr size_t kAttributeTextSize = 5;   // 4 characters and a terminator

// "YYYY-MM-DD HH:MM:SS" from a DOS date and time; no field is range-checked.
void format_timestamp(char* text, uint32_t dos_time);
// part / whole in thousandths, rounded half up, in the 32-bit arithmetic of the
// original; only the low 16 bits of the quotient are kept.
uint16_t ratio_per_mille(int32_t part, int32_t whole);
// "ASHR" letters in place of "---W" for the archive, system, hidden and read-only bits.
void attribute_text(char* text, uint16_t bits);

}  // namespace qov
