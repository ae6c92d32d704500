#include "pack/encode/cost_model.h"

#include <gtest/gtest.h>

#include "pack/encode/huffman.h"

namespace qov::pack {
namespace {

TEST(CostModel, EntropyPricesFollowEachSymbolsShare) {
    SymbolStats stats;
    stats.main['a'] = 6;
    stats.main['b'] = 1;
    stats.main[kMatchSymbolBase + 3] = 1;  // eight symbols in all
    stats.classes[0] = 3;
    stats.classes[5] = 1;
    const CostModel m = CostModel::from_stats(stats);
    EXPECT_EQ(m.literal('b'), 3 * kCostPerBit);        // 1 in 8
    EXPECT_EQ(m.length(3), 3 * kCostPerBit);
    EXPECT_EQ(m.literal('c'), 4 * kCostPerBit);        // absent: half an occurrence, 1 in 16
    EXPECT_EQ(m.literal('a'), 7);                      // log2(8/6) = 0.415 bits
    // A match: its length, its class (here 2 bits for 1 in 4) and the class's extra bits.
    EXPECT_EQ(m.distance(1), 7);                       // class 0, 3 in 4
    EXPECT_EQ(m.distance(17), (2 + 4) * kCostPerBit);  // position 16: class 5, 4 extra bits
    EXPECT_EQ(m.distance(32), (2 + 4) * kCostPerBit);  // position 31: still class 5
    EXPECT_EQ(m.match(3, 17), m.length(3) + m.distance(17));
    EXPECT_EQ(m.of(Token::match(3, 17)), m.match(3, 17));
    EXPECT_EQ(m.of(Token::literal('a')), m.literal('a'));
}

TEST(CostModel, OneSymbolCostsNothingAndNoMatchesFallsBackToAGuess) {
    SymbolStats stats;
    stats.main['z'] = 100;
    const CostModel m = CostModel::from_stats(stats);
    EXPECT_EQ(m.literal('z'), 0u);
    EXPECT_GT(m.literal('y'), m.literal('z'));
    // No position classes in the statistics: every class is priced by the guess,
    // which still grows with the extra bits.
    EXPECT_LT(m.distance(1), m.distance(3));
    EXPECT_LT(m.distance(100), m.distance(20000));
}

TEST(CostModel, CodeLengthPricesAreTheHuffmanLengths) {
    SymbolStats stats;
    const uint32_t counts[] = {40, 30, 20, 5, 3, 2};
    for (unsigned s = 0; s < 6; ++s) stats.main[s] = counts[s];
    stats.classes[1] = 1;
    stats.classes[2] = 1;
    const CostModel m = CostModel::from_stats(stats, PriceSource::CodeLengths);
    const std::vector<uint8_t> lengths = limited_code_lengths(stats.main, kMaxCodeLength);
    for (unsigned s = 0; s < 6; ++s) EXPECT_EQ(m.literal(static_cast<uint8_t>(s)), lengths[s] * kCostPerBit);
    EXPECT_EQ(m.distance(2), 1 * kCostPerBit);        // class 1 of two: one bit
    EXPECT_EQ(m.distance(3), (1 + 1) * kCostPerBit);  // class 2: one bit and one extra bit
}

TEST(CostModel, FirstGuessPricesCommonBytesLowerAndLongerMatchesHigher) {
    std::vector<uint8_t> data(1000, 'e');
    for (size_t i = 0; i < data.size(); i += 10) data[i] = 'q';
    const CostModel m = CostModel::initial(data.data(), data.size());
    EXPECT_LT(m.literal('e'), m.literal('q'));
    EXPECT_LT(m.literal('q'), m.literal('x'));
    EXPECT_LE(m.length(3), m.length(4));
    EXPECT_LT(m.length(4), m.length(256));
    EXPECT_LT(m.distance(1), m.distance(26624));
    const Token parse[] = {Token::literal('e'), Token::match(5, 1)};
    EXPECT_EQ(parse_cost(parse, m), uint64_t{m.literal('e')} + m.match(5, 1));
}

}  // namespace
}  // namespace qov::pack
