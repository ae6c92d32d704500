// The fast loop's tables: one entry per code prefix, the main table as wide as the
// block's longest code up to 11 bits (or the plain table's 12, when it is made from
// that table), the position table 8 bits wide, each entry carrying what the loop needs
// to decode the code in one lookup. MemberDecoder::build_fast_tables (fast_tables.cpp)
// builds them at every block header from the code lengths the header reader left in
// CodeTables; the loop (fast_decoder.cpp) reads them.
//
// Every entry also names the field of the bits ahead that the next lookup takes once
// its code is consumed, as it stands before the code is consumed: its start above
// bit 0 and its width, in the form that the processor's bit-field extraction takes,
// so that a loop which has it finds the next index in one step from bits already
// there, while the bits are shifted beside it.
#pragma once
#include <stdint.h>

#include "decode/reservoir.h"
#include "format/stream_format.h"

namespace qov {

// The fast main table's widest: a bit less than the plain table's, so that the table
// (and what is around it) stays in the fastest cache while the output streams through
// it; codes of 12 bits and more go on in the plain table.
constexpr unsigned kFastMainBits = 11;

// The next lookup's field (16 bits): bits 0-7 its start, bits 8-15 its width.
constexpr unsigned kFieldWidthShift = 8;
constexpr uint32_t field_of(unsigned consumed, unsigned width) {
    return (kReservoirBits - width - consumed) | width << kFieldWidthShift;
}

// A main entry (32 bits): bits 0-15 the field of the next lookup (in the main table
// after a literal, in the position table after a match), bits 16-23 the literal byte
// or the match length less 3, bits 24-29 the code length, bit 30 a code longer than
// the table, bit 31 a match. The entries of long codes carry nothing else.
constexpr unsigned kValueShift = 16;
constexpr uint32_t kValueMask = 0xFF;  // of a value moved to bit 0
constexpr unsigned kCodeLengthShift = 24;
constexpr uint32_t kLengthMask = 0x3F;  // of a length moved to bit 0
constexpr uint32_t kLongCode = uint32_t{1} << 30;
constexpr uint32_t kMatchEntry = uint32_t{1} << 31;
constexpr uint32_t kNotLiteral = kLongCode | kMatchEntry;

// A position entry (64 bits): bits 0-15 the field of the next main lookup, bits 16-21
// the code length plus the extra bits, bit 22 a code longer than the table, bits 24-29
// 63 less that total (the shift that brings the code and its extra bits down, less
// one: see distance_of), bits 32-63
// what to add to the code and its extra bits, taken as one number, to make the match's
// distance, the position plus 1 (the class's first distance less the code moved above
// the extra bits, modulo 2^32). The table is always as wide as the plain one: it is
// small.
constexpr unsigned kTotalLengthShift = 16;
constexpr uint64_t kLongPosition = uint64_t{1} << 22;
constexpr unsigned kDownShiftShift = 24;
constexpr unsigned kAddendShift = 32;

// The bits a main entry's code takes; those a position entry's code and extra bits take.
inline unsigned code_length_of(uint32_t e) { return (e >> kCodeLengthShift) & kLengthMask; }
inline unsigned total_length_of(uint64_t p) { return static_cast<unsigned>(p >> kTotalLengthShift) & kLengthMask; }

// Class c > 0 is 2^(c-1) plus c-1 extra bits; the last class has the most.
constexpr unsigned kMaxExtraBits = kPositionSymbols - 2;
inline unsigned extra_bits_of(unsigned position_class) { return position_class == 0 ? 0 : position_class - 1; }
inline unsigned base_of(unsigned position_class) { return position_class == 0 ? 0 : 1u << (position_class - 1); }

// The distance (position plus 1) a short position entry gives with the bits ahead.
// The top `total` bits are the code and its extra bits: a shift by one and by the
// entry's 63 - total (a total of 0 takes none).
inline unsigned distance_of(uint64_t p, uint64_t bits) {
    const uint64_t code_and_extra = (bits >> 1) >> ((p >> kDownShiftShift) & kLengthMask);
    return static_cast<uint32_t>(code_and_extra + (p >> kAddendShift));
}

// The main-code symbol of a main entry that is not a long code.
inline unsigned symbol_of(uint32_t e) {
    return ((e >> kValueShift) & kValueMask) + ((e & kMatchEntry) ? kLiteralCount : 0);
}

}  // namespace qov
