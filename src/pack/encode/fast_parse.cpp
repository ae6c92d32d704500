// The fast parse: the position tables, the greedy loop a word at a time, and its
// plain reference.
#include "pack/encode/fast_parse.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "pack/encode/match_finder.h"

namespace qov::pack {
namespace {

// The tables grow with the data up to these sizes: 2^15 buckets of two positions, and
// 2^9 latest positions of three bytes. The table of three bytes is read and written at
// every probe: at 2 KiB it stays in the nearest cache, where 16 KiB (2^12) did not,
// for 0.1 % more output.
constexpr unsigned kMaxBucketBits = 15;
constexpr unsigned kMaxNearBits = 9;
constexpr unsigned kMinTableBits = 6;
constexpr unsigned kWays = 2;

constexpr unsigned kBucketBytes = 5;  // what a bucket's positions share the hash of
constexpr unsigned kNearBytes = 3;
constexpr unsigned kProbeBytes = 4;   // a bucket's match must agree on these
constexpr size_t kWordBytes = 8;      // loaded at once by every probe
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;
// After more than 2^kSkipShift positions in a row without a match, each miss is
// followed by (misses >> kSkipShift) positions, at most kMostSkipped, taken as
// literals without a probe or a note: incompressible stretches cost less, and a
// repeat inside them is still found within a few bytes.
constexpr unsigned kSkipShift = 5;
constexpr size_t kSkipAfter = size_t{1} << kSkipShift;
constexpr size_t kMostSkipped = 8;

// The hash of the first `bytes` bytes of `word` (the first byte lowest): the top bits
// of their product with the multiplier. The bytes past them are shifted out by the
// multiplier shifted in their place (the same product, an instruction less on the way
// from the word to its table entry).
constexpr unsigned hash_of(uint64_t word, unsigned bytes, unsigned bits) {
    return static_cast<unsigned>((word * (kHashMultiplier << (64 - 8 * bytes))) >> (64 - bits));
}
static_assert(hash_of(0x0123456789abcdefull, 5, 15) ==
              ((0x0123456789abcdefull << 24) * kHashMultiplier) >> (64 - 15));

unsigned table_bits(size_t size, unsigned most) {
    return std::clamp(static_cast<unsigned>(std::bit_width(size)), kMinTableBits, most);
}

// A position at `distance` back can be reached: within the window, and not the
// position itself (a distance of 0 wraps around to the largest value).
constexpr bool reachable(size_t distance) { return distance - 1 < kMaxDistance; }

// A three-byte match is worth its bits only from nearby.
constexpr bool worth_taking(const Match& m) {
    return m.length > kMinMatch || m.distance <= kMaxShortMatchDistance;
}

void check_arguments(size_t history, size_t size, unsigned block_tokens) {
    if (history > size) throw std::invalid_argument("the history lies inside the data");
    if (size >= UINT32_MAX) throw std::length_error("input too large");
    if (block_tokens < 1 || block_tokens > kMaxBlockSymbols)
        throw std::invalid_argument("block size must be 1 to 65536 symbols");
}

// Where the probes stop: no match starts in the last kWordBytes bytes.
size_t probe_end(size_t size) { return size >= kWordBytes ? size - kWordBytes : 0; }

uint64_t load_word(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// How many of the bytes at `from` (an earlier position, or 0) agree with those of `word`
// at `pos`, up to the word's eight; 0 when `from` lies out of reach.
unsigned shared_bytes(const uint8_t* data, size_t pos, size_t from, uint64_t word) {
    const unsigned shared = static_cast<unsigned>(std::countr_zero(load_word(data + from) ^ word)) / 8;
    return reachable(pos - from) ? shared : 0;
}

// The length of a match at `from` that agrees on a whole word, up to the longest match
// and the end of the data.
unsigned extended_length(const uint8_t* data, size_t pos, size_t from, size_t size) {
    const unsigned limit = static_cast<unsigned>(std::min<size_t>(kMaxMatch, size - pos));
    return static_cast<unsigned>(kWordBytes) +
           common_length(data + from + kWordBytes, data + pos + kWordBytes, limit - static_cast<unsigned>(kWordBytes));
}

}  // namespace

PositionTables::PositionTables(size_t size)
    : bucket_mask((1u << table_bits(size, kMaxBucketBits)) - 1),
      near_mask((1u << table_bits(size, kMaxNearBits)) - 1),
      buckets(size_t{bucket_mask} + 1, 0),
      near(size_t{near_mask} + 1, 0) {}

namespace {

// The tables as the parse loop holds them: in locals, which no store through a
// table can change (the compiler would otherwise reload the masks after each). Tables
// of the largest size need no masks at all.
template <bool kLargest>
struct TableView {
    explicit TableView(PositionTables& t)
        : buckets(t.buckets.data()), near(t.near.data()), bucket_mask(t.bucket_mask), near_mask(t.near_mask) {}

    uint64_t* buckets;
    uint32_t* near;
    unsigned bucket_mask, near_mask;

    uint64_t& bucket(uint64_t word) const {
        const unsigned h = hash_of(word, kBucketBytes, kMaxBucketBits);
        return buckets[kLargest ? h : h & bucket_mask];
    }
    uint32_t& nearest(uint64_t word) const {
        const unsigned h = hash_of(word, kNearBytes, kMaxNearBits);
        return near[kLargest ? h : h & near_mask];
    }
    // A position inside a match goes into its bucket only; one the parse reaches
    // (and one of the history) into both tables.
    void note_bucket(size_t pos, uint64_t word) const {
        uint64_t& b = bucket(word);
        b = b << 32 | static_cast<uint32_t>(pos);
    }
    void note(size_t pos, uint64_t word) const {
        note_bucket(pos, word);
        nearest(word) = static_cast<uint32_t>(pos);
    }
};

// Counts of a block's symbols in one array: main-code symbols, then position classes.
using Counts = std::array<uint32_t, kMainSymbols + kPositionSymbols>;

// The greedy loop: tokens from `pos` until `block_end` or the end of the probes;
// returns the position reached.
template <bool kLargest>
size_t parse_run(const uint8_t* const data, size_t pos, const size_t size, const TableView<kLargest> tables,
                 SentToken*& out, SentToken* const block_end, Counts& counts, size_t& misses_in_row) {
    const size_t end_of_probes = probe_end(size);
    SentToken* next = out;
    uint32_t* const count = counts.data();
    size_t misses = misses_in_row;
    while (next < block_end && pos < end_of_probes) {
        const uint64_t word = load_word(data + pos);
        uint64_t& bucket = tables.bucket(word);
        uint32_t& near = tables.nearest(word);
        const uint64_t pair = bucket;
        const size_t latest = static_cast<uint32_t>(pair), older = pair >> 32, nearest = near;
        bucket = pair << 32 | static_cast<uint32_t>(pos);
        near = static_cast<uint32_t>(pos);

        // The bytes each candidate shares with this position, up to a word's worth,
        // found without a branch; the bucket's longer one if it shares the probe's
        // four, else the near one if it shares three.
        unsigned latest_length = shared_bytes(data, pos, latest, word);
        unsigned older_length = shared_bytes(data, pos, older, word);
        Match m;
        if (std::max(latest_length, older_length) >= kProbeBytes) {
            if (latest_length == kWordBytes) latest_length = extended_length(data, pos, latest, size);
            if (older_length == kWordBytes) older_length = extended_length(data, pos, older, size);
            m = older_length > latest_length ? Match{older_length, static_cast<unsigned>(pos - older)}
                                             : Match{latest_length, static_cast<unsigned>(pos - latest)};
        } else if (unsigned near_length = shared_bytes(data, pos, nearest, word); near_length >= kNearBytes) {
            if (near_length == kWordBytes) near_length = extended_length(data, pos, nearest, size);
            const Match three{near_length, static_cast<unsigned>(pos - nearest)};
            if (worth_taking(three)) m = three;
        }

        if (m.length == 0) {
            const uint8_t literal = static_cast<uint8_t>(word);  // the byte at pos
            *next++ = sent_literal(literal);
            ++count[literal];
            ++pos;
            if (++misses > kSkipAfter) [[unlikely]] {
                // Those skipped after it, as literals, up to the block's end.
                const size_t skipped =
                    std::min({misses >> kSkipShift, kMostSkipped, static_cast<size_t>(block_end - next)});
                for (const size_t stop = std::min(pos + skipped, end_of_probes); pos < stop; ++pos) {
                    *next++ = sent_literal(data[pos]);
                    ++count[data[pos]];
                }
            }
            continue;
        }
        misses = 0;
        const SentToken t = sent_match(m.length, m.distance);
        *next++ = t;
        ++count[sent_symbol(t)];
        ++count[kMainSymbols + sent_class(t)];
        const size_t match_end = pos + m.length;
        const size_t last_noted = std::min(match_end, end_of_probes);
        // The next probe's table entries, on their way while the positions inside
        // the match are noted.
        if (match_end < end_of_probes) {
            const uint64_t next_word = load_word(data + match_end);
            __builtin_prefetch(&tables.bucket(next_word));
            __builtin_prefetch(&tables.nearest(next_word));
        }
        // A match covers at least two positions past its first: those are noted
        // without a test (when the probes go on past them), so that the loop's end
        // is one branch fewer for the shortest matches.
        if (pos + kMinMatch <= last_noted) {
            tables.note_bucket(pos + 1, load_word(data + pos + 1));
            tables.note_bucket(pos + 2, load_word(data + pos + 2));
            pos += 2;
        }
        for (++pos; pos < last_noted; ++pos) tables.note_bucket(pos, load_word(data + pos));
        pos = match_end;
    }
    out = next;
    misses_in_row = misses;
    return pos;
}

}  // namespace

FastParser::FastParser(const uint8_t* data, size_t history, size_t size)
    : data_(data), size_(size), pos_(history), tables_(size) {
    check_arguments(history, size, 1);
    const TableView<false> tables(tables_);
    for (size_t pos = 0; pos < std::min(history, probe_end(size)); ++pos) tables.note(pos, load_word(data + pos));
}

size_t FastParser::parse_block(SentToken* tokens, size_t most, SymbolStats& stats) {
    SentToken* next = tokens;
    SentToken* const block_end = tokens + std::min(most, size_ - std::min(pos_, size_));
    Counts counts{};
    const bool largest = tables_.bucket_mask == (1u << kMaxBucketBits) - 1 && tables_.near_mask == (1u << kMaxNearBits) - 1;
    size_t pos = largest ? parse_run(data_, pos_, size_, TableView<true>(tables_), next, block_end, counts, misses_)
                         : parse_run(data_, pos_, size_, TableView<false>(tables_), next, block_end, counts, misses_);
    // The last bytes, past the probes.
    for (; next < block_end && pos < size_; ++pos) {
        *next++ = sent_literal(data_[pos]);
        ++counts[data_[pos]];
    }
    std::copy_n(counts.begin(), kMainSymbols, stats.main.begin());
    std::copy_n(counts.begin() + kMainSymbols, kPositionSymbols, stats.classes.begin());
    pos_ = pos;
    return static_cast<size_t>(next - tokens);
}

FastParse fast_parse(const uint8_t* data, size_t history, size_t size, unsigned block_tokens) {
    check_arguments(history, size, block_tokens);
    FastParser parser(data, history, size);
    FastParse out;
    out.buffer = std::make_unique_for_overwrite<Token[]>(size - history);
    const std::unique_ptr<SentToken[]> sent = std::make_unique_for_overwrite<SentToken[]>(block_tokens);
    while (!parser.done()) {
        out.block_starts.push_back(out.token_count);
        const size_t count = parser.parse_block(sent.get(), block_tokens, out.block_stats.emplace_back());
        std::transform(sent.get(), sent.get() + count, out.buffer.get() + out.token_count, token_of);
        out.token_count += count;
    }
    return out;
}

// The reference: each step spelled out, bytes compared one by one.
FastParse fast_parse_reference(const uint8_t* data, size_t history, size_t size, unsigned block_tokens) {
    check_arguments(history, size, block_tokens);
    const unsigned bucket_bits = table_bits(size, kMaxBucketBits);
    const unsigned near_bits = table_bits(size, kMaxNearBits);
    // Bucket entries: [0] the latest position, [1] the one before.
    std::vector<std::vector<size_t>> buckets(size_t{1} << bucket_bits, std::vector<size_t>(kWays, 0));
    std::vector<size_t> near(size_t{1} << near_bits, 0);
    auto word_at = [&](size_t pos) {
        uint64_t word = 0;
        for (unsigned k = 0; k < kWordBytes; ++k) word |= uint64_t{data[pos + k]} << (8 * k);
        return word;
    };
    auto bucket_of = [&](size_t pos) -> std::vector<size_t>& {
        return buckets[hash_of(word_at(pos), kBucketBytes, kMaxBucketBits) & ((1u << bucket_bits) - 1)];
    };
    auto near_of = [&](size_t pos) -> size_t& { return near[hash_of(word_at(pos), kNearBytes, kMaxNearBits) & ((1u << near_bits) - 1)]; };
    auto note_bucket = [&](size_t pos) {
        std::vector<size_t>& bucket = bucket_of(pos);
        bucket.insert(bucket.begin(), pos);
        bucket.pop_back();
    };
    auto note = [&](size_t pos) {
        note_bucket(pos);
        near_of(pos) = pos;
    };
    auto equal_bytes = [&](size_t from, size_t pos, unsigned limit) {
        unsigned n = 0;
        while (n < limit && data[from + n] == data[pos + n]) ++n;
        return n;
    };

    const size_t end_of_probes = probe_end(size);
    for (size_t pos = 0; pos < std::min(history, end_of_probes); ++pos) note(pos);
    FastParse out;
    std::vector<Token> tokens;
    size_t pos = history;
    size_t misses = 0;  // positions without a match in a row
    auto emit = [&](const Token& t) {
        if (tokens.size() % block_tokens == 0) {
            out.block_starts.push_back(tokens.size());
            out.block_stats.emplace_back();
        }
        tokens.push_back(t);
        out.block_stats.back().add(t);
    };
    while (pos < size) {
        if (pos >= end_of_probes) {
            emit(Token::literal(data[pos++]));
            continue;
        }
        const unsigned limit = static_cast<unsigned>(std::min<size_t>(kMaxMatch, size - pos));
        const std::vector<size_t> candidates = bucket_of(pos);
        const size_t nearest = near_of(pos);
        note(pos);
        Match m;
        for (size_t from : candidates) {
            if (!reachable(pos - from) || equal_bytes(from, pos, kProbeBytes) < kProbeBytes) continue;
            const unsigned length = equal_bytes(from, pos, limit);
            if (length > m.length) m = {length, static_cast<unsigned>(pos - from)};
        }
        if (m.length == 0 && reachable(pos - nearest) && equal_bytes(nearest, pos, kNearBytes) == kNearBytes) {
            const Match three{equal_bytes(nearest, pos, limit), static_cast<unsigned>(pos - nearest)};
            if (worth_taking(three)) m = three;
        }
        if (m.length == 0) {
            // This position and the ones skipped after it, the skip ending at the
            // probes' end and at a block's end.
            const size_t skipped = ++misses > kSkipAfter ? std::min(misses >> kSkipShift, kMostSkipped) : 0;
            emit(Token::literal(data[pos++]));
            for (size_t k = 0; k < skipped && pos < end_of_probes && tokens.size() % block_tokens != 0; ++k)
                emit(Token::literal(data[pos++]));
            continue;
        }
        misses = 0;
        emit(Token::match(m.length, m.distance));
        for (size_t inside = pos + 1; inside < std::min(pos + m.length, end_of_probes); ++inside) note_bucket(inside);
        pos += m.length;
    }
    out.buffer = std::make_unique<Token[]>(tokens.size());
    std::copy(tokens.begin(), tokens.end(), out.buffer.get());
    out.token_count = tokens.size();
    return out;
}

}  // namespace qov::pack
