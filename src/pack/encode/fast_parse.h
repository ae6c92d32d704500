// The fast parse: level 1's LZ77 parse, greedy, over two small tables of positions
// instead of hash chains.
//
// Each position the parse probes (and each of the history) is noted in a bucket of the
// two latest positions that share the hash of its next five bytes, and as the latest
// position of the hash of its next three. At each position the parse tries the two
// positions of its bucket (a match needs its first four bytes equal) and takes the
// longer; when neither matches, it tries the latest position of the three bytes (a
// match of three only from nearby, as the chain levels do). The match found is taken
// (greedy), and every position inside it is noted in its bucket too, not in the table
// of three bytes (a note then costs a hash and a store less, for 1.1 % more output).
// After a long run of positions without a match the parse skips ahead, more positions
// at a time the longer the run, up to a bound (fast_parse.cpp). No match starts in the
// last eight bytes of a segment: every probe loads eight bytes at a time.
//
// The parse counts each block's symbols as it makes the tokens, and cuts a block
// after a fixed number of tokens, so the block writer (fast_block.h) needs no pass of
// its own over them. It hands the writer its tokens as they are sent (`SentToken`: the
// symbol, the class and the position, worked out once), so that the writer needs no
// branch on a token's kind. `fast_parse_reference` is the same parse written plainly,
// one byte at a time, which the tests hold the fast one to.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pack/encode/cost_model.h"
#include "pack/encode/token.h"

namespace qov::pack {

// Tokens per block of the fast parse (the last block of a segment may be shorter).
constexpr unsigned kFastBlockTokens = 32768;

// A token as the fast block writer sends it, in 32 bits: its main-code symbol (the low
// 9 bits), its position class (the next 5; kNoClass for a literal) and the position
// itself (the 15 above them; 0 for a literal).
using SentToken = uint32_t;
constexpr unsigned kNoClass = kPositionSymbols;
constexpr unsigned kSentClassShift = 9;
constexpr unsigned kSentPositionShift = 14;
constexpr SentToken kSymbolMask = (1u << kSentClassShift) - 1;
constexpr SentToken kClassMask = (1u << (kSentPositionShift - kSentClassShift)) - 1;

constexpr SentToken sent_literal(uint8_t byte) { return byte | SentToken{kNoClass} << kSentClassShift; }
constexpr SentToken sent_match(unsigned length, unsigned distance) {
    const unsigned position = distance - 1;
    return (kMatchSymbolBase + length) | SentToken{position_class(position)} << kSentClassShift |
           SentToken{position} << kSentPositionShift;
}
constexpr unsigned sent_symbol(SentToken s) { return s & kSymbolMask; }
constexpr unsigned sent_class(SentToken s) { return s >> kSentClassShift & kClassMask; }
constexpr unsigned sent_position(SentToken s) { return s >> kSentPositionShift; }
constexpr bool sent_is_literal(SentToken s) { return sent_symbol(s) < kLiteralCount; }

constexpr SentToken sent_of(const Token& t) {
    return t.is_literal() ? sent_literal(static_cast<uint8_t>(t.value)) : sent_match(t.length, t.value);
}
constexpr Token token_of(SentToken s) {
    return sent_is_literal(s) ? Token::literal(static_cast<uint8_t>(sent_symbol(s)))
                              : Token::match(sent_symbol(s) - kMatchSymbolBase, sent_position(s) + 1);
}

// A segment's parse: its tokens, the index of each block's first token, and the
// symbol counts of each block. The tokens lie in a buffer made for one per byte and
// left uninitialised past the parse's end (filling it first cost about a tenth of the
// parse's instructions).
struct FastParse {
    std::unique_ptr<Token[]> buffer;
    size_t token_count = 0;
    std::vector<size_t> block_starts;
    std::vector<SymbolStats> block_stats;

    std::span<const Token> tokens() const { return {buffer.get(), token_count}; }
};

// The tables of positions: buckets of the two latest positions per hash of five
// bytes, each bucket one word, and the latest position per hash of three bytes. They
// grow with the data, so that a small member costs little to set up. Entry 0 stands
// for no position as well as for position 0 (whose bytes are compared like any
// other's).
struct PositionTables {
    explicit PositionTables(size_t size);

    unsigned bucket_mask, near_mask;  // of the hashes, for tables smaller than the largest
    std::vector<uint64_t> buckets;    // the latest position in the low half, the one before in the high
    std::vector<uint32_t> near;
};

// The parse of bytes [history, size) of `data`, whose first `history` bytes are the
// ones before them (matches may reach into them, up to the window), a block at a time.
class FastParser {
public:
    FastParser(const uint8_t* data, size_t history, size_t size);
    bool done() const { return pos_ >= size_; }
    // Parses the next block, at most `most` tokens (1 to 65536), into `tokens`, and
    // sets `stats` to the counts of their symbols; returns the count of tokens.
    size_t parse_block(SentToken* tokens, size_t most, SymbolStats& stats);

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_;  // the next byte to parse
    size_t misses_ = 0;  // positions without a match in a row, before pos_
    PositionTables tables_;
};

// The whole parse, in blocks of at most `block_tokens` tokens (1 to 65536).
FastParse fast_parse(const uint8_t* data, size_t history, size_t size, unsigned block_tokens = kFastBlockTokens);

// The same parse, written plainly.
FastParse fast_parse_reference(const uint8_t* data, size_t history, size_t size,
                               unsigned block_tokens = kFastBlockTokens);

}  // namespace qov::pack
