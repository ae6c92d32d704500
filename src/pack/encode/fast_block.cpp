// The fast block writer: codes from the parse's counts, the planned header, and the
// symbols through a register of whole tokens.
#include "pack/encode/fast_block.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <tuple>
#include <utility>

#include "pack/encode/bit_writer.h"
#include "pack/encode/block_writer.h"
#include "pack/encode/huffman.h"

namespace qov::pack {
namespace {

// The most bytes a token takes (a main code of 16 bits, a class code of 16 and 14
// extra bits), and the room a store of eight bytes needs past the last whole byte.
constexpr size_t kMostTokenBytes = 6;
constexpr size_t kStoreBytes = 8;
// Room made at first for a segment's bits: half its bytes, which most data stays
// under (the room grows when it does not).
constexpr size_t kExpectedShrink = 2;

// A code's symbols as (code, length); a single-symbol code has length 0 and sends nothing.
struct CodeEntry {
    uint16_t code;
    uint16_t length;
};

// A position class as sent: its code followed by the extra bits, `length` bits in all;
// the field for a position p of the class is `base + p` (the code shifted past the
// extra bits, less the class's first position, which the extra bits leave out). The
// entry of kNoClass, which a literal's token names, sends nothing.
struct ClassEntry {
    uint32_t base;
    uint32_t length;
};

// Bits into bytes, most significant first. Fields gather in a 64-bit register; a
// store writes its pending bits as eight bytes at once and moves on by the whole
// ones, so that at most 7 bits stay and 57 may come before the next store. The loop
// over a block's tokens keeps the register in locals: stores through a byte pointer
// could otherwise change any member, as far as the compiler knows.
class TokenBits {
public:
    explicit TokenBits(std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    // Appends the low `count` bits of `field` (at most 57, no bits above them).
    void put(uint64_t field, unsigned count) {
        Register r = load();
        r.put(field, count);
        r.store();
        save(r);
    }
    // Appends the tokens' symbols in these codes: each token's main code, its class's
    // code and its extra bits in one field (a literal's class sends nothing, its
    // position is 0), without a branch on its kind.
    void put_tokens(std::span<const SentToken> tokens, const CodeEntry* main, const ClassEntry* classes) {
        make_room(tokens.size() * kMostTokenBytes);
        Register r = load();
        for (const SentToken t : tokens) {
            const CodeEntry symbol = main[sent_symbol(t)];
            const ClassEntry c = classes[sent_class(t)];
            r.put(uint64_t{symbol.code} << c.length | (c.base + sent_position(t)), symbol.length + c.length);
            r.store();
        }
        save(r);
    }
    // Room for `count` more bytes.
    void make_room(size_t count) {
        if (bytes_.size() < used_ + count + kStoreBytes) bytes_.resize(used_ + count + kStoreBytes);
    }
    // Drops the room not used; returns the bits of a byte not yet whole, right-aligned,
    // and their count.
    std::pair<uint8_t, unsigned> finish() {
        bytes_.resize(used_);
        return {static_cast<uint8_t>(pending_ & ((1u << count_) - 1)), count_};
    }

private:
    struct Register {
        uint8_t* out;
        uint64_t pending;  // the low `count` bits are not yet stored
        unsigned count;

        void put(uint64_t field, unsigned bits) {
            pending = pending << bits | field;
            count += bits;
        }
        void store() {
            // The pending bits at the top of the word (shifted in two steps: none may
            // be pending).
            uint64_t word = pending << 1 << (63 - count);
            if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
            std::memcpy(out, &word, sizeof word);
            out += count / 8;
            count %= 8;
        }
    };
    Register load() const { return {bytes_.data() + used_, pending_, count_}; }
    void save(const Register& r) {
        used_ = static_cast<size_t>(r.out - bytes_.data());
        pending_ = r.pending;
        count_ = r.count;
    }

    std::vector<uint8_t>& bytes_;
    size_t used_ = 0;
    uint64_t pending_ = 0;
    unsigned count_ = 0;
};

// Appends the bits a BitWriter holds.
void append_bits(TokenBits& bits, BitWriter written) {
    const uint64_t count = written.bit_count();
    const std::vector<uint8_t> bytes = written.finish();
    bits.make_room(bytes.size());
    for (uint64_t i = 0; i < count / 8; ++i) bits.put(bytes[i], 8);
    if (const unsigned rest = static_cast<unsigned>(count % 8)) bits.put(bytes[count / 8] >> (8 - rest), rest);
}

std::vector<CodeEntry> code_table(const std::vector<uint8_t>& lengths) {
    const std::vector<uint16_t> codes = canonical_codes(lengths);
    std::vector<CodeEntry> table(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s) table[s] = {codes[s], lengths[s]};
    return table;
}

std::array<ClassEntry, kNoClass + 1> class_table(const std::vector<uint8_t>& lengths) {
    const std::vector<uint16_t> codes = canonical_codes(lengths);
    std::array<ClassEntry, kNoClass + 1> table{};  // kNoClass's entry sends nothing
    for (unsigned j = 0; j < kPositionSymbols; ++j) {
        const unsigned extra_count = position_extra_bit_count(j);
        const uint32_t first = j == 0 ? 0 : 1u << (j - 1);  // the class's first position
        table[j] = {(uint32_t{codes[j]} << extra_count) - first, lengths[j] + extra_count};
    }
    return table;
}

// The first match's position class, or 0 when there is none.
uint8_t first_class(std::span<const SentToken> tokens) {
    const auto match = std::find_if(tokens.begin(), tokens.end(), [](SentToken t) { return !sent_is_literal(t); });
    return match == tokens.end() ? 0 : static_cast<uint8_t>(sent_class(*match));
}

void write_block(TokenBits& bits, std::span<const SentToken> tokens, const SymbolStats& stats) {
    const std::vector<uint8_t> main_lengths = limited_code_lengths(stats.main, kMaxCodeLength);
    const std::vector<uint8_t> class_lengths = limited_code_lengths(stats.classes, kMaxCodeLength);
    BitWriter header;
    write_block_header(header, header_from_lengths(main_lengths, class_lengths, tokens.size(),
                                                   static_cast<uint16_t>(sent_symbol(tokens[0])), first_class(tokens)));
    append_bits(bits, std::move(header));

    const std::vector<CodeEntry> main_code = code_table(main_lengths);
    bits.put_tokens(tokens, main_code.data(), class_table(class_lengths).data());
}

}  // namespace

SegmentBits compress_fast_segment(const uint8_t* data, size_t history, size_t size, unsigned block_tokens) {
    FastParser parser(data, history, size);
    block_tokens = std::clamp(block_tokens, 1u, kMaxBlockSymbols);
    const std::unique_ptr<SentToken[]> tokens = std::make_unique_for_overwrite<SentToken[]>(block_tokens);
    SegmentBits out;
    out.bytes.reserve((size - history) / kExpectedShrink + kStoreBytes);
    TokenBits bits(out.bytes);
    while (!parser.done()) {
        SymbolStats stats;
        const size_t count = parser.parse_block(tokens.get(), block_tokens, stats);
        write_block(bits, std::span<const SentToken>(tokens.get(), count), stats);
    }
    std::tie(out.last, out.last_bits) = bits.finish();
    return out;
}

SegmentBits write_fast_blocks(const FastParse& parse) {
    std::vector<SentToken> sent(parse.token_count);
    std::transform(parse.tokens().begin(), parse.tokens().end(), sent.begin(), sent_of);
    const std::span<const SentToken> tokens(sent);
    SegmentBits out;
    TokenBits bits(out.bytes);
    for (size_t b = 0; b < parse.block_starts.size(); ++b) {
        const size_t last = b + 1 < parse.block_starts.size() ? parse.block_starts[b + 1] : tokens.size();
        write_block(bits, tokens.subspan(parse.block_starts[b], last - parse.block_starts[b]), parse.block_stats[b]);
    }
    std::tie(out.last, out.last_bits) = bits.finish();
    return out;
}

}  // namespace qov::pack
