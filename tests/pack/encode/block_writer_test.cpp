/*
 * Checks the path from tokens to a block's bits. plan_block turns tokens into a RawBlock, that is
 * a symbol count, three code length lists and the symbols, and write_block sends those in order;
 * write_token_block goes straight from tokens to bits and must match that pair exactly. The list
 * forms are checked against bit strings worked out by hand and by reading planned lists back into
 * lengths. The remaining tests cover single-symbol codes, the limits of a block and symbols that a
 * code can't send.
 */
#include "pack/encode/block_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "pack/encode/huffman.h"

namespace qov::pack {
namespace {

// The bits written so far, as '0' and '1'.
std::string bits_of(BitWriter out) {
    // The count is read before finish pads the last byte, so that the padding doesn't show up as
    // written bits.
    const uint64_t count = out.bit_count();
    const std::vector<uint8_t> bytes = out.finish();
    std::string bits;
    // Bits are numbered from the top of each byte: bit 9 is in byte 1, shifted down by 6.
    for (uint64_t i = 0; i < count; ++i) bits += ((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
    return bits;
}

std::string block_bits(const RawBlock& block) {
    BitWriter out;
    write_block(out, block);
    return bits_of(out);
}

// Header tails for the single-symbol forms of main code (symbol 65) and position code.
const std::string kSingleMainA = "000000000" "001000001";
const std::string kSinglePositionZero = "00000" "00000";

// Builds a block that has a header but no symbols, so its bits end with the position code and a
// test sees nothing but the list it varies. The stored count of 1 is sent as given.
RawBlock header_with_pre_code(AuxLengthList pre_code) {
    RawBlock block;
    block.stored_count = 1;
    block.pre_code = std::move(pre_code);
    block.main_code.single_symbol = 65;
    return block;
}

TEST(BlockWriter, SmallBlockHasTheHandCheckedBitLayout) {
    // "aaaa": literal 'a', then a match of 3 at distance 1 (position 0).
    const std::vector<Token> tokens{Token::literal('a'), Token::match(3, 1)};
    // The codes follow from the lengths. Pre-code lengths 0, 0, 1, 1 give item 2 the code 0 and
    // item 3 the code 1; in the main code 'a' gets 0 and symbol 256 gets 1. Item 2 carries nine
    // more bits holding the run less 20, so the 97 zeros before 'a' are sent as 77.
    const std::string expected =
        "0000000000000010"          // two symbols
        "00100"                     // pre-code: lengths of symbols 0 to 3
        "000" "000" "001" "00" "001"  // 0, 0, 1, skip none, 1
        "100000001"                 // main code: 257 lengths
        "0" "001001101"             // item 2: 20 + 77 zeros (symbols 0 to 96)
        "1"                         // item 3: length 1 for 'a' (97)
        "0" "010001010"             // item 2: 20 + 138 zeros (98 to 255)
        "1"                         // item 3: length 1 for symbol 256
        "00000" "00000"             // position code: only class 0
        "0"                         // 'a'
        "1";                        // match of 3; class 0 takes no bits, no extra bits
    EXPECT_EQ(block_bits(plan_block(tokens)), expected);
}

AuxLengthList aux_list(uint8_t count, uint8_t single, std::vector<uint8_t> lengths, uint8_t skip) {
    AuxLengthList list;
    list.count = count;
    list.single_symbol = single;
    list.lengths = std::move(lengths);
    list.skip = skip;
    return list;
}

TEST(BlockWriter, PreCodeListForms) {
    struct Case {
        const char* what;
        AuxLengthList list;
        std::string bits;
    };
    // A length below 7 takes three bits. From 7 on it is 111, then one more 1 for each step above
    // 7, then a 0: 9 is 111 11 0. The two-bit skip field follows the third length, so a list of
    // two has none, and lengths missing from a list are sent as 0.
    const std::vector<Case> cases{
        {"single symbol", aux_list(0, 5, {}, 0), "00000" "00101"},
        {"two lengths, no skip field", aux_list(2, 0, {1, 1}, 0), "00010" "001" "001"},
        {"three lengths still send the skip field", aux_list(3, 0, {1, 2, 2}, 0),
         "00011" "001" "010" "010" "00"},
        {"skip of two leaves out symbols 3 and 4", aux_list(6, 0, {2, 2, 2, 0, 0, 2}, 2),
         "00110" "010" "010" "010" "10" "010"},
        {"unary lengths 7, 9 and 16", aux_list(4, 0, {7, 9, 1, 16}, 0),
         "00100" "1110" "111110" "001" "00" "111" "111111111" "0"},
        {"length above 16 is sent as asked", aux_list(1, 0, {20}, 0),
         "00001" "111" "1111111111111" "0"},
        {"count larger than the list", aux_list(20, 0, {}, 0),
         "10100" "000" "000" "000" "00" + std::string(17 * 3, '0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(block_bits(header_with_pre_code(c.list)),
                  "0000000000000001" + c.bits + kSingleMainA + kSinglePositionZero);
    }
}

TEST(BlockWriter, PositionCodeListHasNoSkipField) {
    RawBlock block;
    block.stored_count = 1;
    block.main_code.single_symbol = 65;
    // Symbol 3 has length 0, which a pre-code list could leave out by its skip field. Here all six
    // lengths are sent, and the list differs from a pre-code list in that alone.
    block.position_code = plan_aux_list(std::vector<uint8_t>{0, 0, 0, 0, 1, 1}, false, 0);
    EXPECT_EQ(block.position_code.skip, 0);
    EXPECT_EQ(block_bits(block), "0000000000000001" "00000" "00000" + kSingleMainA +
                                     "00110" "000" "000" "000" "000" "001" "001");
}

TEST(BlockWriter, PlannedAuxListsUseTheSkipAndTheShortestCount) {
    // The last length that isn't 0 belongs to symbol 7, so the count is 8 and the two zeros behind
    // it are not sent. Four zeros start at symbol 3, but two bits can skip no more than three; the
    // fourth is sent as a length.
    const std::vector<uint8_t> lengths{1, 2, 3, 0, 0, 0, 0, 3, 0, 0};
    const AuxLengthList pre = plan_aux_list(lengths, true, 0);
    EXPECT_EQ(pre.count, 8);
    EXPECT_EQ(pre.skip, 3);
    const std::vector<uint8_t> read = pre_code_lengths(pre);
    EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.begin() + 10), lengths);

    // When every length is 0 the list falls back to the single-symbol form with the symbol passed
    // in, here 9.
    const AuxLengthList none = plan_aux_list(std::vector<uint8_t>(17, 0), false, 9);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.single_symbol, 9);
}

TEST(BlockWriter, ZeroRunsBecomeTheFewestItems) {
    struct Case {
        unsigned zeros;
        std::vector<LengthItem> items;  // before the closing length item
    };
    // Item 0 is one zero, item 1 is 3 to 18 zeros and item 2 is 20 or more. A run of 19 fits
    // neither of the larger ones and takes two items, 18 + 1.
    const Case cases[] = {
        {1, {{0, 0}}},
        {2, {{0, 0}, {0, 0}}},
        {3, {{1, 0}}},
        {18, {{1, 15}}},
        {19, {{1, 15}, {0, 0}}},
        {20, {{2, 0}}},
        {509, {{2, 489}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zeros);
        std::vector<uint8_t> lengths(510, 0);
        // A length must close the run, because zeros at the end of the list are left out by its
        // count. Length 16 is sent as item 18.
        lengths[c.zeros] = 16;
        std::vector<LengthItem> expected = c.items;
        expected.push_back({18, 0});
        EXPECT_EQ(plan_length_items(lengths), expected);
        MainLengthList list{static_cast<uint16_t>(c.zeros + 1), 0, expected};
        EXPECT_EQ(main_code_lengths(list), lengths);
    }
}

TEST(BlockWriter, LengthItemsCoverEveryLengthAndRunsLongerThanOneItem) {
    // Lengths 1 to 16 are items 3 to 18; a run of 531 zeros is the longest single item.
    std::vector<uint8_t> lengths(510, 0);
    // Each of the 16 lengths gets its own entry at the front, with no zeros between them.
    for (unsigned l = 1; l <= 16; ++l) lengths[l - 1] = static_cast<uint8_t>(l);
    lengths[509] = 4;
    const std::vector<LengthItem> items = plan_length_items(lengths);
    ASSERT_EQ(items.size(), 18u);
    for (unsigned l = 1; l <= 16; ++l) EXPECT_EQ(items[l - 1], (LengthItem{uint8_t(l + 2), 0}));
    // Entries 16 to 508 are 493 zeros, which one item 2 sends as 473. Together with the 16 lengths
    // before it and the closing length 4 that makes 18 items.
    EXPECT_EQ(items[16], (LengthItem{2, 493 - 20}));
    EXPECT_EQ(main_code_lengths({510, 0, items}), lengths);

    // Items reaching past the 510 lengths are dropped when read back.
    const MainLengthList too_long{510, 0, {{2, 511}}};
    // The item stands for 511 + 20 = 531 zeros, 21 more than the list has entries.
    EXPECT_EQ(main_code_lengths(too_long), std::vector<uint8_t>(510, 0));
}

TEST(BlockWriter, PlannedBlockSendsCompleteCodesMatchingTheSymbols) {
    std::vector<Token> tokens;
    for (unsigned i = 0; i < 3000; ++i)
        tokens.push_back(i % 3 == 0 ? Token::match(3 + i % 254, 1 + (i * 37) % 26624)
                                    : Token::literal(static_cast<uint8_t>(i * i)));
    const RawBlock block = plan_block(tokens);
    EXPECT_EQ(block.stored_count, 3000);
    // A code of length n takes up 65536 / 2^n of the sum, so exactly 65536 means that the code is
    // complete: lengths 1, 2 and 2 give 32768 + 16384 + 16384.
    EXPECT_EQ(kraft_sum(pre_code_lengths(block.pre_code)), 65536u);
    EXPECT_EQ(kraft_sum(main_code_lengths(block.main_code)), 65536u);
    EXPECT_EQ(kraft_sum(position_code_lengths(block.position_code)), 65536u);
    ASSERT_EQ(block.symbols.size(), tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(block.symbols[i].symbol, main_symbol(tokens[i]));
        if (!tokens[i].is_literal()) {
            // A match token keeps its distance, which starts at 1, while the block sends a
            // position, which starts at 0.
            EXPECT_EQ(block.symbols[i].position, tokens[i].value - 1);
        }
    }
}

TEST(BlockWriter, OneSymbolCodesUseTheSingleSymbolForm) {
    // 65536 equal matches: stored count 0, and every code in its single-symbol form, so
    // the symbols take no bits beyond the position's extra bits.
    const std::vector<Token> tokens(65536, Token::match(256, 7));  // position 6: class 3
    const RawBlock block = plan_block(tokens);
    // 65536 doesn't fit in the 16-bit count field and is sent as 0.
    EXPECT_EQ(block.stored_count, 0);
    EXPECT_EQ(block.main_code.count, 0);
    // Length 256 is the last main symbol: length 3 is symbol 256, so 256 becomes 509.
    EXPECT_EQ(block.main_code.single_symbol, 509);
    EXPECT_EQ(block.position_code.count, 0);
    EXPECT_EQ(block.position_code.single_symbol, 3);
    BitWriter out;
    write_block(out, block);
    // The count takes 16 bits and the three single-symbol lists 5 + 5, 9 + 9 and 5 + 5. After that
    // each match costs just the two extra bits that tell position 6 from the others in class 3.
    EXPECT_EQ(out.bit_count(), 16u + 10 + 18 + 10 + 65536u * 2);

    // A single item of the main list gives a single-symbol pre-code.
    std::vector<Token> literals;
    for (unsigned b = 0; b < 256; ++b) literals.push_back(Token::literal(static_cast<uint8_t>(b)));
    const RawBlock flat = plan_block(literals);
    EXPECT_EQ(flat.pre_code.count, 0);
    // All 256 literals are equally frequent and get length 8, so the main list consists of item 10
    // alone.
    EXPECT_EQ(flat.pre_code.single_symbol, 8 + 2);
    EXPECT_EQ(flat.position_code.count, 0);
}

TEST(BlockWriter, TokenSymbolsAreTheMainSymbolAndTheClassOrNone) {
    // The shortest, a middle and the longest length are each tried with every distance, so a slip
    // at a class border can't hide.
    for (unsigned length : {kMinMatch, 100u, kMaxMatch})
        for (unsigned d = 1; d <= kMaxDistance; ++d) {
            const Token t = Token::match(length, d);
            const TokenSymbols symbols = token_symbols(t);
            ASSERT_EQ(symbols.main, main_symbol(t)) << length << " " << d;
            ASSERT_EQ(symbols.class_or_none, position_class(match_position(t))) << length << " " << d;
        }
    for (unsigned b = 0; b < 256; ++b) {
        const TokenSymbols symbols = token_symbols(Token::literal(static_cast<uint8_t>(b)));
        ASSERT_EQ(symbols.main, b);
        ASSERT_EQ(symbols.class_or_none, kNoClassSlot);
    }
    // Literals are counted in this slot, so it must not be the slot of a real class.
    static_assert(kNoClassSlot >= kPositionSymbols);
}

TEST(BlockWriter, TokenBlockWriterSendsThePlannedBlockBitForBit) {
    // The fast path beside the reference, on blocks that reach every single-symbol form,
    // codes long enough for the length limit, the largest extra bits, and a full block;
    // each after a few odd bits, so that fields straddle the writer's words.
    std::vector<Token> skewed;  // Fibonacci-like counts force codes past 16 bits
    uint32_t a = 1, b = 1;
    // The swap and the addition step a through 1, 1, 2, 3, 5, 8 and so on. The cap of 3000 keeps
    // the total at 24764 tokens; uncapped it would be 121392, too many for one block.
    for (unsigned s = 0; s < 24; ++s, std::swap(a, b), b += a)
        for (uint32_t k = 0; k < std::min<uint32_t>(a, 3000); ++k) skewed.push_back(Token::literal(static_cast<uint8_t>(s)));
    std::vector<Token> mixed;
    for (unsigned i = 0; i < 5000; ++i)
        mixed.push_back(i % 3 == 0 ? Token::match(3 + (i * 7) % 254, 1 + (i * 7919) % 26624)
                                   : Token::literal(static_cast<uint8_t>(i * i)));
    const std::vector<std::pair<const char*, std::vector<Token>>> cases = {
        {"one literal", {Token::literal('q')}},
        {"one match", {Token::match(3, 1)}},
        {"one literal kind, farthest matches", {Token::literal(1), Token::match(256, 26624), Token::literal(1)}},
        {"skewed literals", skewed},
        {"mixed", mixed},
        {"full block of equal matches", std::vector<Token>(65536, Token::match(256, 7))},
    };
    for (const auto& [name, tokens] : cases) {
        for (unsigned lead : {0u, 5u}) {
            SCOPED_TRACE(testing::Message() << name << ", " << lead << " bits before");
            BitWriter fast, reference;
            // A lead of 0 writes nothing, as the count decides and not the value.
            fast.put(0b10110, lead);
            reference.put(0b10110, lead);
            write_token_block(fast, tokens);
            write_block(reference, plan_block(tokens));
            EXPECT_EQ(fast.bit_count(), reference.bit_count());
            EXPECT_EQ(fast.finish(), reference.finish());
        }
    }
    BitWriter out;
    EXPECT_THROW(write_token_block(out, {}), std::invalid_argument);
}

TEST(BlockWriter, SymbolsTheirCodeCannotSendAreRefused) {
    RawBlock block = plan_block(std::vector<Token>{Token::literal('x'), Token::literal('y')});
    // 'z' never occurred when the codes were planned, so it has no code length and there are no
    // bits to send for it.
    block.symbols.push_back({'z', 0});
    BitWriter out;
    EXPECT_THROW(write_block(out, block), std::invalid_argument);

    RawBlock single = plan_block(std::vector<Token>{Token::literal('x')});
    // A single-symbol code sends no bits for its symbol, so a reader would take this 'y' for
    // another 'x'. It has to be refused even though nothing would be written for it.
    single.symbols.push_back({'y', 0});
    EXPECT_THROW(write_block(out, single), std::invalid_argument);

    // A stored count of 0 already means 65536 symbols, so an empty block can't be expressed, nor
    // can one of 65537.
    EXPECT_THROW(plan_block(std::vector<Token>{}), std::invalid_argument);
    EXPECT_THROW(plan_block(std::vector<Token>(65537, Token::literal(0))), std::invalid_argument);
}

}  // namespace
}  // namespace qov::pack
