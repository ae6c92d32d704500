// The fast parse and its block writer, each held to its plain reference.
#include "pack/encode/fast_parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "pack/encode/block_writer.h"
#include "pack/encode/fast_block.h"
#include "pack/encode/match_finder.h"
#include "pack/encode/sample_data.h"

namespace qov::pack {
namespace {

using samples::random_bytes;
using samples::words;

struct Input {
    std::string name;
    std::vector<uint8_t> data;
};

// Random bytes with the three bytes "T3Q" at 0, 9000 (too far for a match of three)
// and 9100 (near enough). A run of 64 equal bytes ends four before each of the later
// two: the parse skips ahead through long stretches without a match, and the match
// inside the run makes it probe them.
std::vector<uint8_t> near_and_far_threes() {
    std::vector<uint8_t> data = random_bytes(12000, 7);
    for (size_t at : {0, 9000, 9100}) std::copy_n("T3Q", 3, data.begin() + at);
    for (size_t at : {9000, 9100}) std::fill_n(data.begin() + at - 68, 64, 'x');
    return data;
}

std::vector<Input> inputs() {
    std::vector<Input> s;
    s.push_back({"empty", {}});
    s.push_back({"seven bytes", {1, 2, 3, 1, 2, 3, 1}});
    s.push_back({"nine equal", std::vector<uint8_t>(9, 'e')});
    s.push_back({"long run", std::vector<uint8_t>(70000, 'z')});
    s.push_back({"text", words(90000, 5, {"window ", "the ", "match ", "code\n", "of ", "block ", "a "})});
    s.push_back({"random", random_bytes(40000, 1)});
    s.push_back({"four letters", random_bytes(60000, 2, 4)});
    std::vector<uint8_t> period;  // repeats from just past the window's reach
    for (unsigned i = 0; i < 80000; ++i) period.push_back(static_cast<uint8_t>(i % 26625 % 251));
    s.push_back({"period past the window", period});
    s.push_back({"far and near threes", near_and_far_threes()});
    return s;
}

// Block sizes to parse an input in: one token per block only for short ones.
std::vector<unsigned> block_sizes(const Input& input) {
    if (input.data.size() < 100) return {1, kFastBlockTokens};
    return {1000, kFastBlockTokens};
}

std::vector<Token> tokens_of(const FastParse& parse) { return {parse.tokens().begin(), parse.tokens().end()}; }

// Checks each match against the bytes: within the data before it and the window, as
// long as the bytes agree (to the end of the segment or 256), and three bytes long
// only from nearby; and that the tokens spell out bytes [history, size).
void expect_sound(const std::vector<uint8_t>& data, size_t history, std::span<const Token> tokens) {
    size_t pos = history;
    for (const Token& t : tokens) {
        ASSERT_LT(pos, data.size());
        if (t.is_literal()) {
            ASSERT_EQ(t.value, data[pos]) << "at " << pos;
            ++pos;
            continue;
        }
        ASSERT_GE(t.length, kMinMatch);
        ASSERT_LE(t.length, kMaxMatch);
        ASSERT_GE(t.value, 1u);
        ASSERT_LE(t.value, std::min<size_t>(kMaxDistance, pos)) << "at " << pos;
        ASSERT_LE(pos + t.length, data.size());
        if (t.length == kMinMatch) {
            EXPECT_LE(t.value, kMaxShortMatchDistance) << "at " << pos;
        }
        const size_t from = pos - t.value;
        unsigned longest = 0;  // the bytes that agree at this distance
        while (longest < kMaxMatch && pos + longest < data.size() && data[from + longest] == data[pos + longest])
            ++longest;
        ASSERT_EQ(t.length, longest) << "at " << pos;
        pos += t.length;
    }
    EXPECT_EQ(pos, data.size());
}

TEST(FastParse, AgreesWithTheReferenceAndEveryMatchHolds) {
    for (const Input& input : inputs()) {
        const size_t size = input.data.size();
        for (size_t history : {size_t{0}, size / 3, size}) {
            for (unsigned block_tokens : block_sizes(input)) {
                SCOPED_TRACE(testing::Message() << input.name << ", history " << history << ", blocks of "
                                                << block_tokens);
                const FastParse fast = fast_parse(input.data.data(), history, size, block_tokens);
                const FastParse reference = fast_parse_reference(input.data.data(), history, size, block_tokens);
                ASSERT_EQ(tokens_of(fast), tokens_of(reference));
                EXPECT_EQ(fast.block_starts, reference.block_starts);
                expect_sound(input.data, history, fast.tokens());
                // Blocks of `block_tokens` each, the last one less, counted as they are.
                ASSERT_EQ(fast.block_stats.size(), fast.block_starts.size());
                for (size_t b = 0; b < fast.block_starts.size(); ++b) {
                    const size_t end = b + 1 < fast.block_starts.size() ? fast.block_starts[b + 1] : fast.token_count;
                    EXPECT_EQ(fast.block_starts[b], b * block_tokens);
                    ASSERT_LE(end - fast.block_starts[b], block_tokens);
                    SymbolStats counted;
                    counted.add(fast.tokens().subspan(fast.block_starts[b], end - fast.block_starts[b]));
                    EXPECT_EQ(fast.block_stats[b].main, counted.main);
                    EXPECT_EQ(fast.block_stats[b].classes, counted.classes);
                }
            }
        }
    }
}

TEST(FastParse, FindsRepeatsToTheWindowsReachAndThreesOnlyFromNearby) {
    const std::vector<uint8_t> run(1000, 'r');
    const std::vector<Token> run_tokens = tokens_of(fast_parse(run.data(), 0, run.size()));
    ASSERT_GE(run_tokens.size(), 2u);
    EXPECT_EQ(run_tokens[0], Token::literal('r'));
    EXPECT_EQ(run_tokens[1], Token::match(kMaxMatch, 1));

    // 256 random bytes, zeros, and the random bytes again, from the history: found at
    // the window's reach, not one byte past it.
    const std::vector<uint8_t> pattern = random_bytes(kMaxMatch, 9);
    for (size_t distance : {kMaxDistance, kMaxDistance + 1}) {
        SCOPED_TRACE(distance);
        std::vector<uint8_t> data = pattern;
        data.resize(distance, 0);
        data.insert(data.end(), pattern.begin(), pattern.end());
        const FastParse parse = fast_parse(data.data(), distance, data.size());
        if (distance <= kMaxDistance) EXPECT_EQ(parse.tokens()[0], Token::match(kMaxMatch, distance));
        else EXPECT_TRUE(parse.tokens()[0].is_literal());
    }

    const std::vector<uint8_t> threes = near_and_far_threes();
    const std::vector<Token> tokens = tokens_of(fast_parse(threes.data(), 0, threes.size()));
    EXPECT_NE(std::find(tokens.begin(), tokens.end(), Token::match(3, 100)), tokens.end());
    EXPECT_EQ(std::find(tokens.begin(), tokens.end(), Token::match(3, 9000)), tokens.end());
}

// The parse skips ahead through random bytes, but a repeat of them is still found:
// nearly all of the copy comes out in matches.
TEST(FastParse, FindsARepeatAfterALongRunWithoutMatches) {
    for (size_t stretch : {size_t{2000}, size_t{8000}, size_t{20000}}) {
        SCOPED_TRACE(stretch);
        std::vector<uint8_t> data = random_bytes(stretch, 11);
        const std::vector<uint8_t> copy = data;
        data.insert(data.end(), copy.begin(), copy.end());
        const FastParse parse = fast_parse(data.data(), 0, data.size());
        size_t matched = 0;
        for (const Token& t : parse.tokens()) matched += t.length;
        EXPECT_GE(matched, stretch * 95 / 100);
        EXPECT_LE(matched, stretch + 16);  // the random half gives nothing to speak of
    }
}

// A token as sent keeps its symbol, class and position apart at every extreme: the
// shortest and longest lengths, each class's first and last positions, any byte.
TEST(FastBlock, SentTokensHoldEveryFieldApart) {
    std::vector<Token> tokens = {Token::literal(0), Token::literal(255)};
    for (unsigned j = 0; j < kPositionSymbols; ++j)
        for (unsigned position : {j < 2 ? j : 1u << (j - 1), j < 2 ? j : (1u << j) - 1})
            if (position < kMaxDistance)
                for (unsigned length : {kMinMatch, kMaxMatch}) tokens.push_back(Token::match(length, position + 1));
    for (const Token& t : tokens) {
        SCOPED_TRACE(testing::Message() << t.length << ", " << t.value);
        const SentToken sent = sent_of(t);
        EXPECT_EQ(token_of(sent), t);
        EXPECT_EQ(sent_symbol(sent), main_symbol(t));
        EXPECT_EQ(sent_is_literal(sent), t.is_literal());
        EXPECT_EQ(sent_class(sent), t.is_literal() ? kNoClass : position_class(match_position(t)));
        EXPECT_EQ(sent_position(sent), t.is_literal() ? 0u : match_position(t));
    }
}

// A parse of hand-made tokens in blocks of `block_tokens`, counted.
FastParse parse_of(const std::vector<Token>& tokens, unsigned block_tokens) {
    FastParse parse;
    parse.buffer = std::make_unique<Token[]>(tokens.size());
    std::copy(tokens.begin(), tokens.end(), parse.buffer.get());
    parse.token_count = tokens.size();
    for (size_t start = 0; start < tokens.size(); start += block_tokens) {
        parse.block_starts.push_back(start);
        parse.block_stats.emplace_back().add(
            std::span(tokens).subspan(start, std::min<size_t>(block_tokens, tokens.size() - start)));
    }
    return parse;
}

// The bits of the token block writer, block after block.
std::pair<std::vector<uint8_t>, uint64_t> reference_bits(const FastParse& parse) {
    BitWriter out;
    for (size_t b = 0; b < parse.block_starts.size(); ++b) {
        const size_t end = b + 1 < parse.block_starts.size() ? parse.block_starts[b + 1] : parse.token_count;
        write_token_block(out, parse.tokens().subspan(parse.block_starts[b], end - parse.block_starts[b]));
    }
    const uint64_t count = out.bit_count();
    return {out.finish(), count};
}

TEST(FastBlock, WritesTheTokenBlocksBitForBit) {
    std::vector<std::pair<std::string, FastParse>> cases;
    for (const Input& input : inputs()) {
        for (unsigned block_tokens : block_sizes(input)) {
            const size_t history = input.data.size() / 4;
            FastParse parse = fast_parse(input.data.data(), history, input.data.size(), block_tokens);
            // Each block written as it is parsed: the same bits as the whole parse's.
            const SegmentBits whole = write_fast_blocks(parse);
            const SegmentBits blockwise =
                compress_fast_segment(input.data.data(), history, input.data.size(), block_tokens);
            EXPECT_EQ(blockwise.bytes, whole.bytes);
            EXPECT_EQ(blockwise.last, whole.last);
            EXPECT_EQ(blockwise.last_bits, whole.last_bits);
            cases.emplace_back(input.name + " in blocks of " + std::to_string(block_tokens), std::move(parse));
        }
    }
    // Codes at the length limit, the largest extra bits, and full blocks.
    std::vector<Token> skewed;  // Fibonacci-like counts push plain codes past 16 bits
    uint32_t a = 1, b = 1;
    for (unsigned s = 0; s < 24; ++s, std::swap(a, b), b += a)
        for (uint32_t k = 0; k < std::min<uint32_t>(a, 3000); ++k) {
            skewed.push_back(Token::literal(static_cast<uint8_t>(s)));
            if (k % 5 == 0) skewed.push_back(Token::match(3 + s, s % 2 ? kMaxDistance : 16384 + s));
        }
    cases.emplace_back("skewed", parse_of(skewed, kMaxBlockSymbols));
    std::vector<Token> every_class;  // the first and last position of each class
    for (unsigned j = 0; j < kPositionSymbols; ++j) {
        const unsigned first = j < 2 ? j : 1u << (j - 1), last = j < 2 ? j : (1u << j) - 1;
        for (unsigned position : {first, last})
            if (position < kMaxDistance) every_class.push_back(Token::match(4 + j, position + 1));
        every_class.push_back(Token::literal(static_cast<uint8_t>(j)));
    }
    cases.emplace_back("every position class", parse_of(every_class, kMaxBlockSymbols));
    cases.emplace_back("full blocks of one match", parse_of(std::vector<Token>(3 * kMaxBlockSymbols, Token::match(9, 3)),
                                                           kMaxBlockSymbols));
    for (const auto& [name, parse] : cases) {
        SCOPED_TRACE(name);
        const SegmentBits fast = write_fast_blocks(parse);
        const auto [bytes, count] = reference_bits(parse);
        ASSERT_EQ(fast.bytes.size(), count / 8);
        ASSERT_EQ(fast.last_bits, count % 8);
        EXPECT_TRUE(std::equal(fast.bytes.begin(), fast.bytes.end(), bytes.begin()));
        if (fast.last_bits != 0) {
            EXPECT_EQ(fast.last, bytes.back() >> (8 - fast.last_bits));
        }
    }
}

}  // namespace
}  // namespace qov::pack
