// Test support for the decompressor: canonical codes, block headers and whole members
// written with the BitWriter, and an independent model of the window.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "pack/encode/bit_writer.h"

namespace qov::test {

using Lengths = std::vector<uint8_t>;

// Canonical codes, assigned the classic way: shorter codes first, within one length in
// increasing symbol order.
struct CanonicalCode {
    Lengths lengths;
    std::vector<uint32_t> codes;
};
CanonicalCode canonical_code(const Lengths& lengths);
void put_symbol(pack::BitWriter& w, const CanonicalCode& code, unsigned symbol);

// Lengths of a complete code over all symbol_count symbols, as even as it gets.
Lengths flat_lengths(unsigned symbol_count);
// Lengths of a random complete code over `used` symbols (at least 2) of symbol_count,
// no code longer than max_length.
Lengths random_complete_lengths(unsigned symbol_count, unsigned used, unsigned max_length, std::mt19937& rng);

// The length-list forms of a block header.
constexpr unsigned kAuxCount = 5;
constexpr unsigned kMainCount = 9;
constexpr unsigned kSkipAt = 3;
constexpr unsigned kNoSkipField = ~0u;
void put_aux_length(pack::BitWriter& w, unsigned length);
// Count, then the lengths up to the last one not 0 (at least one must be).
void put_aux_lengths(pack::BitWriter& w, const Lengths& lengths, unsigned skip_index);
void put_main_lengths(pack::BitWriter& w, const Lengths& lengths, const CanonicalCode& pre_code);
// The count-0 form: a single symbol of no bits.
void put_single_symbol(pack::BitWriter& w, unsigned count_bits, unsigned symbol);

// A block's three codes, each sent as a list of lengths.
struct BlockCodes {
    Lengths pre = flat_lengths(19);
    Lengths main = flat_lengths(510);
    Lengths position = flat_lengths(17);
};
void put_block_header(pack::BitWriter& w, uint16_t stored_size, const BlockCodes& codes);

// One main-code symbol with, for a match, its position.
struct Token {
    unsigned symbol;
    unsigned position;
};
inline Token literal(uint8_t byte) { return {byte, 0}; }
inline Token match(unsigned length, unsigned position) { return {length + 253, position}; }
void put_position(pack::BitWriter& w, const CanonicalCode& position_code, unsigned position);
void put_token(pack::BitWriter& w, const CanonicalCode& main_code, const CanonicalCode& position_code,
               const Token& token);
// A whole member: a block header before every block_size tokens.
std::vector<uint8_t> encode_member(const std::vector<Token>& tokens, unsigned block_size,
                                   const BlockCodes& codes = {});

// The expected output: tokens expanded after `prior`, the window as it was before the
// member (the member's first byte goes to window place 0).
std::vector<uint8_t> expand(const std::vector<Token>& tokens, const std::vector<uint8_t>& prior);
// The window after a member whose output was `out`, written from place 0 onwards.
std::vector<uint8_t> window_after(const std::vector<uint8_t>& prior, const std::vector<uint8_t>& out);


}  // namespace qov::test
