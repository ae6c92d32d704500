#include "pack/encode/match_finder.h"

#include "pack/encode/compressor.h"
#include "pack/encode/lazy_parse.h"

#include <gtest/gtest.h>

#include <array>

#include <bit>
#include <random>
#include <string>
#include "pack/encode/sample_data.h"

namespace qov::pack {
namespace {

using samples::random_bytes;

// Expands tokens the simple way, checking that every match is well-formed: 3 to 256
// bytes, 1 to 26624 back, and within what has been produced.
std::vector<uint8_t> expand(const std::vector<Token>& tokens) {
    std::vector<uint8_t> out;
    for (const Token& t : tokens) {
        if (t.is_literal()) {
            out.push_back(static_cast<uint8_t>(t.value));
            continue;
        }
        EXPECT_GE(t.length, kMinMatch);
        EXPECT_LE(t.length, kMaxMatch);
        EXPECT_GE(t.value, 1u);
        EXPECT_LE(t.value, kMaxDistance);
        if (t.value < 1 || t.value > out.size()) {
            ADD_FAILURE() << "match reaches before the data";
            return out;
        }
        for (unsigned k = 0; k < t.length; ++k) out.push_back(out[out.size() - t.value]);
    }
    return out;
}

std::vector<uint8_t> sample_text(size_t size) {
    const std::string words[] = {"block ", "window ", "the ", "match ", "code ", "length\n", "of ", "a "};
    std::mt19937 rng(3);
    std::vector<uint8_t> text;
    while (text.size() < size) {
        const std::string& w = words[rng() % 8];
        text.insert(text.end(), w.begin(), w.end());
    }
    text.resize(size);
    return text;
}

struct Sample {
    const char* name;
    std::vector<uint8_t> data;
};

std::vector<Sample> samples() {
    std::vector<Sample> s;
    s.push_back({"empty", {}});
    s.push_back({"one byte", {42}});
    s.push_back({"three equal", {7, 7, 7}});
    s.push_back({"long run", std::vector<uint8_t>(70000, 'z')});
    s.push_back({"text", sample_text(90000)});
    s.push_back({"random", random_bytes(40000, 1)});
    s.push_back({"four letters", random_bytes(60000, 2, 4)});
    std::vector<uint8_t> period;
    for (unsigned i = 0; i < 80000; ++i) period.push_back(static_cast<uint8_t>(i % 26624 % 251));
    s.push_back({"period past the window", period});
    return s;
}

TEST(MatchFinder, TokensOfEveryLevelExpandToTheInput) {
    for (const Sample& sample : samples()) {
        for (int level = kMinLevel; level <= kMaxLevel; ++level) {
            SCOPED_TRACE(testing::Message() << sample.name << ", level " << level);
            const std::vector<Token> tokens = parse_level(sample.data.data(), sample.data.size(), {level});
            EXPECT_EQ(expand(tokens), sample.data);
        }
    }
}

TEST(MatchFinder, ChainParseTakenInPiecesIsTheWholeParse) {
    const std::vector<uint8_t> text = sample_text(60000);
    for (int level : {2, 6}) {
        SCOPED_TRACE(level);
        ChainParser parser(text.data(), text.size(), level);
        std::vector<Token> pieces;
        size_t reached = 0;
        for (size_t end = 777; reached < text.size(); end += 777) {
            reached = parser.parse_until(end, pieces);
            EXPECT_GE(reached, std::min(end, text.size()));
        }
        EXPECT_EQ(pieces, find_tokens(text.data(), text.size(), level));
    }
}

TEST(MatchFinder, MatchesReachExactlyTheWindowAndNoFurther) {
    // Random bytes, then a copy of their start placed `distance` bytes later.
    for (auto [distance, level] : {std::pair{26624u, 6}, {26625u, 6}, {26624u, 9}, {26625u, 9}}) {
        SCOPED_TRACE(testing::Message() << distance << ", level " << level);
        std::vector<uint8_t> data = random_bytes(distance, 5);
        data.insert(data.end(), data.begin(), data.begin() + 1000);
        const std::vector<Token> tokens = parse_level(data.data(), data.size(), {level});
        EXPECT_EQ(expand(tokens), data);
        size_t far_matched = 0;
        for (const Token& t : tokens)
            if (!t.is_literal() && t.value == 26624) far_matched += t.length;
        EXPECT_EQ(far_matched, distance == 26624 ? 1000u : 0u);
    }
}

TEST(MatchFinder, RepetitiveDataBecomesLongMatches) {
    const std::vector<uint8_t> run(100000, 'z');
    for (int level : {1, 6, 9}) {
        const std::vector<Token> tokens = parse_level(run.data(), run.size(), {level});
        // One literal, then matches of 256 but for the last.
        EXPECT_LE(tokens.size(), 2 + 100000 / 256);
        EXPECT_TRUE(tokens[0].is_literal());
        EXPECT_EQ(tokens[1], Token::match(256, 1));
    }
}

TEST(MatchFinder, HigherLevelsFindBetterParses) {
    const std::vector<uint8_t> text = sample_text(200000);
    const size_t fast = parse_level(text.data(), text.size(), {1}).size();
    const size_t best = parse_level(text.data(), text.size(), {9}).size();
    EXPECT_LT(best, fast);
}

TEST(MatchFinder, SearchWeighsLengthAgainstDistance) {
    // Noise, with planted copies.
    std::vector<uint8_t> d = random_bytes(30100, 8);
    auto plant = [&](size_t at, const std::string& s) { std::copy(s.begin(), s.end(), d.begin() + static_cast<long>(at)); };
    plant(10000, "QRSTUVW");  // seven bytes, 20000 before position 30000
    plant(29980, "QRSTUVz");  // six of them, 20 before
    plant(30000, "QRSTUVW");
    plant(29000, "QRS#");     // three bytes, 1050 before position 30050
    plant(30050, "QRS!");
    plant(21020, "9x7");      // three bytes, 9040 before position 30060
    plant(30060, "9x7");
    MatchFinder finder(d.data(), d.size());
    size_t chained = 0;
    auto best_at = [&](size_t pos, unsigned at_least = 0) {
        for (; chained < pos; ++chained) finder.insert(chained);
        return finder.best(pos, 4096, 256, at_least);
    };
    const Match m = best_at(30000);
    EXPECT_EQ(m.length, 6u) << "six bytes from 20 back are worth more than seven from 20000 back";
    EXPECT_EQ(m.distance, 20u);
    EXPECT_EQ(best_at(30000, 6).distance, 20000u) << "only matches longer than six count";
    EXPECT_EQ(best_at(30050).length, 3u);
    EXPECT_EQ(best_at(30060).length, 0u) << "three bytes from 9040 back cost more than their literals";
}

TEST(MatchFinder, FastSearchAndInsertAgreeWithTheReference) {
    // best_then_insert and insert_run against best then insert, position by position, on
    // data with many matches, with every position searched or with runs only chained,
    // through the last positions of the data (under four bytes left).
    for (const Sample& sample : samples()) {
        for (unsigned chain : {1u, 4u, 7u, 128u}) {
            SCOPED_TRACE(testing::Message() << sample.name << ", chain " << chain);
            const std::vector<uint8_t>& d = sample.data;
            MatchFinder fast(d.data(), d.size()), reference(d.data(), d.size());
            for (size_t pos = 0; pos < d.size();) {
                const unsigned at_least = pos % 5 == 0 ? 4 : 0;
                const Match expected = reference.best(pos, chain, 64, at_least);
                reference.insert(pos);
                const Match m = fast.best_then_insert(pos, chain, 64, at_least);
                ASSERT_EQ(m.length, expected.length) << "at " << pos;
                ASSERT_EQ(m.distance, expected.distance) << "at " << pos;
                // Pass over a run of positions the way the parse does inside a match.
                const size_t run_end = std::min(d.size(), pos + 1 + (expected.length == 0 ? 0 : expected.length - 1));
                for (size_t p = pos + 1; p < run_end; ++p) reference.insert(p);
                fast.insert_run(pos + 1, run_end);
                pos = run_end;
            }
        }
    }
}

TEST(MatchFinder, ChainEntriesHoldTheLinksBeyondTheNearest) {
    // Every position's entry, read for each of the positions it reaches, against the
    // nearest links followed one at a time, as the window moves on: chains that end
    // within the window, that run out of it, and a ring used over and over.
    for (const Sample& sample : samples()) {
        SCOPED_TRACE(sample.name);
        const std::vector<uint8_t>& d = sample.data;
        MatchFinder finder(d.data(), d.size());
        for (size_t pos = 0; pos + 4 <= d.size(); ++pos) {
            if (pos % 3 == 0) finder.insert(pos);
            else finder.insert_run(pos, pos + 1);
            const uint32_t at = static_cast<uint32_t>(pos);
            for (const uint32_t oldest : {at > kMaxDistance ? at - kMaxDistance : 0u, at > 700 ? at - 700 : 0u}) {
                for (unsigned k = 1; k <= MatchFinder::kLinksPerEntry; ++k)
                    ASSERT_EQ(finder.chained_before(at, k, oldest), finder.chained_before_reference(at, k, oldest))
                        << "at " << pos << ", " << k << " links back, window from " << oldest;
            }
        }
    }
}

TEST(MatchFinder, FusedLazyParseGivesTheReferenceTokens) {
    // Every lazy level, from the start and after a history (chained, not parsed), on the
    // samples and on text broken by noise, where matches move ahead often.
    std::vector<Sample> all = samples();
    std::vector<uint8_t> mixed = sample_text(50000);
    const std::vector<uint8_t> noise = random_bytes(50000, 11, 16);
    for (size_t i = 0; i < mixed.size(); i += 97) std::copy_n(noise.begin() + static_cast<long>(i), 9, mixed.begin() + static_cast<long>(i));
    all.push_back({"text and noise", mixed});
    // Long runs of noise, which the parse at level 6 goes through sparsely, each ended by
    // a copy of earlier bytes, short or long (past kMaxMatch with what it takes in).
    std::vector<uint8_t> sparse = random_bytes(3000, 12);
    for (unsigned k = 0; k < 12; ++k) {
        const std::vector<uint8_t> run = random_bytes(200 + 700 * k, 13 + k);
        sparse.insert(sparse.end(), run.begin(), run.end());
        const size_t from = 97 * k, length = std::array<size_t, 4>{5, 14, 90, 400}[k % 4];
        sparse.insert(sparse.end(), sparse.begin() + static_cast<long>(from), sparse.begin() + static_cast<long>(from + length));
    }
    all.push_back({"noise with copies", sparse});
    for (const Sample& sample : all) {
        const std::vector<uint8_t>& d = sample.data;
        for (int level = 4; level <= kMaxChainLevel; ++level) {
            for (size_t history : {size_t{0}, size_t{1}, std::min<size_t>(d.size(), 30000)}) {
                SCOPED_TRACE(testing::Message() << sample.name << ", level " << level << ", history " << history);
                ChainParser reference(d.data(), d.size(), level);
                reference.skip_to(history);
                std::vector<Token> expected, tokens;
                reference.parse_until(d.size(), expected);
                LazyParse(d.data(), d.size(), level).parse(history, tokens);
                ASSERT_EQ(tokens, expected);
            }
        }
    }
    EXPECT_THROW(LazyParse(mixed.data(), mixed.size(), 3), std::invalid_argument) << "levels 1 to 3 are greedy";
}

TEST(MatchFinder, AMatchPutOffByTheLookaheadStartsAsEarlyAsItsBytesAllow) {
    // "Qabc...t" at 0; then "Qabcx" over and over, more than any lazy level's chain
    // holds, so that at the copy of the first string after them the search finds only
    // the four bytes "Qabc" nearby; a step ahead, "abc...t" from 0 wins, and the match then
    // takes the 'Q' before it in: one match of 21 bytes, no literal.
    const std::string first = "Qabcdefghijklmnopqrst";
    std::string text = first;
    for (int k = 0; k < 300; ++k) text += "Qabcx";
    text += "#";  // where the match of the repeats ends
    const size_t copy = text.size();
    text += first + "!";
    const std::vector<uint8_t> d(text.begin(), text.end());
    for (int level = 4; level <= kMaxChainLevel; ++level) {
        SCOPED_TRACE(level);
        for (const std::vector<Token>& tokens : {find_tokens(d.data(), d.size(), level), lazy_tokens(d.data(), d.size(), level)}) {
            EXPECT_EQ(expand(tokens), d);
            size_t pos = 0, k = 0;
            for (; k < tokens.size() && pos < copy; ++k) pos += tokens[k].is_literal() ? 1 : tokens[k].length;
            ASSERT_EQ(pos, copy);
            ASSERT_LT(k, tokens.size());
            EXPECT_EQ(tokens[k], Token::match(first.size(), static_cast<unsigned>(copy)));
        }
    }
}

TEST(MatchFinder, ACopyAfterALongRunWithoutMatchesIsFoundFromItsFirstByte) {
    // Noise long enough for level 6 to go through it sparsely, then a copy of its start:
    // the match found inside the copy takes in the bytes before it, in one match or, past
    // kMaxMatch, in a match of its own; no byte of the copy is left a literal.
    for (size_t length : {16u, 100u, 400u}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> d = random_bytes(6000, 31);
        d.insert(d.end(), d.begin() + 10, d.begin() + 10 + static_cast<long>(length));
        const std::vector<uint8_t> tail = random_bytes(50, 32);
        d.insert(d.end(), tail.begin(), tail.end());
        for (const std::vector<Token>& tokens : {find_tokens(d.data(), d.size(), 6), lazy_tokens(d.data(), d.size(), 6)}) {
            EXPECT_EQ(expand(tokens), d);
            size_t pos = 0, copied = 0;
            for (const Token& t : tokens) {
                const size_t n = t.is_literal() ? 1 : t.length;
                if (!t.is_literal() && pos + n > 6000 && pos < 6000 + length) copied += std::min(pos + n, 6000 + length) - std::max<size_t>(pos, 6000);
                pos += n;
            }
            EXPECT_EQ(copied, length);
        }
    }
}

TEST(MatchFinder, TheSearchAheadPassesOverOnlyMatchesThatCannotWin) {
    // For every match in hand (each length, each width of distance) and each step: a
    // match of the bound's length at the nearest distance does not beat it by the
    // step's margin, and one a byte longer does.
    for (unsigned length = kMinMatch; length <= kMaxMatch; ++length)
        for (unsigned width = 1; width <= std::bit_width(kMaxDistance); ++width)
            for (unsigned step = 1; step < std::size(kLookaheadMargin); ++step) {
                const Match m{length, std::min((1u << width) - 1, kMaxDistance)};
                SCOPED_TRACE(testing::Message() << length << " " << m.distance << " " << step);
                const unsigned bound = shortest_worthier(m, step);
                const int to_beat = match_worth(m) + kLookaheadMargin[step];
                EXPECT_LE(match_worth({bound, 1}), to_beat);
                EXPECT_GT(match_worth({bound + 1, 1}), to_beat);
            }
}

TEST(MatchFinder, WordwiseCompareAgreesWithTheReference) {
    std::mt19937 rng(9);
    std::vector<uint8_t> a(300), b(300);
    for (int round = 0; round < 2000; ++round) {
        for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<uint8_t>(rng());
        const unsigned differ = rng() % 300;
        b[differ] ^= static_cast<uint8_t>(1 + rng() % 255);
        const unsigned limit = rng() % 257;
        ASSERT_EQ(common_length(a.data(), b.data(), limit),
                  common_length_reference(a.data(), b.data(), limit))
            << "differ " << differ << " limit " << limit;
    }
}

TEST(MatchFinder, LevelsOutsideOneToTwelveAreRefused) {
    const uint8_t byte = 0;
    EXPECT_THROW(parse_level(&byte, 1, {0}), std::invalid_argument);
    EXPECT_NO_THROW(parse_level(&byte, 1, {12}));
    EXPECT_THROW(parse_level(&byte, 1, {13}), std::invalid_argument);
    EXPECT_THROW(find_tokens(&byte, 1, kMaxChainLevel + 1), std::invalid_argument)
        << "the optimal levels have no hash-chain parse";
}

}  // namespace
}  // namespace qov::pack
