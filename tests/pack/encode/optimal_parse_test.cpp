/*
 * Checks the path from match candidates to a parse: a MatchTree fills a CandidateTable, and
 * `cheapest_parse` picks literals and matches from it under the prices of a CostModel. The tokens
 * are expanded again and compared with the input, and their cost with a reference minimum. Further
 * tests cover parsing a range in pieces, long matches whose inside is skipped, and the agreement
 * of tables collected with free and with bounded reads. A tree is collected from in ascending,
 * adjoining segments, since it builds up as it goes.
 */
#include "pack/encode/optimal_parse.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace qov::pack {
namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// About one word in four is followed by a digit, which breaks up the longer repeats. The generator
// is used directly with a remainder, so a seed gives the same text with every standard library.
// The final resize cuts the last word to reach the exact size.
std::vector<uint8_t> words(size_t size, unsigned seed) {
    const std::string w[] = {"price ", "path ", "the ", "cheapest ", "parse\n", "of ", "a ", "byte "};
    std::mt19937 rng(seed);
    std::vector<uint8_t> text;
    while (text.size() < size) {
        const std::string& s = w[rng() % 8];
        text.insert(text.end(), s.begin(), s.end());
        if (rng() % 4 == 0) text.push_back(static_cast<uint8_t>('0' + rng() % 10));
    }
    text.resize(size);
    return text;
}

// Expands tokens, checking each match against what is already there; `prefix` is
// the data before the parsed range.
std::vector<uint8_t> expand(const std::vector<Token>& tokens, std::vector<uint8_t> prefix) {
    const size_t start = prefix.size();
    for (const Token& t : tokens) {
        if (t.is_literal()) {
            prefix.push_back(static_cast<uint8_t>(t.value));
            continue;
        }
        EXPECT_GE(t.length, kMinMatch);
        EXPECT_LE(t.length, kMaxMatch);
        // A bad distance would index outside `prefix`, so expansion stops here. ADD_FAILURE is
        // used because the ASSERT macros cannot return from a function that has a result.
        if (t.value == 0 || t.value > prefix.size() || t.value > kMaxDistance) {
            ADD_FAILURE() << "bad distance " << t.value;
            break;
        }
        // Copies one byte at a time because a match may overlap its own output. After "ab", a
        // match of length 5 at distance 2 appends "ababa", reading bytes that this same loop has
        // just written.
        for (unsigned k = 0; k < t.length; ++k) prefix.push_back(prefix[prefix.size() - t.value]);
    }
    return std::vector<uint8_t>(prefix.begin() + static_cast<long>(start), prefix.end());
}

// The default `long_match` is above any match length, so no match counts as long and no position
// is passed over. The tree ends with this function; only the table is returned.
CandidateTable table_for(const std::vector<uint8_t>& d, unsigned depth = 0, unsigned long_match = kMaxMatch + 1) {
    MatchTree tree(d.data(), d.size(), depth);
    CandidateTable table;
    table.collect(tree, 0, d.size(), long_match);
    return table;
}

TEST(OptimalParse, ReachesTheReferenceMinimumAndExpandsToTheInput) {
    std::mt19937 rng(7);
    std::vector<uint8_t> binary(5000);
    for (auto& b : binary) b = static_cast<uint8_t>(rng() % 7 == 0 ? rng() : b % 3);
    // The short inputs cover special shapes: a repeat broken by one odd byte, a single long run,
    // and two different bytes where only literals are possible.
    const std::vector<uint8_t> inputs[] = {words(12000, 1), binary, bytes_of("abcabcabcabcXabcabcabcab"),
                                           std::vector<uint8_t>(1000, 'z'), bytes_of("no")};
    for (const std::vector<uint8_t>& d : inputs) {
        SCOPED_TRACE(d.size());
        const CandidateTable table = table_for(d);
        // Two price lists: the guess, and the statistics of the first parse.
        CostModel model = CostModel::initial(d.data(), d.size());
        // The candidates do not depend on prices, so one table serves both passes. The second pass
        // uses prices taken from the tokens of the first.
        for (int pass = 0; pass < 2; ++pass) {
            const std::vector<Token> tokens = cheapest_parse(d.data(), table, 0, d.size(), model);
            EXPECT_EQ(expand(tokens, {}), d);
            // Compares costs and not tokens, since different parses can share the same lowest
            // cost.
            EXPECT_EQ(parse_cost(tokens, model), cheapest_cost_reference(d.data(), table, 0, d.size(), model));
            SymbolStats stats;
            stats.add(tokens);
            model = CostModel::from_stats(stats);
        }
    }
}

TEST(OptimalParse, PricesDecideBetweenLiteralsAndMatches) {
    const std::vector<uint8_t> d = bytes_of("xyz.xyz");  // a match of 3 at distance 4 is possible
    const CandidateTable table = table_for(d);
    // Counts act as prices in reverse: a symbol counted often becomes cheap. The first set makes
    // literals rare against the other main symbols, the second makes them very common.
    SymbolStats cheap_matches, dear_matches;
    for (unsigned s = 0; s < kLiteralCount; ++s) {
        cheap_matches.main[s] = 1;
        dear_matches.main[s] = 1000000;
    }
    for (unsigned s = kLiteralCount; s < kMainSymbols; ++s) cheap_matches.main[s] = 1000;
    cheap_matches.classes[2] = 1;
    dear_matches.classes[0] = 1000000;
    const std::vector<Token> with_match =
        cheapest_parse(d.data(), table, 0, d.size(), CostModel::from_stats(cheap_matches));
    // Four literals for "xyz." and one match for the last three bytes make 5 tokens; without the
    // match there would be 7.
    EXPECT_EQ(with_match.size(), 5u);
    EXPECT_EQ(with_match.back(), Token::match(3, 4));
    const std::vector<Token> literals =
        cheapest_parse(d.data(), table, 0, d.size(), CostModel::from_stats(dear_matches));
    EXPECT_EQ(literals.size(), d.size());
}

// The table covers the whole input, so its candidates may run past the end of a range, and the
// parse has to shorten them. The first range is a single byte, where no match fits.
TEST(OptimalParse, ARangeEndsItsMatchesAtItsEndAndMayReachBeforeItsStart) {
    const std::vector<uint8_t> d = words(9000, 3);
    const CandidateTable table = table_for(d, 16);
    const CostModel model = CostModel::initial(d.data(), d.size());
    size_t covered = 0;
    std::vector<uint8_t> before(d.begin(), d.begin() + 3000);
    for (auto [from, to] : {std::pair<size_t, size_t>{3000, 3001}, {3001, 6007}, {6007, 9000}}) {
        const std::vector<Token> tokens = cheapest_parse(d.data(), table, from, to, model);
        const std::vector<uint8_t> got = expand(tokens, before);
        EXPECT_EQ(got, std::vector<uint8_t>(d.begin() + static_cast<long>(from), d.begin() + static_cast<long>(to)));
        // Matches in the next range may copy from this one, so the expanded bytes join the prefix.
        // The ranges hold 1, 3006 and 2993 bytes, 6000 in all.
        before.insert(before.end(), got.begin(), got.end());
        covered += got.size();
    }
    EXPECT_EQ(covered, 6000u);
}

TEST(OptimalParse, ALongMatchIsTakenWholeAndItsInsideOffersNoCandidates) {
    // Forty bytes of text, then the same forty again: one match of 40 at distance 40.
    std::vector<uint8_t> d = words(40, 9);
    d.insert(d.end(), d.begin(), d.end());
    MatchTree tree(d.data(), d.size(), 0);
    CandidateTable table;
    // The match of 40 reaches the threshold of 32, so collecting keeps the candidates at position
    // 40 and leaves positions 41 to 79 without any.
    table.collect(tree, 0, d.size(), 32);
    for (size_t pos = 41; pos < 80; ++pos) EXPECT_TRUE(table.at(pos).empty()) << pos;
    ASSERT_FALSE(table.at(40).empty());
    EXPECT_EQ(table.at(40).back(), (MatchCandidate{40, 40}));
    const std::vector<Token> tokens = cheapest_parse(d.data(), table, 0, d.size(), CostModel::initial(d.data(), d.size()));
    EXPECT_EQ(tokens.back(), Token::match(40, 40));
    EXPECT_EQ(expand(tokens, {}), d);
}

TEST(OptimalParse, TheTreesRunsCollectWhatOnePositionAtATimeCollects) {
    // A tree with free reads collects most positions in runs inside the tree; one that
    // bounds its reads goes one position at a time through `find` and `skip`. The
    // tables must agree entry for entry in every level's setting, over segments one
    // after another as the compressor collects them, with long matches skipped across
    // a segment's end and the data's last bytes, and the table growing mid-run.
    std::mt19937 rng(11);
    std::vector<uint8_t> mixed = words(40000, 12);
    std::vector<uint8_t> noise(3000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    mixed.insert(mixed.begin() + 15000, noise.begin(), noise.end());
    mixed.insert(mixed.end(), mixed.begin() + 3000, mixed.begin() + 3900);  // a long repeat to the end
    const std::vector<uint8_t> runs(20000, 'z');  // the longest candidates, few of them
    bool grew_mid_run = false;
    struct Setting {
        unsigned depth, key, hash_bytes, long_match;
    };
    for (const Setting& s : {Setting{12, 32, 4, 32}, Setting{12, 32, 5, 64}, Setting{16, 40, 5, 80},
                             Setting{16, kMaxMatch, 3, 64}, Setting{0, kMaxMatch, 3, kMaxMatch + 1},
                             Setting{4, 8, 3, 16}}) {
        // Holds pointers so that the two inputs are not copied into the list.
        for (const std::vector<uint8_t>* data : std::initializer_list<const std::vector<uint8_t>*>{&mixed, &runs}) {
            const std::vector<uint8_t>& d = *data;
            SCOPED_TRACE("size " + std::to_string(d.size()) + ", depth " + std::to_string(s.depth) + ", key " +
                         std::to_string(s.key) + ", hash " + std::to_string(s.hash_bytes) + ", long " +
                         std::to_string(s.long_match));
            MatchTree fast(d.data(), d.size(), s.depth, s.key, s.hash_bytes);
            MatchTree bounded(d.data(), d.size(), s.depth, s.key, s.hash_bytes, MatchTree::Reads::Bounded);
            CandidateTable fast_table, bounded_table;
            size_t candidates = 0, begin = 0;
            // The second segment has only 3 bytes, so a long match begun before it can cover it
            // entirely and the skipping must carry over into the third.
            for (const size_t cut : {size_t{5000}, size_t{5003}, d.size() * 3 / 4, d.size()}) {
                // Kept so that the growth check below counts only this segment's candidates: for
                // the first one, more than 2500 plus kMaxCandidates.
                const size_t before = candidates;
                fast_table.collect(fast, begin, cut, s.long_match);
                bounded_table.collect(bounded, begin, cut, s.long_match);
                ASSERT_EQ(fast_table.end(), cut);
                for (size_t pos = begin; pos < cut; ++pos) {
                    const std::span<const MatchCandidate> a = fast_table.at(pos), b = bounded_table.at(pos);
                    // The form with both end iterators also fails when the two lists differ in
                    // length.
                    ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << "at " << pos;
                    candidates += a.size();
                }
                // The table starts with room for half a candidate a position.
                grew_mid_run |= candidates - before > kMaxCandidates + (cut - begin) / 2;
                begin = cut;
            }
            // The floor is low because of the run of one byte: when matches of 256 are skipped
            // whole, 20000 bytes leave only about 78 candidates.
            EXPECT_GT(candidates, 50u);
        }
    }
    // Checked once over all settings, since those with few candidates need not outgrow the
    // starting room.
    EXPECT_TRUE(grew_mid_run);
}

}  // namespace
}  // namespace qov::pack
