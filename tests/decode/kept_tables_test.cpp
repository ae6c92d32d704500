// What an all-zero main-code list keeps: the main table of the list before it, read
// with no bits at all, in the next block and in the next member. The fast loop builds
// the plain main table only for codes longer than its own table and otherwise keeps
// its own table for it; the plain loop builds the plain table from the fast one when
// it runs on the same decoder. A run of members in which lists with codes (short ones,
// long ones, the one-symbol form) alternate with all-zero lists is decoded with the
// loops taken in several orders and must come out as the members were written, the
// same in every order.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_stream.h"
#include "decode/decode_fixture.h"
#include "decode/decoder.h"
#include "decode/stream_builder.h"
#include "platform/byte_source.h"

namespace qov::test {
namespace {

using pack::BitWriter;

// The main code a block decodes with: its own, or the one an all-zero list keeps (all
// symbols of no bits). A fresh decoder's table gives symbol 0 for every bit pattern.
struct MainCode {
    bool single = true;
    unsigned symbol = 0;
    CanonicalCode code;

    // The symbol the code gives for the next 16 bits.
    unsigned decode(uint16_t next16) const {
        if (single) return symbol;
        for (unsigned s = 0; s < code.lengths.size(); ++s) {
            const unsigned l = code.lengths[s];
            if (l != 0 && code.codes[s] == static_cast<uint32_t>(next16 >> (16 - l))) return s;
        }
        ADD_FAILURE() << "not a complete code";
        return 0;
    }
};

// Block kinds: codes of at most 12 bits (the plain table's width), codes of up to 16
// bits, the one-symbol form (a literal), and an all-zero main list.
enum class Kind { kShort, kLong, kSingle, kKeep };

struct Member {
    std::vector<uint8_t> data;
    uint32_t original_size;
    std::vector<uint8_t> expected;       // the bytes it decodes to
    std::vector<uint8_t> window_after;  // the ring after it
};

// Writes members of the given block kinds; a member's last block has codes of its own.
// An all-zero list's symbols take no bits, so its block decodes the first 16 bits of
// the next header with the kept code, n times over: the next block's size is chosen so
// that they give a literal.
class MemberWriter {
public:
    explicit MemberWriter(unsigned seed) : rng_(seed), window_(kWindowSize, 0) {}

    Member write(const std::vector<Kind>& kinds) {
        BitWriter w;
        std::vector<Token> tokens;
        unsigned keep_symbols = 0;  // symbols of an all-zero block waiting for its successor
        for (Kind kind : kinds) {
            const BlockCodes aux = aux_codes();
            unsigned size = 1 + rng_() % (kind == Kind::kKeep ? 300 : 400);
            if (keep_symbols != 0) {
                // The kept code reads this size as the all-zero block's symbols.
                while (current_.decode(static_cast<uint16_t>(size)) >= kLiteralCount) size = 1 + rng_() % 16383;
                tokens.insert(tokens.end(), keep_symbols, literal(static_cast<uint8_t>(current_.decode(size))));
                keep_symbols = 0;
            }
            if (kind == Kind::kKeep) {
                keep_symbols = size;
                put_header_start(w, static_cast<uint16_t>(size), aux);
                put_zero_list(w, 1 + rng_() % kMainSymbols, canonical_code(aux.pre));
                put_aux_lengths(w, aux.position, kNoSkipField);
                continue;
            }
            if (kind == Kind::kSingle) {
                const auto byte = static_cast<uint8_t>(rng_());
                put_header_start(w, static_cast<uint16_t>(size), aux);
                put_single_symbol(w, kMainCount, byte);
                put_aux_lengths(w, aux.position, kNoSkipField);
                current_ = MainCode{true, byte, {}};
                tokens.insert(tokens.end(), size, literal(byte));
                continue;
            }
            BlockCodes codes = aux;
            // Short codes of at most 9 to 12 bits, so that the fast table is narrower than
            // the plain one at times.
            const unsigned longest = kind == Kind::kShort ? 9 + rng_() % 4 : 16;
            codes.main = random_complete_lengths(kMainSymbols, kMainSymbols, longest, rng_);
            give_a_literal_the_first_code(codes.main);
            put_block_header(w, static_cast<uint16_t>(size), codes);
            current_ = MainCode{false, 0, canonical_code(codes.main)};
            const CanonicalCode position = canonical_code(codes.position);
            for (unsigned k = 0; k < size; ++k) {
                const Token t = random_token();
                put_token(w, current_.code, position, t);
                tokens.push_back(t);
            }
        }
        EXPECT_EQ(keep_symbols, 0u) << "a member must not end with an all-zero list";
        Member m;
        m.data = w.finish();
        m.expected = expand(tokens, window_);
        m.original_size = static_cast<uint32_t>(m.expected.size());
        window_ = window_after(window_, m.expected);
        m.window_after = window_;
        return m;
    }

private:
    // The pre-code and position code of a block: flat or random.
    BlockCodes aux_codes() {
        BlockCodes codes;
        if (rng_() % 2) codes.pre = random_complete_lengths(kPreCodeSymbols, kPreCodeSymbols, 7, rng_);
        if (rng_() % 2) codes.position = random_complete_lengths(kPositionSymbols, kPositionSymbols, 16, rng_);
        return codes;
    }

    // The first code (all 0 bits) goes to a literal: it gives the bits of a small block
    // size, which an all-zero block before must read as a literal.
    void give_a_literal_the_first_code(Lengths& lengths) {
        const auto shortest = std::min_element(lengths.begin(), lengths.end());
        if (shortest - lengths.begin() >= static_cast<long>(kLiteralCount))
            std::swap(*shortest, lengths[rng_() % kLiteralCount]);
    }

    static void put_header_start(BitWriter& w, uint16_t stored_size, const BlockCodes& codes) {
        w.put(stored_size, 16);
        put_aux_lengths(w, codes.pre, kSkipAt);
    }

    // A main-code list of `count` zero lengths, in zero items of every kind.
    void put_zero_list(BitWriter& w, unsigned count, const CanonicalCode& pre) {
        w.put(count, kMainCount);
        for (unsigned left = count; left > 0;) {
            const unsigned kind = rng_() % 3;
            if (kind == 2 && left >= 20) {
                const unsigned run = 20 + rng_() % (std::min(left, 531u) - 19);
                put_symbol(w, pre, 2);
                w.put(run - 20, 9);
                left -= run;
            } else if (kind == 1 && left >= 3) {
                const unsigned run = 3 + rng_() % (std::min(left, 18u) - 2);
                put_symbol(w, pre, 1);
                w.put(run - 3, 4);
                left -= run;
            } else {
                put_symbol(w, pre, 0);
                --left;
            }
        }
    }

    Token random_token() {
        const unsigned kind = rng_() % 4;
        if (kind < 2) return literal(static_cast<uint8_t>(rng_()));
        const unsigned length = 3 + rng_() % (kind == 2 ? 20 : 254);
        return match(length, rng_() % kWindowSize);
    }

    std::mt19937 rng_;
    std::vector<uint8_t> window_;
    MainCode current_;
};

// The fast loop in its compile for BMI1 and BMI2 (where the machine has them), in the
// other, and the plain loop.
enum class Loop { kFast, kFastByShifts, kPlain };

struct Outcome {
    Status status;
    RecordingSink sink;
    std::vector<uint8_t> window;
    uint32_t remaining;
    uint64_t position;
};

std::unique_ptr<Outcome> decode_member(MemberDecoder& decoder, Loop loop, const Member& m) {
    std::vector<uint8_t> bytes = m.data;
    bytes.insert(bytes.end(), {0x60, 0xEA, 1, 2, 3});  // what follows the member
    MemorySource source(bytes.data(), bytes.size());
    ArchiveStream stream(&source);
    MemberInput input{&stream, static_cast<uint32_t>(m.data.size()), {}};
    input.garble.start(false, "", 0);
    auto out = std::make_unique<Outcome>();
    decoder.use_field_extraction(loop == Loop::kFast);
    out->status = loop == Loop::kPlain ? decoder.decode_reference(input, m.original_size, out->sink)
                                       : decoder.decode(input, m.original_size, out->sink);
    out->window.assign(decoder.window, decoder.window + kWindowSize);
    out->remaining = input.remaining;
    out->position = stream.tell();
    return out;
}

TEST(KeptTablesTest, AllZeroListsKeepTheTableBeforeWhicheverLoopRuns) {
    using K = Kind;
    // Each all-zero list keeps a table of another kind, from the block before or from
    // the member before; the fresh decoder's table first.
    const std::vector<std::vector<Kind>> script = {
        {K::kKeep, K::kShort},
        {K::kKeep, K::kLong},
        {K::kKeep, K::kSingle},
        {K::kKeep, K::kKeep, K::kShort, K::kKeep, K::kLong, K::kKeep, K::kSingle, K::kKeep, K::kShort},
        {K::kShort},
        {K::kKeep, K::kShort},
    };
    // Every order of the loops between two members: fast then fast, fast then plain, and
    // so on; the all-plain order is the reference.
    const std::vector<std::vector<Loop>> orders = {
        {Loop::kPlain, Loop::kPlain, Loop::kPlain, Loop::kPlain, Loop::kPlain, Loop::kPlain},
        {Loop::kFast, Loop::kFast, Loop::kFast, Loop::kFast, Loop::kFast, Loop::kFast},
        {Loop::kFast, Loop::kPlain, Loop::kFast, Loop::kPlain, Loop::kFast, Loop::kPlain},
        {Loop::kPlain, Loop::kFast, Loop::kPlain, Loop::kFast, Loop::kPlain, Loop::kFast},
        {Loop::kFastByShifts, Loop::kFastByShifts, Loop::kFastByShifts, Loop::kFastByShifts, Loop::kFastByShifts,
         Loop::kFastByShifts},
        {Loop::kFastByShifts, Loop::kPlain, Loop::kFast, Loop::kFastByShifts, Loop::kPlain, Loop::kFast},
    };
    for (unsigned seed = 1; seed <= 6; ++seed) {
        MemberWriter writer(seed);
        std::vector<Member> members;
        for (const auto& kinds : script) members.push_back(writer.write(kinds));
        std::vector<std::vector<std::unique_ptr<Outcome>>> runs;
        for (const auto& order : orders) {
            auto decoder = std::make_unique<MemberDecoder>();
            runs.emplace_back();
            for (size_t k = 0; k < members.size(); ++k) runs.back().push_back(decode_member(*decoder, order[k], members[k]));
        }
        for (size_t o = 0; o < orders.size(); ++o)
            for (size_t k = 0; k < members.size(); ++k) {
                const std::string what = "seed " + std::to_string(seed) + " order " + std::to_string(o) + " member " +
                                         std::to_string(k);
                const Outcome& got = *runs[o][k];
                const Outcome& plain = *runs[0][k];
                ASSERT_EQ(got.status, Status::kOk) << what;
                EXPECT_TRUE(got.sink.bytes == members[k].expected) << what;
                EXPECT_TRUE(got.window == members[k].window_after) << what;
                EXPECT_EQ(got.sink.sizes, plain.sink.sizes) << what;
                EXPECT_EQ(got.sink.progress_calls, plain.sink.progress_calls) << what;
                EXPECT_EQ(got.remaining, plain.remaining) << what;
                EXPECT_EQ(got.position, plain.position) << what;
            }
    }
}

}  // namespace
}  // namespace qov::test
