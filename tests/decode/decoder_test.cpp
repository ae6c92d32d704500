#include "decode/decoder.h"

#include <algorithm>
#include <random>

#include "decode/code_tables.h"
#include "decode/decode_fixture.h"

namespace qov {
namespace {

using test::literal;
using test::match;
using test::Token;

constexpr size_t kWindow = kWindowSize;

class DecoderTest : public test::DecodeTest {
protected:
    // Lays a known pattern into the window, as an earlier member would leave it.
    std::vector<uint8_t> fill_window() {
        for (size_t k = 0; k < kWindow; ++k) window[k] = static_cast<uint8_t>(k * 7 + k / 256);
        return std::vector<uint8_t>(window, window + kWindow);
    }
    // Decodes the member and checks its output against the model of the window.
    void decode_and_check(const std::vector<Token>& tokens, const std::vector<uint8_t>& prior,
                          unsigned block_size = 1000) {
        expected = test::expand(tokens, prior);
        attach_member(test::encode_member(tokens, block_size), static_cast<uint32_t>(expected.size()));
        log.crc.reset();
        ASSERT_EQ(decode(), Status::kOk);
        EXPECT_EQ(log.bytes, expected);
        EXPECT_EQ(log.crc.result(), crc32_of(expected.data(), expected.size()));
        EXPECT_EQ(input.remaining, 0u);
    }
    // Tokens that produce `count` bytes after one literal: matches repeating it.
    static void add_run(std::vector<Token>& tokens, size_t count) {
        tokens.push_back(literal('r'));
        for (--count; count > 0;) {
            unsigned length = static_cast<unsigned>(std::min<size_t>(count, 256));
            if (count - length > 0 && count - length < 3) length -= 3;
            tokens.push_back(match(length, 0));
            count -= length;
        }
    }

    std::vector<uint8_t> expected;
};

TEST_F(DecoderTest, LiteralsAndMatchesOverManyBlocksAndWindows) {
    const auto prior = fill_window();
    std::mt19937 rng(11);
    std::vector<Token> tokens = {match(3, 26623), literal(0), literal(255), match(256, 0), match(3, 1)};
    for (int k = 0; k < 3000; ++k) {
        if (rng() % 3 == 0)
            tokens.push_back(literal(static_cast<uint8_t>(rng())));
        else
            tokens.push_back(match(3 + rng() % 254, rng() % 2 ? rng() % 64 : rng() % kWindow));
    }
    decode_and_check(tokens, prior, 97);
    ASSERT_GT(expected.size(), 3 * kWindow);
    // Whole windows while decoding, the rest once at the end.
    std::vector<size_t> sizes(expected.size() / kWindow, kWindow);
    sizes.push_back(expected.size() % kWindow);
    EXPECT_EQ(log.sizes, sizes);
}

TEST_F(DecoderTest, MatchesReachBackIntoWhatTheWindowHeld) {
    const auto prior = fill_window();
    // Position 0 at write place 0 repeats place 26623; the widest position, at place 3,
    // copies what place 3 held a whole window before.
    decode_and_check({match(3, 0), match(4, 26623), match(20, 26000)}, prior);
    EXPECT_EQ(log.bytes[0], prior[kWindow - 1]);
    EXPECT_EQ(log.bytes[3], prior[3]);
}

TEST_F(DecoderTest, MatchAcrossTheWindowEndWritesTheFullWindowMidway) {
    const auto prior = fill_window();
    std::vector<Token> tokens;
    add_run(tokens, kWindow - 2);
    tokens.push_back(match(10, 5));  // 2 bytes at the window's end, 8 at places 0 to 7
    tokens.push_back(match(4, 8));   // source starts at place 26623, goes on at place 0
    decode_and_check(tokens, prior);
    EXPECT_EQ(log.sizes, (std::vector<size_t>{kWindow, 8 + 4}));
    EXPECT_EQ(window[0], expected[kWindow]);
}

TEST_F(DecoderTest, OriginalSizeOfWholeWindowsEndsWithoutAPartialWrite) {
    std::vector<Token> tokens;
    add_run(tokens, 2 * kWindow);
    decode_and_check(tokens, fill_window());
    EXPECT_EQ(log.sizes, (std::vector<size_t>{kWindow, kWindow}));
}

TEST_F(DecoderTest, FinalMatchPastTheOriginalSizeIsWrittenWhole) {
    const std::vector<Token> tokens = {literal('a'), match(10, 0), literal('b')};
    attach_member(test::encode_member(tokens, 3), 5);
    ASSERT_EQ(decode(), Status::kOk);
    EXPECT_EQ(log.bytes, std::vector<uint8_t>(11, 'a'));
    EXPECT_EQ(log.sizes, (std::vector<size_t>{11}));
}

TEST_F(DecoderTest, EmptyMemberDecodesNothingButStartsTheBitInput) {
    // Bytes that would be bad data if they were decoded.
    attach_member(std::vector<uint8_t>(8, 0xFF), 0);
    log.crc.reset();
    ASSERT_EQ(decode(), Status::kOk);
    EXPECT_TRUE(log.sizes.empty());
    EXPECT_EQ(log.crc.result(), 0u);
    EXPECT_EQ(input.remaining, 6u);
}

TEST_F(DecoderTest, SecondMemberStartsAFreshBlockButKeepsTheWindow) {
    const auto prior = fill_window();
    std::mt19937 rng(5);
    std::vector<Token> first;
    for (int k = 0; k < 400; ++k) first.push_back(literal(static_cast<uint8_t>(rng())));
    // The first member's block claims more symbols than the member needs.
    test::BlockCodes codes;
    pack::BitWriter w;
    test::put_block_header(w, 5000, codes);
    for (const Token& t : first)
        test::put_token(w, test::canonical_code(codes.main), test::canonical_code(codes.position), t);
    attach_member(w.finish(), static_cast<uint32_t>(first.size()));
    ASSERT_EQ(decode(), Status::kOk);
    const std::vector<uint8_t> first_out = test::expand(first, prior);
    ASSERT_EQ(log.bytes, first_out);
    log.bytes.clear();

    // Reaches back from place 0 to place 100 of the first member's output.
    decode_and_check({match(20, kWindow - 101), literal('z')}, test::window_after(prior, first_out));
    EXPECT_TRUE(std::equal(first_out.begin() + 100, first_out.begin() + 120, log.bytes.begin()));
}

TEST_F(DecoderTest, GarbledMemberIsUnscrambledAsItIsRead) {
    const auto prior = fill_window();
    const std::vector<Token> tokens = {literal('s'), literal('e'), match(30, 1), match(100, 20000), literal('!')};
    expected = test::expand(tokens, prior);
    std::vector<uint8_t> data = test::encode_member(tokens, 8);
    password = "pw";
    modifier = 0xC3;
    for (size_t k = 0; k < data.size(); ++k) data[k] ^= static_cast<uint8_t>(password[k % 2] + modifier);
    garbled = true;
    attach_member(data, static_cast<uint32_t>(expected.size()));
    ASSERT_EQ(decode(), Status::kOk);
    EXPECT_EQ(log.bytes, expected);
}

TEST_F(DecoderTest, PositionsBeyondTheWindowEndTheRun) {
    for (unsigned position : {26624u, 65535u}) {
        SCOPED_TRACE(position);
        attach_member(test::encode_member({literal('a'), match(3, position)}, 2), 4);
        EXPECT_EQ(decode(), Status::kBadData);
    }
}

TEST_F(DecoderTest, BadDataOfAGarbledMemberIsBadData) {
    password = "pw";
    garbled = true;
    attach_member(std::vector<uint8_t>(8, 0xFF), 1);
    EXPECT_EQ(decode(), Status::kBadData);
    attach_member(std::vector<uint8_t>(8, 0xFF), 1);
    EXPECT_EQ(decode_reference(), Status::kBadData);
}

TEST_F(DecoderTest, MembersOf2GiBAndMoreAreDecodedWhole) {
    // Blocks of 65536 matches of 256 bytes, each a single symbol that takes no bits:
    // 16 MiB per block header. Three literals end the member just past 2 GiB.
    constexpr uint32_t kSize = (uint32_t{1} << 31) + 3;
    constexpr unsigned kBlockBytes = 65536 * 256;
    pack::BitWriter w;
    auto put_block = [&w](unsigned stored_size, unsigned symbol) {
        w.put(stored_size, 16);
        test::put_single_symbol(w, 5, 0);
        test::put_single_symbol(w, 9, symbol);
        test::put_single_symbol(w, 5, 0);
    };
    for (uint32_t done = 0; done + kBlockBytes <= kSize; done += kBlockBytes) put_block(0, 509);
    put_block(3, 'Q');
    window[kWindow - 1] = 'Q';
    attach_member(w.finish(), kSize);
    log.keep_bytes = false;
    log.crc.reset();
    ASSERT_EQ(decode(), Status::kOk);
    EXPECT_EQ(log.total, kSize);
    EXPECT_EQ(log.sizes.size(), kSize / kWindow + 1);
    EXPECT_EQ(std::count(window, window + kWindow, 'Q'), static_cast<long>(kWindow));
}

}  // namespace
}  // namespace qov
