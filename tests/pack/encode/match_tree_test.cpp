/*
 * Checks MatchTree against a reference search over small inputs with different kinds of
 * repetition. A test builds one tree over the whole input, then walks the positions upward from 0,
 * calling `find` or `skip` once for each. Both calls also insert the position, so a later lookup
 * sees what the earlier calls put there, and the order of calls is part of what is tested. Without
 * a depth limit the candidates must equal the reference, after adjustment for short keys or wider
 * hashes. With a limit they need only be true matches in increasing length and distance.
 */
#include "pack/encode/match_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include "pack/encode/sample_data.h"

namespace qov::pack {
namespace {

using samples::random_bytes;

std::vector<uint8_t> words(size_t size, unsigned seed) {
    return samples::words(size, seed, {"tree ", "node ", "the ", "match ", "walk\n", "of ", "a ", "root "});
}

struct Sample {
    const char* name;
    std::vector<uint8_t> data;
};

// The inputs are rebuilt on each call, and the seeds are fixed, so a failing position stays the
// same from run to run.
std::vector<Sample> samples() {
    std::vector<Sample> s;
    s.push_back({"words", words(6000, 1)});
    s.push_back({"two letters", random_bytes(5000, 2, 2)});
    s.push_back({"random", random_bytes(4000, 3, 256)});
    std::vector<uint8_t> runs(3000, 'a');
    runs.insert(runs.end(), 700, 'b');
    runs.insert(runs.end(), runs.begin(), runs.begin() + 1000);  // a run of 'a' again, then the end
    s.push_back({"long runs", runs});
    // Here a match overlaps its own source: at position 3 the bytes 1 2 3 1 2 equal those from
    // position 0, which is length 5 at distance 3. The input is also short enough that reads near
    // the end of the data matter at nearly every position.
    s.push_back({"tiny", {1, 2, 3, 1, 2, 3, 1, 2}});
    return s;
}

// The call changes the tree, because looking up `pos` also inserts it. Call this once per
// position, in ascending order; a test that wants the result twice must keep the returned vector.
std::vector<MatchCandidate> find_at(MatchTree& tree, size_t pos) {
    MatchCandidate out[kMaxCandidates];
    const unsigned n = tree.find(pos, out);
    return std::vector<MatchCandidate>(out, out + n);
}

TEST(MatchTree, WithoutDepthLimitFindsExactlyWhatTheReferenceFinds) {
    for (const Sample& sample : samples()) {
        SCOPED_TRACE(sample.name);
        const std::vector<uint8_t>& d = sample.data;
        MatchTree tree(d.data(), d.size(), 0);
        for (size_t pos = 0; pos < d.size(); ++pos) {
            ASSERT_EQ(find_at(tree, pos), all_matches_reference(d.data(), d.size(), pos)) << "at " << pos;
        }
    }
}

// The candidates with every length above `key` counted as `key`: what a tree with keys
// of that many bytes must find exactly.
std::vector<MatchCandidate> capped(const std::vector<MatchCandidate>& found, unsigned key) {
    std::vector<MatchCandidate> out;
    for (const MatchCandidate& c : found) {
        const auto length = static_cast<uint16_t>(std::min<unsigned>(c.length, key));
        // Relies on candidates coming in increasing length and distance, so the first to reach
        // `key` is the nearest one that does, and later ones add nothing. With key 8, lengths 5, 9
        // and 30 at distances 10, 20 and 50 become 5 at 10 and 8 at 20.
        if (out.empty() || out.back().length < length) out.push_back({length, c.distance});
    }
    return out;
}

// The candidates of at least `length` bytes.
std::vector<MatchCandidate> at_least(const std::vector<MatchCandidate>& found, unsigned length) {
    std::vector<MatchCandidate> out;
    for (const MatchCandidate& c : found)
        if (c.length >= length) out.push_back(c);
    return out;
}

// Checks the rules that hold under any setting: each further candidate must be longer to justify
// its greater distance. The starting values make the first one at least kMinMatch long and at
// least 1 back. The range checks come before the memcmp so that it cannot read outside `d`. A
// failed ASSERT leaves only this function; the calling test carries on.
void expect_true_matches(const std::vector<uint8_t>& d, size_t pos, const std::vector<MatchCandidate>& found) {
    unsigned previous_length = kMinMatch - 1, previous_distance = 0;
    for (const MatchCandidate& c : found) {
        ASSERT_GT(c.length, previous_length) << "at " << pos;
        ASSERT_GT(c.distance, previous_distance) << "at " << pos;
        ASSERT_LE(c.distance, std::min<size_t>(pos, kMaxDistance));
        ASSERT_LE(pos + c.length, d.size());
        ASSERT_EQ(0, std::memcmp(&d[pos - c.distance], &d[pos], c.length)) << "at " << pos;
        previous_length = c.length;
        previous_distance = c.distance;
    }
}

// A key limits how many bytes the tree orders positions by, so lengths up to it must be exact.
// Beyond it a candidate may be longer, but need not be the longest there is, which is why both
// sides are capped before they are compared.
TEST(MatchTree, ShortKeysFindEveryLengthUpToTheKeyAndTrueMatchesBeyond) {
    for (const Sample& sample : samples()) {
        for (unsigned key : {3u, 8u, 24u}) {
            SCOPED_TRACE(std::string(sample.name) + ", key " + std::to_string(key));
            const std::vector<uint8_t>& d = sample.data;
            MatchTree tree(d.data(), d.size(), 0, key);
            size_t beyond = 0;
            for (size_t pos = 0; pos < d.size(); ++pos) {
                const std::vector<MatchCandidate> found = find_at(tree, pos);
                expect_true_matches(d, pos, found);
                const std::vector<MatchCandidate> reference = all_matches_reference(d.data(), d.size(), pos);
                ASSERT_EQ(capped(found, key), capped(reference, key)) << "at " << pos;
                beyond += !found.empty() && found.back().length > key;
            }
            // The name is a char pointer, so one side is made a std::string to compare the text
            // and not the addresses.
            if (sample.name == std::string("long runs")) {
                EXPECT_GT(beyond, 1000u);  // extended past the key
            }
        }
    }
}

TEST(MatchTree, WiderTreesFindTheNearestThreeAndWhatTheReferenceFindsOfTheirWidth) {
    // Trees by four or five bytes hold the matches of that many bytes or more, and the
    // three-byte table the nearest match of three or more, unless a collision took its
    // slot. So the result is the reference's first candidate (the nearest of all) and
    // its candidates as long as the trees' hash, or those alone.
    for (unsigned hash_bytes : {4u, 5u}) {
        for (const Sample& sample : samples()) {
            SCOPED_TRACE(std::string(sample.name) + ", hash " + std::to_string(hash_bytes));
            const std::vector<uint8_t>& d = sample.data;
            MatchTree tree(d.data(), d.size(), 0, kMaxMatch, hash_bytes);
            size_t with_nearest = 0, checked = 0;
            for (size_t pos = 0; pos < d.size(); ++pos) {
                const std::vector<MatchCandidate> found = find_at(tree, pos);
                expect_true_matches(d, pos, found);
                const std::vector<MatchCandidate> reference = all_matches_reference(d.data(), d.size(), pos);
                // With fewer than `hash_bytes` bytes left there is nothing to hash, so no
                // candidates are expected even where the reference still finds a match of three
                // bytes.
                if (pos + hash_bytes > d.size()) {
                    EXPECT_TRUE(found.empty());
                    continue;
                }
                ++checked;
                std::vector<MatchCandidate> nearest_and_wide;
                if (!reference.empty()) {
                    // The front is left out here and put back below whatever its length, so it is
                    // never listed twice. With hash 5 and reference lengths 3, 4 and 9, the
                    // expected result is 3 and 9, or 9 alone if the nearest was lost.
                    nearest_and_wide = at_least({reference.begin() + 1, reference.end()}, hash_bytes);
                    nearest_and_wide.insert(nearest_and_wide.begin(), reference.front());
                }
                if (found == nearest_and_wide) {
                    ++with_nearest;
                } else {
                    ASSERT_EQ(found, at_least(reference, hash_bytes)) << "at " << pos;
                }
            }
            // Positions where both sides are empty count as agreeing too. The bound rounds down:
            // the tiny input has 5 checked positions with hash 4, so more than 4, that is all of
            // them, must agree.
            EXPECT_GT(with_nearest, checked * 9 / 10);
        }
    }
    const uint8_t byte = 0;
    // The tests above build trees with widths 3, 4 and 5; the widths just outside that range must
    // be refused by the constructor.
    EXPECT_THROW(MatchTree(&byte, 1, 0, kMaxMatch, 6), std::invalid_argument);
    EXPECT_THROW(MatchTree(&byte, 1, 0, kMaxMatch, 2), std::invalid_argument);
}

TEST(MatchTree, FastReadsFindWhatBoundedReadsFind) {
    // The walk away from the end reads words freely; the plain walk bounds every read.
    // Both must build the same trees and report the same candidates, in every setting
    // the levels use, with some positions only inserted as the parse does.
    std::vector<Sample> inputs = samples();
    std::vector<uint8_t> mixed = words(30000, 6);
    const std::vector<uint8_t> noise = random_bytes(3000, 7, 256);
    mixed.insert(mixed.begin() + 10000, noise.begin(), noise.end());
    mixed.insert(mixed.end(), mixed.begin() + 2000, mixed.begin() + 2700);  // a long repeat at the end
    inputs.push_back({"mixed", mixed});
    // A setting such as {12, 32, 4} means depth 12, keys of 32 bytes and a hash of 4 bytes. Depth
    // 0 sets no limit.
    struct Setting {
        unsigned depth, key, hash_bytes;
    };
    for (const Setting& setting : {Setting{0, kMaxMatch, 3}, Setting{16, kMaxMatch, 4}, Setting{12, 32, 4},
                                   Setting{12, 48, 4}, Setting{16, 40, 4}, Setting{12, 32, 5}, Setting{16, 40, 5},
                                   Setting{0, kMaxMatch, 5}, Setting{4, 8, 3}}) {
        for (const Sample& sample : inputs) {
            SCOPED_TRACE(std::string(sample.name) + ", depth " + std::to_string(setting.depth) + ", key " +
                         std::to_string(setting.key) + ", hash " + std::to_string(setting.hash_bytes));
            const std::vector<uint8_t>& d = sample.data;
            MatchTree fast(d.data(), d.size(), setting.depth, setting.key, setting.hash_bytes);
            MatchTree bounded(d.data(), d.size(), setting.depth, setting.key, setting.hash_bytes,
                              MatchTree::Reads::Bounded);
            for (size_t pos = 0; pos < d.size(); ++pos) {
                // Both trees must skip the same positions. Under a depth limit the result depends
                // on the shape of the tree, so a different sequence of calls could give different
                // candidates without any reading error.
                if (pos % 5 == 2) {
                    fast.skip(pos);
                    bounded.skip(pos);
                    continue;
                }
                ASSERT_EQ(find_at(fast, pos), find_at(bounded, pos)) << "at " << pos;
            }
        }
    }
}

// Every reported distance is checked against the window, while the full comparison with the
// reference is made only at a sample of positions.
TEST(MatchTree, WindowBoundsTheDistance) {
    // A block of noise, and its first 500 bytes again 26624 and 26625 bytes later.
    std::vector<uint8_t> d = random_bytes(26624, 4, 256);
    d.insert(d.end(), d.begin(), d.begin() + 500);
    d.push_back(0x5A);
    d.insert(d.end(), d.begin() + 1, d.begin() + 500);
    MatchTree tree(d.data(), d.size(), 0);
    size_t checked = 0;
    for (size_t pos = 0; pos < d.size(); ++pos) {
        const std::vector<MatchCandidate> found = find_at(tree, pos);
        for (const MatchCandidate& c : found) EXPECT_LE(c.distance, kMaxDistance);
        if (pos == 26624) {
            ASSERT_FALSE(found.empty());
            // The repeated block is 500 bytes long, but a candidate stops at 256. The distance of
            // 26624 must still be accepted.
            EXPECT_EQ(found.back(), (MatchCandidate{256, 26624}));
        }
        // Position 27125 repeats the bytes from index 1, whose earlier copies lie 500 and 27124
        // back. Every 97th position gives 285 checks and the two named ones make 287, just above
        // the bound below.
        if (pos % 97 == 0 || pos == 26624 || pos == 27125) {
            EXPECT_EQ(found, all_matches_reference(d.data(), d.size(), pos)) << "at " << pos;
            ++checked;
        }
    }
    EXPECT_GT(checked, 280u);
}

// A depth limit may miss matches, so the results are not compared with the reference, only
// verified byte by byte.
TEST(MatchTree, DepthLimitReportsOnlyTrueMatchesAndSkippedPositionsAreFound) {
    const std::vector<uint8_t> d = words(40000, 5);
    for (unsigned depth : {1u, 4u, 16u}) {
        SCOPED_TRACE(depth);
        MatchTree tree(d.data(), d.size(), depth);
        size_t with_matches = 0;
        for (size_t pos = 0; pos < d.size(); ++pos) {
            if (pos % 3 == 1) {  // every third position only inserted
                tree.skip(pos);
                continue;
            }
            const std::vector<MatchCandidate> found = find_at(tree, pos);
            with_matches += !found.empty();
            unsigned previous_length = kMinMatch - 1, previous_distance = 0;
            for (const MatchCandidate& c : found) {
                ASSERT_GT(c.length, previous_length);
                ASSERT_GT(c.distance, previous_distance);
                ASSERT_LE(c.distance, pos);
                ASSERT_LE(pos + c.length, d.size());
                ASSERT_EQ(0, std::memcmp(&d[pos - c.distance], &d[pos], c.length)) << "at " << pos;
                previous_length = c.length;
                previous_distance = c.distance;
            }
        }
        // Two thirds of the positions, 26667 of 40000, are looked up, so a floor of 24000 asks for
        // a match at about nine in ten of them.
        EXPECT_GT(with_matches, d.size() * 6 / 10);  // words repeat all the time
    }

    // A position that was only skipped is still found: "xyzw" once, then again.
    const std::string s = "xyzw.......xyzw";
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    MatchTree tree(p, s.size(), 4);
    // Inserts positions 0 to 10 without a lookup. The second "xyzw" starts at 11, so the expected
    // candidate has length 4 and reaches back 11 to position 0.
    for (size_t pos = 0; pos < 11; ++pos) tree.skip(pos);
    EXPECT_EQ(find_at(tree, 11), (std::vector<MatchCandidate>{{4, 11}}));
}

}  // namespace
}  // namespace qov::pack
