// The fast loop's tables: one entry per code prefix, as wide as the block's longest
// code up to the plain tables' width, each carrying what the loop needs to decode the
// code in one lookup. MemberDecoder::build_fast_tables (fast_tables.cpp) builds them at
// every block header from the code lengths the header reader left in CodeTables; the
// loop (fast_decoder.cpp) reads them.
#pragma once
#include <stdint.h>

#include "decode/reservoir.h"
#include "format/stream_format.h"

namespace qov {

// A main entry (16 bits): bits 0-5 the code length (so that a shift by the entry's low
// six bits consumes the code), bit 6 a code longer than the table, bit 7 a match, bits
// 8-15 the literal byte or the match length less 3.
constexpr uint16_t kCodeLengthMask = 0x3F;
constexpr uint16_t kLongCode = 0x40;
constexpr uint16_t kMatchEntry = 0x80;
constexpr uint16_t kNotLiteral = kLongCode | kMatchEntry;
constexpr unsigned kValueShift = 8;

// A position entry (64 bits): bits 0-5 the code length plus the extra bits, bit 6 a
// code longer than the table, bits 8-13 the shift that leaves the code and its extra
// bits as one number, bits 32-63 what to add to that number to make the position (the
// class's first position less the code moved above the extra bits, modulo 2^32).
// The table is always as wide as the plain one: it is small.
constexpr uint64_t kTotalLengthMask = 0x3F;
constexpr uint64_t kLongPosition = 0x40;
constexpr unsigned kShiftShift = 8;
constexpr uint64_t kShiftMask = 0x3F;
constexpr unsigned kAddendShift = 32;

// Class c > 0 is 2^(c-1) plus c-1 extra bits.
inline unsigned extra_bits_of(unsigned position_class) { return position_class == 0 ? 0 : position_class - 1; }
inline unsigned base_of(unsigned position_class) { return position_class == 0 ? 0 : 1u << (position_class - 1); }

// The position a (short) position entry gives with the bits ahead.
inline unsigned position_of(uint64_t p, uint64_t bits) {
    const uint64_t code_and_extra = (bits >> 1) >> ((p >> kShiftShift) & kShiftMask);
    return static_cast<uint32_t>(code_and_extra + (p >> kAddendShift));
}

// The main-code symbol of a main entry that is not a long code.
inline unsigned symbol_of(uint16_t e) { return (e >> kValueShift) + ((e & kMatchEntry) ? kLiteralCount : 0); }

}  // namespace qov
