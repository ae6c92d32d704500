// Round trips through the extractor's own decoder: compressed data (and crafted raw
// blocks) go in as a member's data, and the bytes that reach the output sink come out.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "archive/archive_stream.h"
#include "decode/decoder.h"
#include "format/crc32.h"
#include "pack/encode/block_writer.h"
#include "pack/encode/compressor.h"
#include "pack/encode/huffman.h"
#include "pack/encode/match_finder.h"
#include "pack/encode/sample_data.h"
#include "platform/byte_source.h"

namespace qov::pack {
namespace {

using pack::samples::random_bytes;

struct Decoded {
    Status status;
    std::vector<uint8_t> bytes;  // everything that reached the output sink
    uint32_t crc;                // the CRC-32 of those bytes
    uint32_t bytes_not_taken;    // compressed_size left over
};

// The output sink of a test: every byte kept, progress ignored.
class CollectingSink final : public OutputSink {
public:
    std::vector<uint8_t> bytes;
    Crc32 crc;
    Status write(const uint8_t* data, size_t length) override {
        bytes.insert(bytes.end(), data, data + length);
        crc.update(data, length);
        return Status::kOk;
    }
    Status progress(uint32_t, uint32_t) override { return Status::kOk; }
};

// Decodes `packed` as the data of a compressed member of `original_size` bytes.
Decoded decode(const std::vector<uint8_t>& packed, uint32_t original_size, const char* password = nullptr,
               uint8_t modifier = 0) {
    MemorySource source(packed.data(), packed.size());
    ArchiveStream stream(&source);
    MemberInput input{&stream, static_cast<uint32_t>(packed.size()), {}};
    input.garble.start(password != nullptr, password, modifier);
    auto decoder = std::make_unique<MemberDecoder>();
    CollectingSink sink;
    const Status status = decoder->decode(input, original_size, sink);
    return Decoded{status, sink.bytes, sink.crc.result(), input.remaining};
}

void expect_round_trip(const std::vector<uint8_t>& data, const CompressOptions& options) {
    const std::vector<uint8_t> packed = compress(data.data(), data.size(), options);
    const Decoded out = decode(packed, static_cast<uint32_t>(data.size()));
    EXPECT_EQ(out.status, Status::kOk);
    EXPECT_EQ(out.bytes, data);
    EXPECT_EQ(out.crc, crc32_of(data.data(), data.size()));
    EXPECT_EQ(out.bytes_not_taken, 0u);  // the stream ends with its last code
}

std::vector<uint8_t> text_bytes(size_t size) {
    const std::string words[] = {"block ", "window ", "the ", "match ", "code\n", "of ", "Huffman ", "a "};
    std::mt19937 rng(4);
    std::vector<uint8_t> text;
    while (text.size() < size) {
        const std::string& w = words[rng() % 8];
        text.insert(text.end(), w.begin(), w.end());
        if (rng() % 5 == 0) text.push_back(static_cast<uint8_t>('0' + rng() % 10));
    }
    text.resize(size);
    return text;
}

// Machine-code-like data: short records with repeated opcodes, small numbers and
// addresses that drift.
std::vector<uint8_t> binary_like_bytes(size_t size) {
    std::mt19937 rng(6);
    std::vector<uint8_t> data;
    uint32_t address = 0x401000;
    while (data.size() < size) {
        const uint8_t ops[] = {0x8B, 0x89, 0xE8, 0x48, 0x0F, 0xC3, 0x55};
        data.push_back(ops[rng() % 7]);
        data.push_back(static_cast<uint8_t>(rng() % 16));
        address += rng() % 64;
        for (int k = 0; k < 4; ++k) data.push_back(static_cast<uint8_t>(address >> (8 * k)));
        if (rng() % 3 == 0) data.insert(data.end(), 8, 0);
    }
    data.resize(size);
    return data;
}

struct Sample {
    std::string name;
    std::vector<uint8_t> data;
};

std::vector<Sample> samples() {
    std::vector<Sample> s;
    s.push_back({"empty", {}});
    s.push_back({"one byte", {0x5A}});
    s.push_back({"two bytes", {1, 2}});
    s.push_back({"text", text_bytes(120000)});
    s.push_back({"binary-like", binary_like_bytes(100000)});
    s.push_back({"random", random_bytes(70000, 1)});
    s.push_back({"long run", std::vector<uint8_t>(200000, 0xEE)});
    std::vector<uint8_t> mixed = text_bytes(30000);
    const std::vector<uint8_t> noise = random_bytes(30000, 2);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 5000, 'x');
    const std::vector<uint8_t> more = text_bytes(30000);
    mixed.insert(mixed.end(), more.begin(), more.end());
    s.push_back({"mixed", mixed});
    return s;
}

TEST(RoundTrip, SamplesAtEveryLevel) {
    for (const Sample& sample : samples()) {
        for (int level = kMinLevel; level <= kMaxLevel; ++level) {
            SCOPED_TRACE(sample.name + ", level " + std::to_string(level));
            expect_round_trip(sample.data, {level, kMaxBlockSymbols});
        }
    }
}

TEST(RoundTrip, SizesAroundMultiplesOfTheWindow) {
    const std::vector<uint8_t> text = text_bytes(3 * 26624 + 2);
    const std::vector<uint8_t> noise = random_bytes(3 * 26624 + 2, 3);
    for (size_t size : {26623u, 26624u, 26625u, 53247u, 53248u, 53249u, 79872u, 79873u}) {
        SCOPED_TRACE(size);
        expect_round_trip(std::vector<uint8_t>(text.begin(), text.begin() + size), {});
        expect_round_trip(std::vector<uint8_t>(noise.begin(), noise.begin() + size), {2, kMaxBlockSymbols});
        expect_round_trip(std::vector<uint8_t>(size, 'q'), {});
    }
}

TEST(RoundTrip, SeveralBlocksAndFullBlocks) {
    const std::vector<uint8_t> text = text_bytes(50000);
    for (unsigned block_symbols : {1u, 2u, 7u, 1000u, 65535u}) {
        SCOPED_TRACE(block_symbols);
        expect_round_trip(text, {1, block_symbols});
        expect_round_trip(text, {6, block_symbols});
    }
    // More than 65536 literals: the first block is stored with a count of 0.
    const std::vector<uint8_t> noise = random_bytes(140000, 4);
    ASSERT_GT(find_tokens(noise.data(), noise.size(), 6).size(), 2u * kMaxBlockSymbols);
    expect_round_trip(noise, {});
}

TEST(RoundTrip, MoreThanOneSegment) {
    // Past the compressor's 1 MiB segments: matches and blocks carry on across them.
    std::vector<uint8_t> data = text_bytes(700000);
    const std::vector<uint8_t> binary = binary_like_bytes(400000);
    data.insert(data.end(), binary.begin(), binary.end());
    data.insert(data.end(), data.begin() + 1000, data.begin() + 300000);
    for (int level : {1, 4, 7}) {
        SCOPED_TRACE(level);
        expect_round_trip(data, {level, kMaxBlockSymbols});
    }
}

TEST(RoundTrip, GarbledDataNeedsThePassword) {
    const std::vector<uint8_t> text = text_bytes(40000);
    std::vector<uint8_t> packed = compress(text.data(), text.size());
    garble(packed, "Secret7", 0x9C);
    const Decoded out = decode(packed, static_cast<uint32_t>(text.size()), "Secret7", 0x9C);
    EXPECT_EQ(out.bytes, text);
    EXPECT_EQ(out.bytes_not_taken, 0u);
}

// ---- Crafted streams: raw blocks with chosen codes and symbols. ----

// The bytes that a decoder makes of a block's symbols, appended to `out`.
void expand_symbols(const std::vector<BlockSymbol>& symbols, std::vector<uint8_t>& out) {
    for (const BlockSymbol& s : symbols) {
        if (s.symbol < kLiteralCount) {
            out.push_back(static_cast<uint8_t>(s.symbol));
            continue;
        }
        const size_t from = out.size() - s.position - 1;
        for (unsigned k = 0; k < s.symbol - kMatchSymbolBase; ++k) out.push_back(out[from + k]);
    }
}

std::vector<uint8_t> write_blocks(const std::vector<RawBlock>& blocks) {
    BitWriter out;
    for (const RawBlock& block : blocks) write_block(out, block);
    return out.finish();
}

std::vector<uint32_t> fibonacci_counts(unsigned n) {
    std::vector<uint32_t> counts{1, 1};
    while (counts.size() < n) counts.push_back(counts[counts.size() - 1] + counts[counts.size() - 2]);
    return counts;
}

unsigned longest(const std::vector<uint8_t>& lengths) {
    unsigned m = 0;
    for (uint8_t l : lengths) m = std::max<unsigned>(m, l);
    return m;
}

TEST(CraftedStream, CodesOfUpTo16BitsInEveryCode) {
    // Main code: a few heavy symbols push the other 486 down to 15 and 16 bits.
    std::vector<uint32_t> main_counts(kMainSymbols, 1);
    for (unsigned s = 0; s < 24; ++s) main_counts[(s * 97) % kMainSymbols] = 1u << (31 - s);
    const std::vector<uint8_t> main_lengths = limited_code_lengths(main_counts, 16);
    const std::vector<uint8_t> position_lengths = huffman_code_lengths(fibonacci_counts(17));
    const std::vector<uint8_t> pre_lengths = limited_code_lengths(fibonacci_counts(19), 16);
    ASSERT_EQ(longest(main_lengths), 16u);
    ASSERT_EQ(longest(position_lengths), 16u);
    ASSERT_EQ(longest(pre_lengths), 16u);

    // Every main symbol at least once: literals until class 15 is within reach, then each
    // match length with positions going round the classes 0 to 15.
    std::vector<BlockSymbol> symbols;
    for (unsigned i = 0; i < 17000; ++i) symbols.push_back({static_cast<uint16_t>(i % 256), 0});
    for (unsigned s = kLiteralCount; s < kMainSymbols; ++s) {
        const unsigned j = s % 16;
        const unsigned base = j < 2 ? j : 1u << (j - 1);
        const unsigned position = j < 2 ? j : base + (s * 31) % std::min(base, 600u);
        symbols.push_back({static_cast<uint16_t>(s), static_cast<uint16_t>(position)});
    }
    RawBlock block = block_from_lengths(main_lengths, position_lengths, symbols);
    block.pre_code = plan_aux_list(pre_lengths, true, 0);
    std::vector<uint8_t> expected;
    expand_symbols(symbols, expected);

    const Decoded out = decode(write_blocks({block}), static_cast<uint32_t>(expected.size()));
    EXPECT_EQ(out.bytes, expected);
    EXPECT_EQ(out.bytes_not_taken, 0u);
}

TEST(CraftedStream, EverySkipFieldValueAndZeroRunKind) {
    // Symbols far enough apart for zero runs of 1, 3 to 18 and 20 or more; code lengths
    // of 1 + z and up leave pre-code symbols 3 to 3 + z − 1 unused, so the skip is z.
    const uint16_t spread[] = {0, 2, 300, 6, 40, 41, 42, 43, 44, 45, 46, 47, 48, 301, 302, 509};
    struct Case {
        unsigned skip;
        std::vector<uint8_t> lengths;  // for the first symbols of `spread`
    };
    const std::vector<Case> cases{
        {0, {1, 2, 3, 3}},
        {1, {2, 2, 2, 2}},
        {2, {3, 3, 3, 3, 3, 3, 3, 3}},
        {3, std::vector<uint8_t>(16, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skip);
        std::vector<uint8_t> main_lengths(kMainSymbols, 0);
        std::vector<BlockSymbol> literals, matches;
        for (size_t k = 0; k < c.lengths.size(); ++k) {
            main_lengths[spread[k]] = c.lengths[k];
            // Every match at position 5: the position code has one class (3, with 2 extra bits).
            (spread[k] < kLiteralCount ? literals : matches).push_back({spread[k], 5});
        }
        std::vector<BlockSymbol> symbols;
        for (int round = 0; round < 4; ++round) {
            symbols.insert(symbols.end(), literals.begin(), literals.end());
            symbols.insert(symbols.end(), 6, literals.front());
            symbols.insert(symbols.end(), matches.begin(), matches.end());
        }
        const RawBlock block = block_from_lengths(main_lengths, std::vector<uint8_t>(17, 0), symbols);
        EXPECT_EQ(block.pre_code.skip, c.skip);
        EXPECT_EQ(block.position_code.count, 0);
        EXPECT_EQ(block.position_code.single_symbol, 3);
        std::vector<uint8_t> expected;
        expand_symbols(symbols, expected);
        const Decoded out = decode(write_blocks({block}), static_cast<uint32_t>(expected.size()));
        EXPECT_EQ(out.bytes, expected);
    }
}

TEST(CraftedStream, MatchesAcrossBlocksAndTheMemberEnd) {
    // Three blocks: the later ones copy from the first; one block of one symbol.
    const std::vector<Token> first{Token::literal('a'), Token::literal('b'), Token::literal('c'),
                                   Token::match(5, 3)};
    const std::vector<Token> second{Token::match(8, 8)};
    const std::vector<Token> third{Token::literal('!'), Token::match(4, 17)};
    const std::vector<uint8_t> packed =
        write_blocks({plan_block(first), plan_block(second), plan_block(third)});
    const std::string expected = "abcabcab" "abcabcab" "!" "abca";
    Decoded out = decode(packed, static_cast<uint32_t>(expected.size()));
    EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), expected);
    EXPECT_EQ(out.bytes_not_taken, 0u);

    // A final match that runs past the member's size is still copied whole.
    const std::vector<Token> past{Token::literal('z'), Token::match(10, 1)};
    out = decode(write_blocks({plan_block(past)}), 5);
    EXPECT_EQ(out.bytes, std::vector<uint8_t>(11, 'z'));

    // The member ends before its block does: the symbols left are not read.
    RawBlock longer = plan_block(std::vector<Token>{Token::literal('x'), Token::literal('y')});
    longer.stored_count = 50000;
    out = decode(write_blocks({longer}), 2);
    EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), "xy");
}

// ---- Ill-formed streams: the decoder must end the run with "Bad file data". ----

// A block header with these lengths (all zero: the single-symbol form) and no symbols.
RawBlock header_with(std::vector<uint8_t> main_lengths, std::vector<uint8_t> position_lengths = {}) {
    main_lengths.resize(kMainSymbols, 0);
    position_lengths.resize(kPositionSymbols, 0);
    RawBlock block = block_from_lengths(main_lengths, position_lengths, {{'a', 0}});
    block.symbols.clear();
    return block;
}

std::vector<uint8_t> lengths_at(std::initializer_list<std::pair<unsigned, uint8_t>> entries) {
    std::vector<uint8_t> lengths(kMainSymbols, 0);
    for (auto [symbol, length] : entries) lengths[symbol] = length;
    return lengths;
}

AuxLengthList aux_list(uint8_t count, uint8_t single, std::vector<uint8_t> lengths) {
    AuxLengthList list;
    list.count = count;
    list.single_symbol = single;
    list.lengths = std::move(lengths);
    return list;
}

struct BadCase {
    std::string what;
    RawBlock block;
};

std::vector<BadCase> bad_cases() {
    std::vector<BadCase> cases;
    auto add = [&](std::string what, RawBlock block) { cases.push_back({std::move(what), std::move(block)}); };

    add("incomplete main code", header_with(lengths_at({{'a', 2}, {'b', 2}})));
    add("main code of one length-1 symbol", header_with(lengths_at({{'a', 1}})));
    add("over-full main code", header_with(lengths_at({{'a', 1}, {'b', 1}, {'c', 1}})));
    add("over-full main code whose sum wraps", header_with(lengths_at({{'a', 1}, {'b', 1}, {'c', 1}, {'d', 1}})));
    add("incomplete position code", header_with(lengths_at({{'a', 1}, {256, 1}}), {0, 1}));
    add("over-full position code", header_with(lengths_at({{'a', 1}, {256, 1}}), {1, 1, 1}));

    RawBlock block = header_with({});
    block.pre_code = aux_list(3, 0, {2, 2, 2});
    add("incomplete pre-code", block);
    block.pre_code = aux_list(25, 0, {});
    add("pre-code count above 19", block);
    block.pre_code = aux_list(1, 0, {17});
    add("pre-code length 17 (unary)", block);

    block = header_with({});
    block.position_code = aux_list(20, 0, {});
    add("position count above 17", block);
    block.position_code = aux_list(2, 0, {1, 17});
    add("position length 17 (unary)", block);

    block = header_with({});
    block.pre_code = aux_list(0, 25, {});
    block.main_code = {5, 0, {{25, 0}}};
    add("pre-code single symbol 25", block);

    block = header_with({});
    block.pre_code = aux_list(4, 0, {0, 0, 1, 1});
    block.main_code = {511, 0, {{2, 489}, {3, 0}, {3, 0}}};
    add("main count 511", block);
    block.pre_code = aux_list(0, 2, {});
    block.main_code = {510, 0, {{2, 511}}};
    add("zero run past 510", block);

    for (uint16_t v : {510, 511}) {
        block = header_with({});
        block.main_code = {0, v, {}};
        add("main single symbol " + std::to_string(v), block);
    }
    block = header_with({});
    block.main_code = {0, 300, {}};  // every symbol a match
    block.position_code = aux_list(0, 20, {});
    add("position single symbol 20", block);

    for (uint16_t position : {26624, 65535}) {
        block = block_from_lengths(lengths_at({{'a', 1}, {256, 1}}), std::vector<uint8_t>(17, 0),
                                   {{'a', 0}, {'a', 0}, {256, position}});
        add("position " + std::to_string(position), block);
    }
    return cases;
}

TEST(CraftedStream, BadTablesAreBadData) {
    // The header the bad cases start from is sound: a main code of 'a' alone, whose
    // symbols take no bits (here in a block of 65536 of them).
    RawBlock sound = header_with({});
    sound.stored_count = 0;
    EXPECT_EQ(decode(write_blocks({sound}), 1000).bytes, std::vector<uint8_t>(1000, 'a'));
    for (const BadCase& c : bad_cases()) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> packed = write_blocks({c.block});
        EXPECT_EQ(decode(packed, 1000).status, Status::kBadData);
    }
}

}  // namespace
}  // namespace qov::pack
