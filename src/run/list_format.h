// The texts and arithmetic that the listing shares with the progress display: ratios
// in thousandths, DOS attribute letters and Unix mode letters.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "format/unix_record.h"

namespace qov {

constexpr size_t kAttributeTextSize = 5;   // 4 characters and a terminator

// part / whole in thousandths, rounded half up, in signed 32-bit arithmetic that
// wraps; only the low 16 bits of the quotient are kept.
uint16_t ratio_per_mille(int32_t part, int32_t whole);
// "ASHR" letters in place of "---W" for the archive, system, hidden and read-only bits.
void attribute_text(char* text, uint16_t bits);

constexpr size_t kModeTextSize = 11;  // 10 characters and a terminator
// "drwxr-x---" and the like: the type letter ('-', 'd', 'l'), then read, write and
// search for owner, group and others; set-user-ID, set-group-ID and sticky as
// 's', 's' and 't' (upper-case where the search bit under them is off).
void mode_text(char* text, UnixType type, uint16_t mode);

}  // namespace qov
