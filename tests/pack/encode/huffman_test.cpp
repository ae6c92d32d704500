/*
 * Code lengths are checked by their properties rather than against fixed tables: the Kraft sum,
 * where 65536 stands for a complete code, the longest length and the total coded size. Plain
 * Huffman lengths give the lower bound for limited ones, and an exhaustive search gives the true
 * optimum for small alphabets. Canonical codes are then derived from lengths and checked both by
 * hand-worked values and by how they fill the code space.
 */
#include "pack/encode/huffman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace qov::pack {
namespace {

// Gives at least two counts even for a smaller `n`. The values fit in 32 bits up to n = 47; the
// 48th would overflow.
std::vector<uint32_t> fibonacci_counts(unsigned n) {
    std::vector<uint32_t> counts{1, 1};
    while (counts.size() < n) counts.push_back(counts[counts.size() - 1] + counts[counts.size() - 2]);
    return counts;
}

// The list must not be empty, as the end iterator would be dereferenced.
unsigned max_length(const std::vector<uint8_t>& lengths) {
    return *std::max_element(lengths.begin(), lengths.end());
}

// Smallest coded size over every length assignment of at most `limit` bits that
// satisfies Kraft's inequality: the optimum that package-merge must reach.
uint64_t brute_force_optimum(const std::vector<uint32_t>& counts, unsigned limit) {
    std::vector<uint8_t> lengths(counts.size(), 1);
    uint64_t best = UINT64_MAX;
    for (;;) {
        uint64_t kraft = 0;
        // Kraft's sum in units of 2^-limit, to stay in integers. With limit 3, lengths 1, 2, 3, 3
        // add 4 + 2 + 1 + 1 = 8 = 2^3, which just fits.
        for (uint8_t l : lengths) kraft += uint64_t{1} << (limit - l);
        if (kraft <= (uint64_t{1} << limit)) best = std::min(best, coded_size(counts, lengths));
        // Counts up like an odometer: digits at the limit go back to 1 and the next one rises.
        // Once all are at the limit, every assignment has been tried. That is limit^n rounds, 4^7
        // = 16384 at most for the test below, so keep the inputs small.
        size_t i = 0;
        while (i < lengths.size() && lengths[i] == limit) lengths[i++] = 1;
        if (i == lengths.size()) return best;
        ++lengths[i];
    }
}

TEST(Huffman, SkewedCountsAreLimitedAndStayComplete) {
    struct Case {
        unsigned symbols, limit;
    };
    // Fibonacci counts drive a plain Huffman code to a depth of symbols − 1.
    for (Case c : {Case{19, 16}, Case{30, 16}, Case{40, 16}, Case{17, 16}, Case{19, 7}, Case{30, 5}}) {
        SCOPED_TRACE(testing::Message() << c.symbols << " symbols, limit " << c.limit);
        const std::vector<uint32_t> counts = fibonacci_counts(c.symbols);
        const std::vector<uint8_t> plain = huffman_code_lengths(counts);
        const std::vector<uint8_t> limited = limited_code_lengths(counts, c.limit);
        // For counts 1, 1, 2, 3, 5 the merged sums are 2, 4, 7, 12: each merge takes in one more
        // leaf, which makes five symbols four deep.
        EXPECT_EQ(max_length(plain), c.symbols - 1);
        // With 17 symbols the plain depth is exactly 16, so that case checks a limit that is
        // reached but doesn't bind.
        EXPECT_EQ(max_length(limited), std::min(c.limit, c.symbols - 1));
        EXPECT_EQ(kraft_sum(limited), 65536u);
        EXPECT_GE(coded_size(counts, limited), coded_size(counts, plain));
        for (uint8_t l : limited) EXPECT_GE(l, 1);
    }
}

TEST(Huffman, LimitedLengthsAreOptimal) {
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        // At most 7 symbols with a limit of at least 3 bits (8 codes), so a code always exists.
        const unsigned n = 3 + rng() % 5;
        const unsigned limit = 3 + rng() % 2;
        std::vector<uint32_t> counts(n);
        for (auto& c : counts) c = 1 + (rng() % 3 == 0 ? rng() % 1000 : rng() % 10);
        const std::vector<uint8_t> lengths = limited_code_lengths(counts, limit);
        ASSERT_LE(max_length(lengths), limit);
        EXPECT_EQ(kraft_sum(lengths), 65536u);
        // Sizes are compared, not lengths, because different assignments can tie for the optimum.
        EXPECT_EQ(coded_size(counts, lengths), brute_force_optimum(counts, limit));
    }
}

TEST(Huffman, WithoutPressureOfTheLimitLimitedEqualsPlainHuffman) {
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        // About a quarter of the symbols stay unused. The used counts lie between 50 and 5049, a
        // spread narrow enough to keep the plain code within 16 bits, which the assertion below
        // confirms before the comparison relies on it.
        std::vector<uint32_t> counts(510, 0);
        for (auto& c : counts)
            if (rng() % 4 != 0) c = 50 + rng() % 5000;
        const std::vector<uint8_t> plain = huffman_code_lengths(counts);
        ASSERT_LE(max_length(plain), 16u);
        const std::vector<uint8_t> limited = limited_code_lengths(counts, 16);
        EXPECT_EQ(coded_size(counts, limited), coded_size(counts, plain));
        EXPECT_EQ(kraft_sum(limited), 65536u);
        for (size_t s = 0; s < counts.size(); ++s) EXPECT_EQ(limited[s] == 0, counts[s] == 0);
    }
}

TEST(Huffman, OneOrNoUsedSymbolGetsNoLengthsAndTwoGetOneBitEach) {
    const std::vector<uint32_t> none(19, 0);
    std::vector<uint32_t> one(19, 0);
    one[5] = 1000;
    std::vector<uint32_t> two(19, 0);
    two[2] = 1;
    two[18] = 500;
    // A lone symbol gets length 0, just like an unused one, so lengths alone can't tell these two
    // cases apart.
    EXPECT_EQ(kraft_sum(limited_code_lengths(none, 16)), 0u);
    EXPECT_EQ(kraft_sum(limited_code_lengths(one, 16)), 0u);
    const std::vector<uint8_t> lengths = limited_code_lengths(two, 16);
    EXPECT_EQ(lengths[2], 1);
    EXPECT_EQ(lengths[18], 1);
    EXPECT_EQ(kraft_sum(lengths), 65536u);
}

TEST(Huffman, TooManySymbolsForTheLimitAreRefused) {
    const std::vector<uint32_t> counts(17, 1);
    EXPECT_THROW(limited_code_lengths(counts, 4), std::invalid_argument);
    // Sixteen equal counts use up all 2^4 codes, the most that limit 4 allows.
    EXPECT_EQ(max_length(limited_code_lengths(std::vector<uint32_t>(16, 1), 4)), 4u);
}

TEST(Huffman, CanonicalCodesFollowLengthThenSymbolOrder) {
    // Shorter codes first; within a length, consecutive codes in symbol order.
    const std::vector<uint8_t> lengths{3, 3, 3, 3, 3, 2, 4, 4};
    // The single 2-bit code is 00. Going to 3 bits adds one and shifts: (00 + 1) << 1 = 010, and
    // after 110 the 4-bit codes start at (110 + 1) << 1 = 1110.
    const std::vector<uint16_t> expected{0b010, 0b011, 0b100, 0b101, 0b110, 0b00, 0b1110, 0b1111};
    EXPECT_EQ(canonical_codes(lengths), expected);

    // Unused symbols between used ones take no code space.
    const std::vector<uint8_t> gaps{0, 2, 0, 1, 0, 3, 3, 0};
    const std::vector<uint16_t> gap_codes{0, 0b10, 0, 0b0, 0, 0b110, 0b111, 0};
    EXPECT_EQ(canonical_codes(gaps), gap_codes);
}

TEST(Huffman, CanonicalCodesOfALongCompleteCodeArePrefixFree) {
    const std::vector<uint8_t> lengths = limited_code_lengths(fibonacci_counts(40), 16);
    const std::vector<uint16_t> codes = canonical_codes(lengths);
    // Left-justified in 16 bits, the codes' intervals tile [0, 65536) without overlap.
    std::vector<std::pair<uint32_t, uint32_t>> intervals;
    for (size_t s = 0; s < lengths.size(); ++s) {
        // A 3-bit code 110 becomes 0xC000 and covers 0x2000 values, all the 16-bit strings that
        // begin with it. Every length here is at least 1, as no count is zero.
        const uint32_t start = uint32_t{codes[s]} << (16 - lengths[s]);
        intervals.push_back({start, start + (1u << (16 - lengths[s]))});
    }
    std::sort(intervals.begin(), intervals.end());
    uint32_t at = 0;
    for (auto [start, end] : intervals) {
        // A gap fails here as well as an overlap, so this proves the code complete and not only
        // prefix-free.
        EXPECT_EQ(start, at);
        at = end;
    }
    EXPECT_EQ(at, 65536u);
}

}  // namespace
}  // namespace qov::pack
