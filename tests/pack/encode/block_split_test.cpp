/*
 * Checks how a token sequence is cut into blocks and how the price that guides the cuts is worked
 * out. Sample bytes become tokens, split_blocks returns the index at which each block starts, and
 * the tests then measure the result either by really writing the blocks or by their estimated
 * bits. The fast counting and pricing paths are held against slower reference versions. Cuts are
 * judged by where they fall, what they save and whether they keep to the block limit, both for the
 * cheapest-cuts search and for the one that cuts as blocks fill.
 */
#include "pack/encode/block_split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>

#include "pack/encode/bit_writer.h"
#include "pack/encode/block_writer.h"
#include "pack/encode/match_finder.h"
#include "pack/encode/sample_data.h"

namespace qov::pack {
namespace {

std::vector<uint8_t> words(size_t size, unsigned seed) {
    return samples::words(size, seed, {"block ", "cut ", "the ", "price ", "header\n", "of ", "a ", "split "});
}

std::vector<uint8_t> noise(size_t size, unsigned seed) { return samples::random_bytes(size, seed); }

std::vector<Token> tokens_of(const std::vector<uint8_t>& d) { return find_tokens(d.data(), d.size(), 6); }

// Writes every block for real and returns the total bits, headers included. A start list holds no
// end mark, so the last block runs to the end of the tokens: starts {0, 500} over 800 tokens give
// blocks of 500 and 300.
uint64_t written_bits(std::span<const Token> tokens, const std::vector<size_t>& starts) {
    BitWriter out;
    for (size_t b = 0; b < starts.size(); ++b) {
        const size_t last = b + 1 < starts.size() ? starts[b + 1] : tokens.size();
        write_block(out, plan_block(tokens.subspan(starts[b], last - starts[b])));
    }
    return out.bit_count();
}

TEST(BlockSplit, EstimateIsCloseToTheWrittenSize) {
    // Within 3 %, or a few header items for a block that is nearly all header.
    const std::vector<uint8_t> mixed = [] {
        std::vector<uint8_t> d = words(30000, 1);
        const std::vector<uint8_t> n = noise(3000, 2);
        d.insert(d.end(), n.begin(), n.end());
        return d;
    }();
    for (const std::vector<uint8_t>& d : {words(100000, 3), noise(20000, 4), mixed, std::vector<uint8_t>(5000, 'a')}) {
        const std::vector<Token> tokens = tokens_of(d);
        const double estimate = estimated_block_bits(tokens);
        const double written = double(written_bits(tokens, {0}));
        SCOPED_TRACE(testing::Message() << d.size() << " bytes: estimate " << estimate << ", written " << written);
        // The fixed 32 bits take over for blocks under about 1067 bits, where 3 % would be less
        // than that.
        EXPECT_NEAR(estimate, written, std::max(0.03 * written, 32.0));
    }
}

TEST(BlockSplit, KindCountsComeInTheOrderOfFirstOccurrence) {
    // Literals only, matches only, both mixed, and every class; twice over, so that the
    // counting slots are seen to be left clean.
    std::vector<Token> every_class;
    for (unsigned d = 1; d <= kMaxDistance; d = d * 2 + 1) every_class.push_back(Token::match(3 + d % 250, d));
    const std::vector<std::pair<const char*, std::vector<Token>>> cases = {
        {"none", {}},
        {"literals", {Token::literal('b'), Token::literal('a'), Token::literal('b')}},
        {"matches", {Token::match(3, 1), Token::match(3, 2), Token::match(256, 26624)}},
        {"text", tokens_of(words(20000, 5))},
        {"every class", every_class},
    };
    for (const auto& [name, tokens] : cases) {
        SCOPED_TRACE(name);
        const KindCounts reference = kind_counts_reference(tokens);
        EXPECT_EQ(kind_counts(tokens), reference);
        EXPECT_EQ(kind_counts(tokens), reference);
    }
    // Checks the reference itself by hand. The literal 'b' comes first and counts twice; the match
    // of length 4 adds its main symbol and then its class, where distance 3 is position 2 and so
    // class 2. Literals add no class entry.
    EXPECT_EQ(kind_counts_reference(std::vector<Token>{Token::literal('b'), Token::match(4, 3), Token::literal('b')}),
              (KindCounts{{'b', 2}, {kMatchSymbolBase + 4, 1}, {kMainSymbols + 2, 1}}));
}

TEST(BlockSplit, PricerGrowingInAnyOrderAgreesWithTheReference) {
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        SymbolStats stats;
        BlockPricer pricer, by_runs;  // the same additions one at a time and in runs of pairs
        KindCounts run;
        const unsigned additions = 1 + rng() % 600;
        for (unsigned k = 0; k < additions; ++k) {
            // A third of the additions may hit any kind; the others fall on kinds 250 to 289, so
            // the same kinds grow again and again and both literals and match symbols are among
            // them.
            const unsigned kind = rng() % 3 == 0 ? rng() % kSymbolKinds : rng() % 40 + 250;
            const uint32_t count = 1 + rng() % 50;
            pricer.add(kind, count);
            run.push_back({static_cast<uint16_t>(kind), count});
            // Runs end at random places and may name the same kind several times, so adding a run
            // must cope with repeats.
            if (rng() % 8 == 0) {
                by_runs.add(run);
                run.clear();
            }
            // Kinds number the main symbols first and the position classes behind them, while the
            // statistics keep the two apart.
            if (kind < kMainSymbols) stats.main[kind] += count;
            else stats.classes[kind - kMainSymbols] += count;
        }
        // The pairs since the last random cut are still waiting; without this the two pricers
        // would have seen different additions.
        by_runs.add(run);
        ASSERT_EQ(by_runs.bits(), pricer.bits());  // the same sums in the same order: exactly equal
        // The tolerance is relative, because a pricer that grows step by step rounds differently
        // from a sum made in one go.
        ASSERT_NEAR(pricer.bits(), estimated_block_bits_reference(stats), 1e-6 * pricer.bits());
        ASSERT_NEAR(estimated_block_bits(stats), estimated_block_bits_reference(stats), 1e-6 * pricer.bits());
    }
}

TEST(BlockSplit, CutsWhereTheDataChangesAndSavesBits) {
    // Text, noise, text: the noise wants codes of its own.
    std::vector<uint8_t> d = words(60000, 5);
    const std::vector<uint8_t> n = noise(20000, 6);
    d.insert(d.end(), n.begin(), n.end());
    const std::vector<uint8_t> more = words(60000, 7);
    d.insert(d.end(), more.begin(), more.end());
    const std::vector<Token> tokens = tokens_of(d);
    size_t noise_start = 0;
    // Walks the tokens until they cover the 60000 bytes of text, which leaves the index of the
    // first token that starts in the noise. A literal covers one byte and a match as many as its
    // length.
    for (size_t bytes = 0; bytes < 60000; ++noise_start)
        bytes += tokens[noise_start].is_literal() ? 1 : tokens[noise_start].length;

    const std::vector<Token> text = tokens_of(words(120000, 8));
    for (bool as_blocks_fill : {false, true}) {
        SCOPED_TRACE(as_blocks_fill ? "cut as blocks fill" : "cheapest cuts");
        // Cuts may fall at multiples of 512 tokens, and the third field of 0 leaves out the finer
        // moves.
        const SplitOptions options{512, kMaxBlockSymbols, 0, as_blocks_fill};
        const std::vector<size_t> starts = split_blocks(tokens, options);
        ASSERT_GE(starts.size(), 2u);
        EXPECT_EQ(starts.front(), 0u);
        EXPECT_TRUE(std::any_of(starts.begin(), starts.end(), [&](size_t s) {
            // Both sides are sums because the indexes are unsigned: s - noise_start would wrap to
            // a huge number for a cut just before the change.
            return s + 512 >= noise_start && s <= noise_start + 512;
        })) << "no cut near token " << noise_start;
        // The cuts must save at least 2 % of the written size, with the extra headers already paid
        // for.
        EXPECT_LT(written_bits(tokens, starts), written_bits(tokens, {0}) * 98 / 100);

        // Homogeneous text is left in one block (once past its start, where nothing repeats yet).
        EXPECT_EQ(split_blocks(std::span(text).subspan(4096), options), std::vector<size_t>{0});
    }
}

TEST(BlockSplit, CuttingAsBlocksFillCostsLittleAgainstTheCheapestCuts) {
    // Text and noise in stretches of many lengths: the cheaper search's cuts cost at most
    // a few tenths of a per cent more than the cheapest ones.
    std::vector<uint8_t> d;
    for (unsigned k = 0; k < 12; ++k) {
        // Text parts grow from 20000 to 110000 bytes while the noise between them varies from 3000
        // to 19000, so both short and long stretches have to be found.
        const std::vector<uint8_t> part = k % 2 ? noise(3000 + 4000 * (k % 5), 20 + k) : words(20000 + 9000 * k, 40 + k);
        d.insert(d.end(), part.begin(), part.end());
    }
    const std::vector<Token> tokens = tokens_of(d);
    const uint64_t cheapest = written_bits(tokens, split_blocks(tokens, {1024, kMaxBlockSymbols, 64}));
    const uint64_t as_blocks_fill = written_bits(tokens, split_blocks(tokens, {1024, kMaxBlockSymbols, 64, true}));
    // In whole numbers, this allows the cheaper search 0.3 % above the cheapest cuts.
    EXPECT_LT(as_blocks_fill, cheapest * 1003 / 1000) << as_blocks_fill << " against " << cheapest;
    // With the granularity as large as the limit there is no choice of finer cuts. The tokens
    // still have to pass through split_blocks, since a single block can't hold more than 65536 of
    // them.
    const uint64_t uncut = written_bits(tokens, split_blocks(tokens, {kMaxBlockSymbols, kMaxBlockSymbols}));
    EXPECT_LT(as_blocks_fill, uncut * 97 / 100) << "the cuts pay";
}

// The counterpart of written_bits that adds up estimates. The search weighs its cuts by this
// price, so a promise that moving them never costs more can be tested on it, but not exactly on
// written sizes.
double estimated_split_bits(std::span<const Token> tokens, const std::vector<size_t>& starts) {
    double bits = 0;
    for (size_t b = 0; b < starts.size(); ++b) {
        const size_t last = b + 1 < starts.size() ? starts[b + 1] : tokens.size();
        bits += estimated_block_bits(tokens.subspan(starts[b], last - starts[b]));
    }
    return bits;
}

TEST(BlockSplit, MovedCutsFindTheChangeMoreClosely) {
    // Text, noise at a point off the coarse grid, text: moving the cuts in steps of 64
    // tokens brings one within a step of the change, and never raises the price.
    std::vector<uint8_t> d = words(50000, 12);
    const std::vector<uint8_t> n = noise(30000, 13);
    d.insert(d.end(), n.begin(), n.end());
    const std::vector<uint8_t> more = words(50000, 14);
    d.insert(d.end(), more.begin(), more.end());
    const std::vector<Token> tokens = tokens_of(d);
    size_t noise_start = 0;
    for (size_t bytes = 0; bytes < 50000; ++noise_start)
        bytes += tokens[noise_start].is_literal() ? 1 : tokens[noise_start].length;

    const std::vector<size_t> coarse = split_blocks(tokens, {2048, kMaxBlockSymbols});
    const std::vector<size_t> moved = split_blocks(tokens, {2048, kMaxBlockSymbols, 64});
    // Moving shifts the cuts that the coarse pass found and neither adds nor drops one.
    ASSERT_EQ(moved.size(), coarse.size());
    // The tiny allowance is for rounding in the floating-point sums, not for a worse split.
    EXPECT_LE(estimated_split_bits(tokens, moved), estimated_split_bits(tokens, coarse) + 1e-6);
    auto distance_to_change = [&](const std::vector<size_t>& starts) {
        size_t nearest = SIZE_MAX;
        // The larger index comes first in the subtraction, so that the unsigned distance doesn't
        // wrap.
        for (size_t s : starts) nearest = std::min(nearest, s > noise_start ? s - noise_start : noise_start - s);
        return nearest;
    };
    // This holds the found cut to one fine step. The next check makes sure the coarse cut was
    // farther away, as otherwise the test would pass without any move.
    EXPECT_LE(distance_to_change(moved), 64u) << "noise starts at token " << noise_start;
    EXPECT_GT(distance_to_change(coarse), 64u) << "the coarse cut is already close; the case shows nothing";
}

TEST(BlockSplit, BlocksCutAsTheyFillLeaveNoNeighboursCheaperJoined) {
    // Text and noise in stretches of many lengths, cut as the blocks fill, with and
    // without the moves: no two neighbouring blocks that would fit into one are priced
    // above the block they would make.
    std::vector<uint8_t> d;
    for (unsigned k = 0; k < 16; ++k) {
        // Two parts of text follow each part of noise, so there are also borders between text and
        // text, where a cut pays less.
        const std::vector<uint8_t> part = k % 3 ? words(6000 + 7000 * (k % 4), 60 + k) : noise(1500 + 2500 * (k % 5), 80 + k);
        d.insert(d.end(), part.begin(), part.end());
    }
    const std::vector<Token> tokens = tokens_of(d);
    auto stats_of = [&](size_t from, size_t to) {
        SymbolStats stats;
        stats.add(std::span(tokens).subspan(from, to - from));
        return stats;
    };
    for (const SplitOptions& options :
         std::initializer_list<SplitOptions>{{2048, 65536, 16, true}, {1024, 65536, 0, true}, {512, 6000, 32, true}}) {
        SCOPED_TRACE(testing::Message() << options.granularity << " " << options.max_block << " "
                                        << options.fine_granularity);
        const std::vector<size_t> starts = split_blocks(tokens, options);
        // With three starts or fewer there would be hardly any neighbours to compare.
        ASSERT_GT(starts.size(), 3u) << "the case shows nothing";
        for (size_t b = 0; b + 1 < starts.size(); ++b) {
            // Where the second block of the pair ends: at the start of the block after it, or at
            // the last token.
            const size_t end = b + 2 < starts.size() ? starts[b + 2] : tokens.size();
            // A pair too large for one block has to stay apart whatever it costs. With a limit of
            // 6000, blocks of 4000 and 2500 tokens would make 6500 and are passed over.
            if (end - starts[b] > options.max_block) continue;
            const double apart = estimated_block_bits(stats_of(starts[b], starts[b + 1])) +
                                 estimated_block_bits(stats_of(starts[b + 1], end));
            EXPECT_LE(apart, estimated_block_bits(stats_of(starts[b], end))) << "blocks " << b << " and " << b + 1;
        }
    }
}

TEST(BlockSplit, BlocksKeepToTheirLimit) {
    const std::vector<Token> tokens = tokens_of(noise(150000, 9));  // all literals
    // The options include a granularity equal to the limit and one above it (4096 against 1000),
    // where the limit must win, and limits that are no multiple of the granularity.
    for (const SplitOptions& options : std::initializer_list<SplitOptions>{
             {1024, 65536}, {1000, 30000}, {4096, 4096}, {4096, 1000}, {2048, 65536, 64}, {1000, 3000, 30},
             {1024, 65536, 0, true}, {1000, 3000, 30, true}, {2048, 5000, 0, true}}) {
        const unsigned max_block = options.max_block;
        SCOPED_TRACE(testing::Message() << options.granularity << " " << max_block << " " << options.fine_granularity
                                        << (options.cut_as_blocks_fill ? " as blocks fill" : ""));
        const std::vector<size_t> starts = split_blocks(tokens, options);
        ASSERT_FALSE(starts.empty());
        EXPECT_EQ(starts.front(), 0u);
        for (size_t b = 0; b < starts.size(); ++b) {
            const size_t end = b + 1 < starts.size() ? starts[b + 1] : tokens.size();
            // No block may be empty, which also proves that the starts rise strictly.
            EXPECT_GT(end, starts[b]);
            EXPECT_LE(end - starts[b], max_block);
        }
    }
    // No tokens give no starts at all, not a single block starting at 0.
    EXPECT_TRUE(split_blocks({}, {}).empty());
    // A granularity of 0 gives no grid to cut on, and 65537 is one more than a block can hold;
    // both are refused with an exception.
    EXPECT_THROW(split_blocks(tokens, {0, 100}), std::invalid_argument);
    EXPECT_THROW(split_blocks(tokens, {100, 65537}), std::invalid_argument);
}

TEST(BlockSplit, SymbolsLeftForTheWriterAreEachTokensOwn) {
    // Text then noise, so that literals and matches of many classes mix; each search's
    // path, blocks of at most one piece included. The symbols the split leaves must be
    // each token's, each block's counts those of its tokens, and the blocks written from
    // them the same bits as from the tokens.
    std::vector<uint8_t> d = words(40000, 21);
    const std::vector<uint8_t> n = noise(8000, 22);
    d.insert(d.end(), n.begin(), n.end());
    const std::vector<Token> tokens = tokens_of(d);
    for (const SplitOptions& options : std::initializer_list<SplitOptions>{
             {1024, 65536}, {2048, 65536, 16, true}, {4096, 1000}}) {
        SCOPED_TRACE(testing::Message() << options.granularity << " " << options.max_block);
        SplitSymbols left{{{1, 2}}, {BlockCounts{}}};  // stale contents are replaced
        const std::vector<size_t> starts = split_blocks(tokens, options, left);
        const std::vector<SymbolPair>& symbols = left.symbols;
        // Asking for the symbols must not change where the cuts fall.
        EXPECT_EQ(starts, split_blocks(tokens, options));
        ASSERT_EQ(symbols.size(), tokens.size());
        ASSERT_EQ(left.block_counts.size(), starts.size());
        for (size_t i = 0; i < tokens.size(); ++i) {
            const SymbolPair expected = symbol_pair(tokens[i]);
            ASSERT_EQ(symbols[i].main, expected.main) << "token " << i;
            ASSERT_EQ(symbols[i].class_or_none, expected.class_or_none) << "token " << i;
        }
        BitWriter kept, found;
        for (size_t b = 0; b < starts.size(); ++b) {
            const size_t last = b + 1 < starts.size() ? starts[b + 1] : tokens.size();
            const std::span<const Token> block = std::span(tokens).subspan(starts[b], last - starts[b]);
            // Zeroed for each block, since the counts belong to one block's codes alone.
            BlockCounts counts{};  // each token's symbols counted one by one
            for (const Token& t : block) {
                const SymbolPair pair = symbol_pair(t);
                ++counts[pair.main];
                // A literal is counted too, in the slot kNoClassSlot picks. That slot lies past
                // the real classes, so the loop needs no branch and no class count is disturbed.
                ++counts[kMainSymbols + pair.class_or_none];
            }
            const size_t symbol_kinds = kMainSymbols + kPositionSymbols;  // the literals' slot past them holds anything
            EXPECT_TRUE(std::equal(counts.begin(), counts.begin() + symbol_kinds, left.block_counts[b].begin()))
                << "block " << b;
            // One writer gets the symbols left by the split together with counts made here, the
            // other works both out from the tokens. Each collects all blocks, so later blocks
            // start at whatever bit the earlier ones ended on.
            write_token_block(kept, block, std::span(symbols).subspan(starts[b], last - starts[b]), counts);
            write_token_block(found, block);
        }
        EXPECT_EQ(kept.finish(), found.finish());
    }
    BitWriter out;
    // Three symbols can't stand for all the tokens, and the writer must refuse the mismatch rather
    // than read past the end of the span.
    const std::vector<SymbolPair> too_few(3);
    EXPECT_THROW(write_token_block(out, tokens, too_few, BlockCounts{}), std::invalid_argument);
}

}  // namespace
}  // namespace qov::pack
