// Tokens: what the match finder hands to the block writer. A token is a literal byte
// or a match (length 3 to 256, distance 1 to 26624 bytes back). This file also owns
// the symbol alphabet that tokens become in a block: main-code symbols 0 to 255 for
// literals and 256 to 509 for match lengths, and position classes 0 to 16 with their
// extra bits for the position (distance − 1).
#pragma once
#include <bit>
#include <cstdint>

#include "format/stream_format.h"

namespace qov::pack {

constexpr unsigned kMaxDistance = static_cast<unsigned>(kWindowSize);

struct Token {
    uint16_t length;  // 0 for a literal, else the match length
    uint16_t value;   // the literal byte, or the match distance

    static constexpr Token literal(uint8_t byte) { return {0, byte}; }
    static constexpr Token match(unsigned length, unsigned distance) {
        return {static_cast<uint16_t>(length), static_cast<uint16_t>(distance)};
    }
    constexpr bool is_literal() const { return length == 0; }
    constexpr bool operator==(const Token&) const = default;
};

// The main-code symbol of a token.
constexpr unsigned main_symbol(const Token& t) {
    return t.is_literal() ? t.value : kMatchSymbolBase + t.length;
}
// The position sent for a match: its distance less one.
constexpr unsigned match_position(const Token& t) { return t.value - 1u; }

// Position class j of a position p: 0 and 1 stand for themselves, class j of 2 or more
// covers 2^(j−1) to 2^j − 1 and is followed by j − 1 extra bits.
constexpr unsigned position_class(unsigned position) {
    return static_cast<unsigned>(std::bit_width(position));
}
// The same from one bit scan, for the hot loops: bit_width compiles to a test for
// zero, which positions of 0 (distances of 1) take often enough to mispredict.
inline unsigned position_class_by_scan(unsigned position) {
    return 31u ^ static_cast<unsigned>(__builtin_clz(position << 1 | 1u));
}
constexpr unsigned position_extra_bit_count(unsigned position_class) {
    return position_class < 2 ? 0 : position_class - 1;
}
constexpr unsigned position_extra_bits(unsigned position) {
    unsigned j = position_class(position);
    return j < 2 ? 0 : position - (1u << (j - 1));
}

}  // namespace qov::pack
