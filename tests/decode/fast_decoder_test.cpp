// The fast decoder loop, in both its compiles, against the plain one: on the same member
// data, with the same window before it, both must write the same bytes in the same
// pieces, make the same progress calls (bytes produced, data bytes not yet taken), give
// the same status and leave the same window, remaining count, stream position and
// password position behind; so too where the stream reads the data in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "decode/bit_input.h"
#include "decode/decode_fixture.h"
#include "decode/decoder.h"
#include "decode/fast_tables.h"
#include "decode/stream_builder.h"
#include "pack/encode/compressor.h"

namespace qov::test {
namespace {

struct Outcome {
    Status status;
    std::vector<size_t> sizes;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<uint32_t, uint32_t>> progress;
    std::vector<uint8_t> window;
    uint32_t compressed_left;
    uint64_t stream_position;
    ptrdiff_t password_at;
};

struct Member {
    std::vector<uint8_t> data;  // in the stream, followed by a few bytes of what comes next
    uint32_t compressed_size;
    uint32_t original_size;
    bool garbled = false;
    uint8_t modifier = 0;
};

class FastDecoderTest : public DecodeTest {
protected:
    Outcome decode_with(Status (FastDecoderTest::*run)(), const Member& m, const std::vector<uint8_t>& window_before) {
        std::memcpy(window, window_before.data(), kWindowSize);
        attach_member(m.data, m.original_size, m.compressed_size);
        garbled = m.garbled;
        modifier = m.modifier;
        log = RecordingSink{};
        log.write_status = write_status_;
        log.progress_status = progress_status_;
        const Status status = (this->*run)();
        return Outcome{status, log.sizes, log.bytes, log.progress_calls, std::vector<uint8_t>(window, window + kWindowSize),
                       input.remaining, stream().tell(), input.garble.cursor() - password};
    }

    void expect_same(const Member& m, const std::string& what, Status write_status = Status::kOk,
                     Status progress_status = Status::kOk) {
        write_status_ = write_status;
        progress_status_ = progress_status;
        std::vector<uint8_t> before(kWindowSize);
        for (size_t k = 0; k < before.size(); ++k) before[k] = static_cast<uint8_t>(k * 7 + 3);
        in_place = false;
        const Outcome plain = decode_with(&FastDecoderTest::decode_reference, m, before);
        // Both compiles of the fast loop, the one for BMI1 and BMI2 where this machine
        // has them (see FastLoopCompiles), on the data read by copies and in place.
        for (const bool by_fields : {true, false}) {
            decoder->use_field_extraction(by_fields);
            if (decoder->uses_field_extraction() != by_fields) continue;
            for (const bool read_in_place : {false, true}) {
                in_place = read_in_place;
                const std::string loop = what + (by_fields ? " (fields by instruction" : " (by shifts") +
                                         (read_in_place ? ", in place)" : ")");
                const Outcome fast = decode_with(&FastDecoderTest::decode, m, before);
                EXPECT_EQ(fast.status, plain.status) << loop;
                EXPECT_EQ(fast.sizes, plain.sizes) << loop;
                EXPECT_TRUE(fast.bytes == plain.bytes) << loop;
                EXPECT_EQ(fast.progress, plain.progress) << loop;
                // After bad data the run ends: what is left behind no longer counts.
                if (fast.status != Status::kOk) continue;
                EXPECT_TRUE(fast.window == plain.window) << loop;
                EXPECT_EQ(fast.compressed_left, plain.compressed_left) << loop;
                EXPECT_EQ(fast.stream_position, plain.stream_position) << loop;
                EXPECT_EQ(fast.password_at, plain.password_at) << loop;
            }
        }
        in_place = false;
        decoder->use_field_extraction(true);
    }

    Status write_status_ = Status::kOk;
    Status progress_status_ = Status::kOk;
};

std::vector<std::vector<uint8_t>> samples() {
    std::mt19937 rng(7);
    std::vector<uint8_t> text;
    const std::string words[] = {"window ", "member ", "decoder ", "the ", "a ", "of ", "\n", "block "};
    while (text.size() < 90000) {
        const std::string& w = words[rng() % 8];
        text.insert(text.end(), w.begin(), w.end());
    }
    std::vector<uint8_t> noise(30000);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> runs;
    while (runs.size() < 70000) runs.insert(runs.end(), rng() % 600 + 1, static_cast<uint8_t>(rng() % 3));
    return {text, noise, runs, {}, {42}};
}

Member compressed(const std::vector<uint8_t>& plain, int level, unsigned block_symbols) {
    Member m;
    m.data = pack::compress(plain.data(), plain.size(), {level, block_symbols});
    m.compressed_size = static_cast<uint32_t>(m.data.size());
    m.original_size = static_cast<uint32_t>(plain.size());
    m.data.insert(m.data.end(), {0x60, 0xEA, 1, 2, 3, 4, 5, 6, 7, 8, 9});  // the next header
    return m;
}

// The compile for BMI1 and BMI2 runs only where CPUID reports both; the other can be
// chosen anywhere. Without them here, the tests above hold only that other compile to
// the plain loop.
TEST(FastLoopCompiles, TheChoiceFollowsTheProcessorAndCanBeTurnedOff) {
    MemberDecoder decoder;
    EXPECT_EQ(decoder.uses_field_extraction(), field_extraction_available());
    decoder.use_field_extraction(false);
    EXPECT_FALSE(decoder.uses_field_extraction());
    decoder.use_field_extraction(true);
    EXPECT_EQ(decoder.uses_field_extraction(), field_extraction_available());
    if (!field_extraction_available()) GTEST_SKIP() << "no BMI1 and BMI2 here: that compile is not tested";
}

TEST_F(FastDecoderTest, SameResultOnWellFormedMembersAndManyBlocks) {
    for (const auto& plain : samples())
        for (int level : {1, 6, 9})
            for (unsigned block : {1u, 7u, 1000u, 65536u})
                expect_same(compressed(plain, level, block),
                            "size " + std::to_string(plain.size()) + " level " + std::to_string(level) +
                                " block " + std::to_string(block));
}

TEST_F(FastDecoderTest, SameResultOnGarbledMembers) {
    password = "a\xF0z";
    for (const auto& plain : samples()) {
        Member m = compressed(plain, 6, 300);
        std::vector<uint8_t> data(m.data.begin(), m.data.begin() + m.compressed_size);
        pack::garble(data, "a\xF0z", 77);
        std::copy(data.begin(), data.end(), m.data.begin());
        m.garbled = true;
        m.modifier = 77;
        expect_same(m, "garbled " + std::to_string(plain.size()));
    }
}

TEST_F(FastDecoderTest, SameResultWhenDecodingStopsEarlyOrTheDataRunsOut) {
    const std::vector<uint8_t> text = samples()[0];
    Member m = compressed(text, 6, 65536);
    Member early = m;
    early.original_size = 40000;  // stops with data left over
    expect_same(early, "stops early");
    Member past_end = m;
    past_end.compressed_size += 100;  // counts past the stream's end: those bytes read as 255
    expect_same(past_end, "past the end");
    Member nothing_there;  // data claimed, none in the file, nothing to decode
    nothing_there.compressed_size = 7;
    nothing_there.original_size = 0;
    expect_same(nothing_there, "no data at all");
    nothing_there.original_size = 3;
    expect_same(nothing_there, "no data at all, some wanted");
}

// The data cut at every byte of its first blocks: within a main list's items (read
// with the reservoir's bits held apart, handed back at each refill), at a refill there
// and past the data's end, where the bits read as zeros and not as the next header's.
TEST_F(FastDecoderTest, SameResultWhereTheDataEndsInsideABlockHeader) {
    const Member m = compressed(samples()[0], 6, 100);
    for (uint32_t cut = 1; cut < 700 && cut < m.compressed_size; ++cut) {
        Member c = m;
        c.compressed_size = cut;
        expect_same(c, "cut at " + std::to_string(cut));
    }
}

// Tokens of every kind until about `size` bytes: literals, matches near and far, short
// and long, the closest ones overlapping themselves.
std::vector<Token> mixed_tokens(size_t size, std::mt19937& rng) {
    std::vector<Token> tokens;
    size_t produced = 0;
    while (produced < size) {
        const unsigned kind = rng() % 6;
        if (kind < 2) {
            tokens.push_back(literal(static_cast<uint8_t>(rng())));
            ++produced;
            continue;
        }
        const unsigned length = kind == 2 ? 256 - rng() % 8 : 3 + rng() % (kind == 3 ? 30 : 254);
        const unsigned position = kind == 4 ? rng() % 17 : kind == 5 ? kWindowSize - 1 - rng() % 300 : rng() % kWindowSize;
        tokens.push_back(match(length, position));
        produced += length;
    }
    return tokens;
}

Member from_tokens(const std::vector<Token>& tokens, uint32_t original_size, unsigned block_size,
                   const BlockCodes& codes = {}) {
    Member m;
    m.data = encode_member(tokens, block_size, codes);
    m.compressed_size = static_cast<uint32_t>(m.data.size());
    m.original_size = original_size;
    m.data.insert(m.data.end(), {0x60, 0xEA, 1, 2, 3});
    return m;
}

TEST_F(FastDecoderTest, SameResultAtEveryWindowBoundaryAndAcrossTheEndOfTheRun) {
    // The fast loop hands a window's stretch over as it completes and moves its run of
    // four windows to the front when full; the ring is put back at the end: members
    // ending short of, at and just past these places.
    std::mt19937 rng(5);
    const std::vector<Token> tokens = mixed_tokens(12 * kWindowSize, rng);
    for (size_t windows : {0u, 1u, 2u, 4u, 5u, 6u, 9u, 10u, 11u})
        for (int delta : {-1, 0, 1, 300}) {
            const long size = static_cast<long>(windows * kWindowSize) + delta;
            if (size <= 0) continue;
            expect_same(from_tokens(tokens, static_cast<uint32_t>(size), 65536),
                        "size " + std::to_string(size));
        }
}

// A round goes on to its last symbol unchecked, so it may start only where the three
// literals before that symbol cannot reach the end of the member or of the window's
// stretch: members and stretches ending at every place of a round, reached by a literal
// or by a match after 0 to 4 literals, in small members and at the first window's end.
TEST_F(FastDecoderTest, SameResultWhereARoundsLastSymbolReachesTheEnd) {
    std::mt19937 rng(21);
    std::vector<Token> tokens;
    size_t produced = 0;
    while (produced < kWindowSize + 600) {
        const unsigned literals = rng() % 5;
        for (unsigned k = 0; k < literals; ++k) tokens.push_back(literal(static_cast<uint8_t>(rng())));
        const unsigned length = rng() % 2 ? 3 + rng() % 6 : 200 + rng() % 57;
        tokens.push_back(match(length, rng() % 2000));
        produced += literals + length;
    }
    for (uint32_t size = 1; size < 700; ++size)
        expect_same(from_tokens(tokens, size, 65536), "size " + std::to_string(size));
    for (uint32_t size = kWindowSize - 300; size < kWindowSize + 300; ++size)
        expect_same(from_tokens(tokens, size, 65536), "size " + std::to_string(size));
}

// The rounds stop where their bytes reach the block's symbols left, less three: with
// long matches long before the block's end, so that the bound is moved on again and
// again before the block's last symbols. Blocks of 4 to 40 symbols of long matches after
// 0 to 3 literals end at every place of a round after each number of moves.
TEST_F(FastDecoderTest, SameResultWhereTheBlocksBoundIsMovedOnManyTimes) {
    std::mt19937 rng(33);
    std::vector<Token> tokens;
    size_t produced = 0;
    while (produced < 2 * kWindowSize) {
        const unsigned literals = rng() % 4;
        for (unsigned k = 0; k < literals; ++k) tokens.push_back(literal(static_cast<uint8_t>(rng())));
        const unsigned length = 100 + rng() % 157;  // up to the longest match, 256
        tokens.push_back(match(length, rng() % 3000));
        produced += literals + length;
    }
    for (unsigned block = 4; block <= 40; ++block)
        expect_same(from_tokens(tokens, static_cast<uint32_t>(produced), block), "block " + std::to_string(block));
}

TEST_F(FastDecoderTest, SameResultWithCodesLongerThanTheTablesAndTinyBlocks) {
    std::mt19937 rng(9);
    for (int round = 0; round < 6; ++round) {
        BlockCodes codes;
        codes.main = random_complete_lengths(kMainSymbols, kMainSymbols, 16, rng);
        // Position classes of 1, 2, ... 16 and 16 bits, in a random order: most are
        // longer than the table's 8 bits.
        std::vector<unsigned> classes(kPositionSymbols);
        for (unsigned c = 0; c < kPositionSymbols; ++c) classes[c] = c;
        std::shuffle(classes.begin(), classes.end(), rng);
        codes.position.assign(kPositionSymbols, 0);
        for (unsigned k = 0; k < kPositionSymbols; ++k)
            codes.position[classes[k]] = static_cast<uint8_t>(k + 1 < kPositionSymbols ? k + 1 : k);
        const std::vector<Token> tokens = mixed_tokens(3 * kWindowSize, rng);
        for (unsigned block : {2u, 3u, 5u, 4000u})
            expect_same(from_tokens(tokens, 3 * kWindowSize + 7, block, codes),
                        "round " + std::to_string(round) + " block " + std::to_string(block));
    }
}

// The most bits a round takes after a refill: a match of a 16-bit main code and a
// 16-bit position code with 14 extra bits, 46 of the 64 bits a refill leaves, after
// which as few as 10 whole bytes' bits are counted, or four literals of 12 bits; the
// next entry, looked up before the copy or the next round, still needs 12. The
// literals after such matches come in runs of 1 to 5 and have 12-bit codes whose last
// bits are not 0 (a lookup on bits that are not there yet would take another
// literal), and the matches come after 0, 1 and 2 literals, so that every place in a
// round and every bit alignment is met.
TEST_F(FastDecoderTest, SameResultAfterTheLongestMatchCodes) {
    BlockCodes codes;
    // Literals 0-15 of 7 bits, 16-237 of 8, 238-253 of 12, 254 and 255 and every match
    // of 16 bits: a complete code.
    codes.main.assign(kMainSymbols, 16);
    for (unsigned s = 0; s < 254; ++s) codes.main[s] = s < 16 ? 7 : s < 238 ? 8 : 12;
    // Class c of c + 1 bits, the last two of 16: class 15 (positions 16384 on) has 16.
    codes.position.assign(kPositionSymbols, 0);
    for (unsigned c = 0; c < kPositionSymbols; ++c) codes.position[c] = static_cast<uint8_t>(c < 16 ? c + 1 : 16);
    std::mt19937 rng(12);
    std::vector<Token> tokens;
    size_t produced = 0;
    while (produced < 3 * kWindowSize) {
        const unsigned before = rng() % 3;
        for (unsigned k = 0; k < before; ++k) tokens.push_back(literal(static_cast<uint8_t>(16 + rng() % 200)));
        const unsigned length = 3 + rng() % 20;
        tokens.push_back(match(length, 16384 + rng() % (kWindowSize - 16384)));
        const unsigned after = 1 + rng() % 5;
        for (unsigned k = 0; k < after; ++k) tokens.push_back(literal(static_cast<uint8_t>(239 + 2 * (rng() % 7))));
        produced += before + length + after;
    }
    for (unsigned block : {7u, 65536u})
        expect_same(from_tokens(tokens, static_cast<uint32_t>(produced), block, codes),
                    "block " + std::to_string(block));
}

// A position list of one symbol takes no bits for the class, so that classes 0 and 1
// take none at all, which the fast tables hold apart; so does a list of no lengths
// after it, which keeps that code. Matches of every length up to 40 after literals.
TEST_F(FastDecoderTest, SameResultWithPositionCodesOfOneSymbol) {
    const CanonicalCode pre = canonical_code(flat_lengths(kPreCodeSymbols));
    const Lengths main_lengths = flat_lengths(kMainSymbols);
    const CanonicalCode main_code = canonical_code(main_lengths);
    constexpr unsigned kBlockTokens = 3000;
    std::mt19937 rng(5);
    for (const unsigned position_class : {0u, 1u, 2u, 6u}) {
        pack::BitWriter w;
        uint32_t produced = 0;
        for (const bool kept : {false, true}) {
            w.put(kBlockTokens, kBlockSizeBits);
            put_aux_lengths(w, pre.lengths, kSkipAt);
            put_main_lengths(w, main_lengths, pre);
            if (kept) {
                w.put(1, kAuxCount);
                put_aux_length(w, 0);
            } else {
                put_single_symbol(w, kAuxCount, position_class);
            }
            for (unsigned k = 0; k < kBlockTokens; ++k) {
                if (rng() % 2) {
                    put_symbol(w, main_code, rng() % kLiteralCount);
                    ++produced;
                    continue;
                }
                const unsigned length = kMinMatch + rng() % 38;
                put_symbol(w, main_code, kMatchSymbolBase + length);
                const unsigned extra = extra_bits_of(position_class);
                if (extra != 0) w.put(rng() % (1u << extra), extra);
                produced += length;
            }
        }
        Member m;
        m.data = w.finish();
        m.compressed_size = static_cast<uint32_t>(m.data.size());
        m.original_size = produced;
        m.data.insert(m.data.end(), {0x60, 0xEA, 1, 2, 3});
        expect_same(m, "class " + std::to_string(position_class));
    }
}

TEST_F(FastDecoderTest, SameCallsUpToAFailingSink) {
    std::mt19937 rng(4);
    const Member m = from_tokens(mixed_tokens(3 * kWindowSize, rng), 3 * kWindowSize, 65536);
    expect_same(m, "write fails", Status::kWriteFailed);
    expect_same(m, "progress fails", Status::kOk, Status::kInterrupted);
}

}  // namespace
}  // namespace qov::test
