/*
 * Writes compressed blocks bit by bit and checks how the decoder reads their code lengths, builds
 * its tables and decodes symbols and positions. A test fills a BitWriter and hands it to start(),
 * which puts a marker behind the data and attaches the bytes to the bit input; the first
 * decode_main_symbol call then reads the block header. Finding the marker in the bit buffer
 * afterwards proves that the decoder took exactly the bits written. Damaged headers must give
 * kBadSymbol instead.
 */
#include "decode/code_tables.h"

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "decode/bit_input.h"
#include "decode/decode_fixture.h"

namespace qov {
namespace {

using pack::BitWriter;
using test::BlockCodes;
using test::canonical_code;
using test::flat_lengths;
using test::Lengths;

// As wide as the bit buffer, so one bit taken too many or too few already changes what the buffer
// shows.
constexpr uint16_t kMarker = 0xBEEF;

// Appends a bit string such as "00011 001"; blanks are for reading only.
void put_bits(BitWriter& w, const std::string& bits) {
    // Characters other than a blank or '1' count as a 0 bit.
    for (char c : bits)
        if (c != ' ') w.put_bit(c == '1');
}

class CodeTablesTest : public test::DecodeTest {
protected:
    // Starts the bit input on the written bits, with a marker behind them.
    void start(BitWriter& w) {
        // The marker has to go in before finish() turns the bits into the member's bytes.
        w.put(kMarker, 16);
        attach_member(w.finish(), 0);
        start_bits();
        // No symbols left makes the next decode_main_symbol read a header. Without this, a block
        // left half decoded by an earlier start() in the same test would go on.
        tables().block_remaining = 0;
    }
};

TEST_F(CodeTablesTest, RandomCodesDecodeWhatWasWritten) {
    bool saw_long_main_code = false, saw_long_aux_code = false;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        BlockCodes codes;
        codes.pre = test::random_complete_lengths(kPreCodeSymbols, kPreCodeSymbols, 16, rng);
        // Every fourth seed uses just 2 to 9 main symbols, the others anything from 2 to all 510.
        unsigned main_used = seed % 4 == 0 ? 2 + rng() % 8 : 2 + rng() % (kMainSymbols - 1);
        codes.main = test::random_complete_lengths(kMainSymbols, main_used, 16, rng);
        codes.position = test::random_complete_lengths(kPositionSymbols, 2 + rng() % 16, 16, rng);
        // Remembers whether some code was longer than the direct lookup table covers. Such codes
        // need the tree walk, and the checks after the loop make sure the seeds reached it.
        saw_long_main_code |= *std::max_element(codes.main.begin(), codes.main.end()) > kMainTableBits;
        saw_long_aux_code |= *std::max_element(codes.position.begin(), codes.position.end()) > kAuxTableBits;

        std::vector<unsigned> main_symbols, classes;
        for (unsigned s = 0; s < kMainSymbols; ++s)
            if (codes.main[s]) main_symbols.push_back(s);
        for (unsigned c = 0; c < kPositionSymbols; ++c)
            if (codes.position[c]) classes.push_back(c);
        std::vector<test::Token> tokens(300);
        for (test::Token& t : tokens) {
            t.symbol = main_symbols[rng() % main_symbols.size()];
            unsigned c = classes[rng() % classes.size()];
            // Classes 0 and 1 are the positions themselves. A higher class c covers 2^(c-1)
            // positions from 2^(c-1) on, picked by c - 1 extra bits: class 5 stands for 16 to 31.
            t.position = c < 2 ? c : (1u << (c - 1)) + rng() % (1u << (c - 1));
        }

        BitWriter w;
        test::put_block_header(w, static_cast<uint16_t>(tokens.size()), codes);
        const auto main_code = canonical_code(codes.main);
        const auto position_code = canonical_code(codes.position);
        for (const test::Token& t : tokens) test::put_token(w, main_code, position_code, t);
        start(w);
        for (const test::Token& t : tokens) {
            ASSERT_EQ(decode_main_symbol(bits, tables()), t.symbol);
            // Symbols below 256 are literals and have no position behind them; asking for one
            // would eat the bits of the next token.
            if (t.symbol >= 256) {
                ASSERT_EQ(decode_position(bits, tables()), t.position);
            }
        }
        // The main lengths stay in place after the header.
        EXPECT_TRUE(std::equal(codes.main.begin(), codes.main.end(), tables().main_lengths));
        EXPECT_EQ(tables().block_remaining, 0);
        EXPECT_EQ(bits.bit_buffer, kMarker);
    }
    EXPECT_TRUE(saw_long_main_code);
    EXPECT_TRUE(saw_long_aux_code);
}

// One length list as raw bits, with the leading lengths it must give. The symbols not listed must
// come out as 0.
struct ListCase {
    const char* what;
    unsigned symbol_count;
    unsigned skip_index;
    const char* bits;
    Lengths expected;
};

TEST_F(CodeTablesTest, AuxListFormsTakeExactlyTheirBits) {
    // A list is a 5-bit count and 3 bits for each length. Where a skip field applies, 2 bits
    // behind the third length give a number of zero lengths, which are part of the count: 3
    // lengths, 2 skipped and 1 more make 6. From 7 on, a length is 111 followed by a 1 for each
    // step above 7 and a closing 0, so 9 is 111110.
    const ListCase cases[] = {
        {"count 2 has no skip field", 19, 3, "00010 001 001", {1, 1}},
        {"count 3 reads the skip field", 19, 3, "00011 001 010 010 11", {1, 2, 2}},
        {"skip of two", 19, 3, "00110 010 010 010 10 010", {2, 2, 2, 0, 0, 2}},
        {"lengths 7 to 9 in the escape form", 19, 3,
         "01010 001 010 011 00 100 101 110 1110 11110 111110 111110", {1, 2, 3, 4, 5, 6, 7, 8, 9, 9}},
        {"position list has no skip field", 17, kNoSkip, "00011 001 010 010", {1, 2, 2}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        BitWriter w;
        put_bits(w, c.bits);
        start(w);
        // The 5 is the width of the count field. The call reads the list alone, without a block
        // header around it.
        read_aux_lengths(bits, tables(), c.symbol_count, 5, c.skip_index);
        Lengths expected = c.expected;
        expected.resize(c.symbol_count, 0);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), tables().aux_lengths));
        EXPECT_EQ(bits.bit_buffer, kMarker);
    }
}

// A code with a single symbol fills its whole table with that symbol and sets the lengths to 0, so
// each lookup succeeds and takes no bits. The first block does this for the pre-code and the
// positions, the second for the main code and the positions.
TEST_F(CodeTablesTest, SingleSymbolFormsTakeNoBits) {
    BitWriter w;
    w.put(3, 16);                                // block of three symbols
    // Pre-code symbols from 3 on mean a length of symbol - 2, here 10 - 2 = 8.
    test::put_single_symbol(w, 5, 10);           // every pre-code item: length 8
    w.put(256, 9);                               // so 256 literals of 8 bits each
    test::put_single_symbol(w, 5, 5);            // every position: class 5
    w.put(0x41, 8);
    w.put(0x42, 8);
    w.put(9, 4);                                 // class 5's extra bits
    start(w);
    EXPECT_EQ(decode_main_symbol(bits, tables()), 0x41);
    // The position code has already replaced the pre-code in the shared table, because the whole
    // header is read at the first symbol.
    EXPECT_EQ(std::count(tables().aux_table, tables().aux_table + kAuxTableSize, 5), kAuxTableSize);
    EXPECT_EQ(std::count(tables().aux_lengths, tables().aux_lengths + kPositionSymbols, 0), kPositionSymbols);
    EXPECT_EQ(decode_main_symbol(bits, tables()), 0x42);
    EXPECT_EQ(decode_position(bits, tables()), 16 + 9);
    EXPECT_EQ(bits.bit_buffer, kMarker);
    BitWriter v;
    v.put(3, 16);
    test::put_aux_lengths(v, flat_lengths(kPreCodeSymbols), 3);
    test::put_single_symbol(v, 9, 300);
    test::put_single_symbol(v, 5, 0);
    // The first block announced three symbols and only two were decoded; start() drops the
    // remaining one.
    start(v);
    EXPECT_EQ(decode_main_symbol(bits, tables()), 300);
    EXPECT_EQ(std::count(tables().main_table, tables().main_table + kMainTableSize, 300), kMainTableSize);
    EXPECT_EQ(std::count(tables().main_lengths, tables().main_lengths + kMainSymbols, 0), kMainSymbols);
    EXPECT_EQ(decode_main_symbol(bits, tables()), 300);
    EXPECT_EQ(decode_position(bits, tables()), 0);
    EXPECT_EQ(bits.bit_buffer, kMarker);
}

TEST_F(CodeTablesTest, StoredBlockSizeZeroMeans65536Symbols) {
    BitWriter w;
    for (unsigned symbol : {65u, 66u}) {
        // The size field has 16 bits, so 65536 is stored as 0. The symbols themselves take no
        // bits, which puts the second block's header right behind the first one's.
        w.put(symbol == 65 ? 0 : 1, 16);
        test::put_single_symbol(w, 5, 0);
        test::put_single_symbol(w, 9, symbol);
        test::put_single_symbol(w, 5, 0);
    }
    start(w);
    EXPECT_EQ(decode_main_symbol(bits, tables()), 65);
    EXPECT_EQ(tables().block_remaining, 65535);
    // Starts at 1 because the first symbol of the block is already decoded.
    for (unsigned k = 1; k < 65536; ++k) ASSERT_EQ(decode_main_symbol(bits, tables()), 65);
    EXPECT_EQ(decode_main_symbol(bits, tables()), 66);
    EXPECT_EQ(bits.bit_buffer, kMarker);
}

// The pre-code's table, kept for the position code by an all-zero list, may hold
// pre-code symbols 17 and 18, which the position code takes for tree nodes.
void put_block_keeping_the_pre_code_table(BitWriter& w, unsigned pre_code_symbol) {
    const Lengths pre = flat_lengths(kPreCodeSymbols);
    test::put_aux_lengths(w, pre, 3);
    test::put_main_lengths(w, flat_lengths(kMainSymbols), canonical_code(pre));
    put_bits(w, "00011 000 000 000");  // three position lengths, all 0
    // Symbol 256 is the lowest that asks for a position, which brings the kept table into use.
    test::put_symbol(w, canonical_code(flat_lengths(kMainSymbols)), 256);
    test::put_symbol(w, canonical_code(pre), pre_code_symbol);
}

TEST_F(CodeTablesTest, KeptTableThatStillDecodesIsNotAnError) {
    // Class 6 has no length in the position code: its lookup takes no bits, so the 5
    // extra bits start with the pre-code's 4-bit code of symbol 6.
    BitWriter w;
    w.put(1, 16);
    put_block_keeping_the_pre_code_table(w, 6);
    // The fifth extra bit, behind the four of symbol 6's code.
    w.put_bit(1);
    start(w);
    EXPECT_EQ(decode_main_symbol(bits, tables()), 256);
    // The extra bits are the 4-bit code followed by the 1, added to 32, the first position of
    // class 6.
    const uint32_t code6 = canonical_code(flat_lengths(kPreCodeSymbols)).codes[6];
    EXPECT_EQ(decode_position(bits, tables()), 32 + (code6 << 1 | 1));
    EXPECT_EQ(bits.bit_buffer, kMarker);
}

// A damaged block: write adds what follows the block size, and before may plant tree entries just
// ahead of decoding.
struct BadCase {
    const char* what;
    std::function<void(BitWriter&)> write;
    std::function<void(CodeTables&)> before = [](CodeTables&) {};
};

void put_aux(BitWriter& w, const Lengths& lengths, unsigned skip = 3) { test::put_aux_lengths(w, lengths, skip); }
void put_flat_pre_and_main(BitWriter& w) {
    const Lengths pre = flat_lengths(kPreCodeSymbols);
    put_aux(w, pre);
    test::put_main_lengths(w, flat_lengths(kMainSymbols), canonical_code(pre));
}

// Where possible, each case is valid apart from one fault, so that a missing check would let it
// decode. The lengths 1, 1, 2, 2, 2, 2 fill the code space twice: 2 * 65536 is 0 in 16 bits, and a
// sum kept that narrow would look complete.
TEST_F(CodeTablesTest, BadBlockHeadersEndTheRun) {
    const test::CanonicalCode pre = canonical_code(flat_lengths(kPreCodeSymbols));
    const BadCase cases[] = {
        // Each count covers a complete code and then one length more.
        {"pre-code count above its 19 symbols",
         [](BitWriter& w) {
             Lengths pre = flat_lengths(kPreCodeSymbols);
             // Count 20, one more than the 19 symbols.
             put_bits(w, "10100");
             for (unsigned k = 0; k < 3; ++k) test::put_aux_length(w, pre[k]);
             put_bits(w, "00");
             for (unsigned k = 3; k < kPreCodeSymbols; ++k) test::put_aux_length(w, pre[k]);
             // The surplus length is 0 and leaves the code complete, so only the count is wrong.
             put_bits(w, "000");
         }},
        {"position count above its 17 symbols",
         [](BitWriter& w) {
             put_flat_pre_and_main(w);
             // Count 18 for 17 symbols, with no skip field in this list.
             put_bits(w, "10010");
             for (uint8_t length : flat_lengths(kPositionSymbols)) test::put_aux_length(w, length);
             put_bits(w, "000");
         }},
        {"main count above its 510 symbols",
         [&pre](BitWriter& w) {
             put_aux(w, pre.lengths);
             w.put(511, 9);
             for (uint8_t length : flat_lengths(kMainSymbols)) test::put_symbol(w, pre, length + 2u);
             test::put_symbol(w, pre, 8 + 2);
         }},
        {"zero run past the end of the main list",
         [&pre](BitWriter& w) {
             put_aux(w, pre.lengths);
             w.put(510, 9);
             // Two lengths of 1 already make a complete code. The run is then 511 + 20 = 531 long,
             // with only 508 entries left.
             test::put_symbol(w, pre, 3);
             test::put_symbol(w, pre, 3);
             test::put_symbol(w, pre, 2);
             w.put(511, 9);  // 531 zero lengths from symbol 2 on
         }},
        {"pre-code length above 16",
         [](BitWriter& w) {
             // 111 and ten more 1 bits give 7 + 10 = 17. The two lengths of 1 are complete by
             // themselves, so nothing but the 17 is wrong.
             put_bits(w, "00011 001 001 111 1111111111 0 00");  // lengths 1, 1, 17
             test::put_single_symbol(w, 9, 65);
             test::put_single_symbol(w, 5, 0);
         }},
        // A single symbol outside its code would be taken for a tree node; the nodes
        // here would make that decode.
        {"single pre-code symbol outside the code",
         [](BitWriter& w) {
             // The main and position codes below use the single form and never look up the
             // pre-code, so only a range check can notice symbol 19.
             test::put_single_symbol(w, 5, 19);
             test::put_single_symbol(w, 9, 65);
             test::put_single_symbol(w, 5, 0);
         }},
        {"single main symbol outside the code",
         [](BitWriter& w) {
             test::put_single_symbol(w, 5, 0);
             // Valid main symbols end at 509. The planted entries lead from node 510 to literal
             // 65, which would pass for a good result.
             test::put_single_symbol(w, 9, 510);
             test::put_single_symbol(w, 5, 0);
         },
         [](CodeTables& t) { t.child0[510] = t.child1[510] = 65; }},
        {"single position symbol outside the code",
         [](BitWriter& w) {
             put_flat_pre_and_main(w);
             test::put_single_symbol(w, 5, 17);
             test::put_symbol(w, canonical_code(flat_lengths(kMainSymbols)), 256);
         },
         [](CodeTables& t) { t.child0[17] = t.child1[17] = 0; }},
        {"one symbol of length 1: code space half empty", [](BitWriter& w) { put_aux(w, {1}); }},
        {"four symbols of length 1: entries past the table's end", [](BitWriter& w) { put_aux(w, {1, 1, 1, 1}); }},
        {"over-full set whose weighted sum wraps to 0", [](BitWriter& w) { put_aux(w, {1, 1, 2, 2, 2, 2}); }},
        {"over-full set with codes longer than the table",
         [](BitWriter& w) { put_aux(w, {1, 2, 2, 3, 3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 9}); }},
        {"main code over-full", [&pre](BitWriter& w) {
             put_aux(w, pre.lengths);
             Lengths main = flat_lengths(kMainSymbols);
             // Length 1 takes half the code space on top of a code that was already full.
             main[509] = 1;
             test::put_main_lengths(w, main, pre);
         }},
        {"tree walk without a symbol within 16 bits",
         [](BitWriter& w) { put_block_keeping_the_pre_code_table(w, 17); },
         [](CodeTables& t) {
             // Tree entries left by earlier builds: a chain of nodes that reaches a
             // symbol only one step too late.
             for (uint16_t node = 17; node < 25; ++node) t.child0[node] = t.child1[node] = node + 1;
             // From node 17 it takes eight steps to reach node 25 and a ninth to reach symbol 5.
             t.child0[25] = t.child1[25] = 5;
         }},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        BitWriter w;
        // A block of one symbol, enough to have the header read.
        w.put(1, 16);
        c.write(w);
        start(w);
        // Planted after start() and right before decoding, so the decoder meets these entries.
        c.before(tables());
        // Bad data shows at the main symbol or, behind it, at the position.
        const bool bad = decode_main_symbol(bits, tables()) == kBadSymbol || decode_position(bits, tables()) == kBadSymbol;
        EXPECT_TRUE(bad);
    }
}

}  // namespace
}  // namespace qov
