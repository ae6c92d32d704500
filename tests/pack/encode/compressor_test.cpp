/*
 * Garbling is checked against key bytes worked out by hand, and the compressor mostly against
 * itself: the one-call output of `compress` is the reference for output taken in pieces and for
 * segments compressed separately and joined. Joining is also tested on its own, with one
 * continuous `BitWriter` as the reference. The sample data comes from a fixed seed, so the calls
 * within a test see identical bytes.
 */
#include "pack/encode/compressor.h"

#include "pack/encode/bit_writer.h"
#include "pack/encode/block_writer.h"

#include <gtest/gtest.h>

#include <random>

namespace qov::pack {
namespace {

TEST(Garble, KeyStreamIsThePasswordCyclingPlusTheModifier) {
    std::vector<uint8_t> data{0, 0, 0, 0, 0, 0x10};
    garble(data, "ab", 1);  // key bytes 'b' (0x62) and 'c' (0x63)
    EXPECT_EQ(data, (std::vector<uint8_t>{0x62, 0x63, 0x62, 0x63, 0x62, 0x73}));
    garble(data, "ab", 1);
    EXPECT_EQ(data, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0x10}));

    // The sum wraps modulo 256; a key byte of 0 leaves the data byte as it is.
    std::vector<uint8_t> wrap{0x55, 0x55};
    // 0xff + 1 wraps to 0, so the first 0x55 stays; 0x01 + 1 is 2, and 0x55 ^ 2 is 0x57.
    garble(wrap, "\xff\x01", 1);
    EXPECT_EQ(wrap, (std::vector<uint8_t>{0x55, 0x57}));
}

// The cursor is the index of the next password byte, carried between calls by reference. Five
// bytes under a three-byte password leave it at 5 % 3 = 2; the single byte after them uses the
// last key byte, so the final piece starts at the first again.
TEST(Garble, PiecewiseGarblingContinuesTheKeyStream) {
    std::vector<uint8_t> whole(23, 0x41);
    garble(whole, "key", 7);
    std::vector<uint8_t> pieces(23, 0x41);
    size_t cursor = 0;
    garble(std::span(pieces).subspan(0, 5), "key", 7, cursor);
    EXPECT_EQ(cursor, 2u);
    garble(std::span(pieces).subspan(5, 1), "key", 7, cursor);
    garble(std::span(pieces).subspan(6), "key", 7, cursor);
    EXPECT_EQ(pieces, whole);
}

TEST(Garble, PasswordMustBeANonEmptyText) {
    std::vector<uint8_t> data{1, 2, 3};
    EXPECT_THROW(garble(data, "", 0), std::invalid_argument);
    // The explicit length keeps the zero byte inside the string; built from the bare literal it
    // would end after "a" and be a valid password.
    EXPECT_THROW(garble(data, std::string("a\0b", 3), 0), std::invalid_argument);
}

// Text and noise, long enough for three segments.
std::vector<uint8_t> three_segments() {
    std::mt19937 rng(5);
    std::vector<uint8_t> d;
    while (d.size() < 2'300'000) {
        // One round in eight adds 300 bytes of noise and the others a line of 24 to 27 bytes, so
        // noise makes up more than half of the data.
        if (rng() % 8 == 0) {
            for (int k = 0; k < 300; ++k) d.push_back(static_cast<uint8_t>(rng()));
        } else {
            const std::string w = "segment " + std::to_string(rng() % 5000) + " of the stream\n";
            d.insert(d.end(), w.begin(), w.end());
        }
    }
    return d;
}

TEST(Compressor, OutputComesInPiecesWithProgressAndCanBeStopped) {
    const std::vector<uint8_t> d = three_segments();
    const CompressOptions options{1, kMaxBlockSymbols};
    std::vector<uint8_t> joined;
    size_t pieces = 0;
    std::vector<size_t> done;
    EXPECT_TRUE(compress_to(d.data(), d.size(), options,
                            [&](std::span<const uint8_t> piece) {
                                joined.insert(joined.end(), piece.begin(), piece.end());
                                ++pieces;
                                return true;
                            },
                            [&](size_t n) { done.push_back(n); }));
    EXPECT_EQ(joined, compress(d.data(), d.size(), options));
    EXPECT_EQ(pieces, 4u) << "one piece per segment, and the last bits";
    ASSERT_EQ(done.size(), 3u);
    // Progress counts input bytes consumed so far, not output bytes, which is why the last report
    // equals the input size.
    EXPECT_GE(done[0], size_t{1} << 20);
    EXPECT_LT(done[0], done[1]);
    EXPECT_EQ(done[2], d.size());

    // A sink that refuses the second piece stops the work there.
    size_t calls = 0;
    // The first call returns true (1 < 2) and the second false, so a third call would show that
    // work went on after the refusal.
    EXPECT_FALSE(compress_to(d.data(), d.size(), options, [&](std::span<const uint8_t>) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2u);
}

TEST(Compressor, SegmentsCompressedAloneInAnyOrderJoinIntoTheSameStream) {
    const std::vector<uint8_t> d = three_segments();
    for (int level : {1, 6, 7}) {
        SCOPED_TRACE(level);
        const CompressOptions options{level, kMaxBlockSymbols};
        std::vector<SegmentBits> bits(3);
        for (size_t k : {2, 0, 1}) {
            // The first segment has no bytes before it, so its history is 0; later ones get at
            // most `kSegmentHistory`.
            const size_t begin = k * kSegmentBytes, history = std::min(begin, kSegmentHistory);
            const size_t end = std::min(d.size(), begin + kSegmentBytes);
            // Each from a copy of its own bytes and history alone.
            const std::vector<uint8_t> piece(d.begin() + (begin - history), d.begin() + end);
            // The size passed includes the history: the segment proper is bytes [history, size) of
            // the copy.
            bits[k] = compress_segment(piece.data(), history, piece.size(), options);
        }
        SegmentJoiner joiner;
        std::vector<uint8_t> joined;
        // Compression may run in any order, but joining must follow the segment order, since each
        // segment's bits start where the previous one's ended.
        for (const SegmentBits& b : bits) {
            const std::vector<uint8_t> whole = joiner.append(b);
            joined.insert(joined.end(), whole.begin(), whole.end());
        }
        const std::vector<uint8_t> last = joiner.finish();
        joined.insert(joined.end(), last.begin(), last.end());
        EXPECT_EQ(joined, compress(d.data(), d.size(), options));
    }
}

TEST(Compressor, JoinedSegmentBitsAreTheBitsWrittenInOneStream) {
    // Segments of every length modulo 8, short ones and ones of several words, joined,
    // against one BitWriter.
    BitWriter reference;
    SegmentJoiner joiner;
    std::vector<uint8_t> joined;
    uint32_t x = 1;
    for (unsigned n = 0; n < 60; ++n) {
        // Lengths 0 to 39 meet every remainder modulo 8 five times. From n = 40 they run from 137
        // to 1296 in steps of 61, an odd step that also goes through all the remainders.
        const unsigned bits = n < 40 ? n : 137 + 61 * (n - 40);
        BitWriter part;
        for (unsigned k = 0; k < bits; ++k) {
            x = x * 1103515245 + 12345;
            reference.put_bit(x >> 30);
            part.put_bit(x >> 30);
        }
        SegmentBits segment;
        segment.last_bits = bits % 8;
        segment.bytes = part.finish();
        // `finish` fills up the last byte, with the real bits at its high end. For 11 bits it
        // gives two bytes: `last_bits` is 3, the second byte shifted right by 5 becomes `last`,
        // and one whole byte stays. With no bits over, `back()` must not be touched, as the vector
        // may be empty.
        if (segment.last_bits != 0) {
            segment.last = static_cast<uint8_t>(segment.bytes.back() >> (8 - segment.last_bits));
            segment.bytes.pop_back();
        }
        const std::vector<uint8_t> whole = joiner.append(segment);
        joined.insert(joined.end(), whole.begin(), whole.end());
    }
    const std::vector<uint8_t> last = joiner.finish();
    joined.insert(joined.end(), last.begin(), last.end());
    EXPECT_EQ(joined, reference.finish());
}

TEST(Compressor, HigherLevelsMakeSmallerOutput) {
    const std::vector<uint8_t> d = [] {
        std::vector<uint8_t> all = three_segments();
        return std::vector<uint8_t>(all.begin(), all.begin() + 200000);
    }();
    // Starting from the raw size makes level 1 prove that it compresses at all. The comparison is
    // strict, so two listed levels with equal sizes fail too.
    size_t previous = d.size();
    for (int level : {1, 4, 6, 7, 8, 9, 10, 12}) {
        const size_t size = compress(d.data(), d.size(), {level, kMaxBlockSymbols}).size();
        EXPECT_LT(size, previous) << "level " << level;
        previous = size;
    }
}

TEST(Compressor, EmptyDataHasNoCompressedBytes) {
    EXPECT_TRUE(compress(nullptr, 0).empty());
    EXPECT_TRUE(compress(nullptr, 0, {9, kMaxBlockSymbols}).empty());
    // A bad level is refused even when there is nothing to compress.
    EXPECT_THROW(compress(nullptr, 0, {0, kMaxBlockSymbols}), std::invalid_argument);
    EXPECT_THROW(encode_tokens({}, 0), std::invalid_argument);
    EXPECT_THROW(encode_tokens({}, 65537), std::invalid_argument);
}

}  // namespace
}  // namespace qov::pack
