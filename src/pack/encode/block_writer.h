// The block writer: one block of the compressed stream, header and symbols.
//
// A block starts with its count of main-code symbols (16 bits, 0 meaning 65536) and
// the three codes as length lists: the pre-code (19 symbols, sent directly), the main
// code (510 symbols, sent as items of the pre-code) and the position code (17 symbols,
// sent directly). Its symbols follow: literals and match lengths in the main code, each
// match length followed by its position (class in the position code, then extra bits).
//
// Two levels: `RawBlock` holds every field exactly as it goes into the stream, so that
// any header can be written, ill-formed ones included; `plan_block` and
// `block_from_lengths` fill a `RawBlock` the way a well-formed block is sent.
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "pack/encode/bit_writer.h"
#include "pack/encode/token.h"

namespace qov::pack {

// A token's two symbols for the loops that count and send every token: its main
// symbol, and its position class or kNoClassSlot (past every class) for a literal. They
// are found without a branch on the kind of token, which the data decides, so that a
// branch on it mispredicts: the kind becomes a mask the compiler cannot see through
// (else it turns the selects back into one branch), and the class of a position p is
// the highest set bit of 2p + 1, a literal's position being taken as all ones.
constexpr unsigned kNoClassSlot = 31;
struct TokenSymbols {
    unsigned main;
    unsigned class_or_none;
};
inline TokenSymbols token_symbols(const Token& t) {
    unsigned literal = 0u - static_cast<unsigned>(t.is_literal());  // all ones for a literal
    asm("" : "+r"(literal));
    const unsigned position = match_position(t) | literal;
    return {(t.value & literal) | ((kMatchSymbolBase + t.length) & ~literal),
            position_class_by_scan(position)};
}

// The same two symbols as kept beside the tokens, so that the cut search's counts and
// the block writer find them once: symbols[i] is what `symbol_pair` gives for tokens[i].
struct SymbolPair {
    uint16_t main;
    uint16_t class_or_none;
};
inline SymbolPair symbol_pair(const Token& t) {
    const TokenSymbols symbols = token_symbols(t);
    return {static_cast<uint16_t>(symbols.main), static_cast<uint16_t>(symbols.class_or_none)};
}

// A block's counts of both codes' symbols in one array: main-code symbols, then
// kMainSymbols + each class; the slots past the classes are the literals' scratch slot
// and its gap (kMainSymbols + kNoClassSlot), counted into or not, and never read.
using BlockCounts = std::array<uint32_t, kMainSymbols + kNoClassSlot + 1>;
// Counts one token's two symbols.
inline void count_symbols(BlockCounts& counts, SymbolPair symbols) {
    ++counts[symbols.main];
    ++counts[kMainSymbols + symbols.class_or_none];
}

// A pre-code or position-code list: a 5-bit count n, then either (n = 0) the code's only
// symbol in 5 bits, or the lengths of symbols 0, 1, … until n symbols are covered.
struct AuxLengthList {
    uint8_t count = 0;             // 0 to 31
    uint8_t single_symbol = 0;     // sent when count is 0
    std::vector<uint8_t> lengths;  // by symbol; entries past the end count as 0
    uint8_t skip = 0;              // pre-code only: symbols after the third left out, 0 to 3
};

// Items of the main code's length list, each a pre-code symbol (see
// format/stream_format.h).
struct LengthItem {
    uint8_t symbol;   // pre-code symbol
    uint16_t extra;   // the zero run's extra bits (items 1 and 2)
    constexpr bool operator==(const LengthItem&) const = default;
};

// The main code's list: a 9-bit count n, then either (n = 0) the only symbol in 9 bits,
// or items until n lengths are set.
struct MainLengthList {
    uint16_t count = 0;  // 0 to 511
    uint16_t single_symbol = 0;
    std::vector<LengthItem> items;
};

// A main-code symbol and, for match lengths (256 to 509), the position that follows.
struct BlockSymbol {
    uint16_t symbol;
    uint16_t position;
};

struct RawBlock {
    uint16_t stored_count = 0;  // the symbol count as stored: 0 means 65536
    AuxLengthList pre_code;
    MainLengthList main_code;
    AuxLengthList position_code;
    std::vector<BlockSymbol> symbols;
};

// The lengths that a decoder reads from each list (length 0 everywhere for the
// single-symbol form); items or lengths that would reach past the code are dropped.
std::vector<uint8_t> pre_code_lengths(const AuxLengthList& list);
std::vector<uint8_t> main_code_lengths(const MainLengthList& list);
std::vector<uint8_t> position_code_lengths(const AuxLengthList& list);

// The well-formed lists for given lengths; all-zero lengths give the single-symbol form
// with `single_symbol`.
AuxLengthList plan_aux_list(std::span<const uint8_t> lengths, bool with_skip,
                            uint8_t single_symbol);
std::vector<LengthItem> plan_length_items(std::span<const uint8_t> main_lengths);

// A block with these main-code and position-code lengths (each all zero for its
// single-symbol form, whose symbol is then taken from the first symbol that needs it),
// with the pre-code built for its items. `symbols` holds 1 to 65536 symbols.
RawBlock block_from_lengths(std::span<const uint8_t> main_lengths,
                            std::span<const uint8_t> position_lengths,
                            std::vector<BlockSymbol> symbols);

// The header of a block of `symbol_count` symbols (1 to 65536) with these lengths, as
// `block_from_lengths` plans it: the single-symbol forms take `first_symbol` (the first
// main-code symbol) and `first_class` (the class of the first match). `symbols` stays empty.
RawBlock header_from_lengths(std::span<const uint8_t> main_lengths, std::span<const uint8_t> position_lengths,
                             size_t symbol_count, uint16_t first_symbol, uint8_t first_class);

// The block for a run of 1 to 65536 tokens, with optimal codes of at most 16 bits.
RawBlock plan_block(std::span<const Token> tokens);

// Appends the block's bits. Throws std::invalid_argument for a symbol that its code
// cannot send (no length in a listed code, not the only symbol of a single-symbol one).
void write_block(BitWriter& out, const RawBlock& block);
// Appends the block's header alone: symbol count and the three lists.
void write_block_header(BitWriter& out, const RawBlock& block);

// The fast path of `write_block(out, plan_block(tokens))`, the same bits: the block
// planned from the tokens' counts and its symbols sent straight from the tokens, each
// code looked up in a flat table.
void write_token_block(BitWriter& out, std::span<const Token> tokens);
// The same, with each token's symbols (`symbol_pair`, one per token) and the block's
// counts of them found already.
void write_token_block(BitWriter& out, std::span<const Token> tokens, std::span<const SymbolPair> symbols,
                       const BlockCounts& counts);

}  // namespace qov::pack
