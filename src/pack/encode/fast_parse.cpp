// The fast parse: the position tables, the greedy loop a word at a time, and its
// plain reference.
#include "pack/encode/fast_parse.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "pack/encode/match_finder.h"

namespace qov::pack {
namespace {

// The tables grow with the data up to these sizes (a small member costs little to
// set up): 2^15 buckets of two positions, and 2^12 latest positions of three bytes.
constexpr unsigned kMaxBucketBits = 15;
constexpr unsigned kMaxNearBits = 12;
constexpr unsigned kMinTableBits = 6;
constexpr unsigned kWays = 2;

constexpr unsigned kBucketBytes = 5;  // what a bucket's positions share the hash of
constexpr unsigned kNearBytes = 3;
constexpr uint32_t kNearMask = (1u << (8 * kNearBytes)) - 1;  // those bytes of a probe
constexpr unsigned kProbeBytes = 4;   // a bucket's match must agree on these
constexpr size_t kWordBytes = 8;      // loaded at once by every probe
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;

// The hash of the first `bytes` bytes of `word` (the first byte lowest): the top bits
// of their product with the multiplier.
constexpr unsigned hash_of(uint64_t word, unsigned bytes, unsigned bits) {
    return static_cast<unsigned>(((word << (64 - 8 * bytes)) * kHashMultiplier) >> (64 - bits));
}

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

uint32_t load_probe(const uint8_t* p) {
    uint32_t probe;
    std::memcpy(&probe, p, sizeof probe);
    if constexpr (std::endian::native == std::endian::big) probe = __builtin_bswap32(probe);
    return probe;
}

// The fast tables: buckets as pairs side by side, latest first; 0 stands for no
// position as well as for position 0 (whose bytes are compared like any other's).
class PositionTables {
public:
    explicit PositionTables(size_t size)
        : bucket_bits_(table_bits(size, kMaxBucketBits)),
          near_bits_(table_bits(size, kMaxNearBits)),
          buckets_(kWays << bucket_bits_, 0),
          near_(size_t{1} << near_bits_, 0) {}

    uint32_t* bucket(uint64_t word) { return buckets_.data() + kWays * hash_of(word, kBucketBytes, bucket_bits_); }
    uint32_t& near(uint64_t word) { return near_[hash_of(word, kNearBytes, near_bits_)]; }

    void note(uint32_t pos, uint64_t word) {
        uint32_t* b = bucket(word);
        b[1] = b[0];
        b[0] = pos;
        near(word) = pos;
    }

private:
    unsigned bucket_bits_, near_bits_;
    std::vector<uint32_t> buckets_;
    std::vector<uint32_t> near_;
};

// The greedy parse of one block: tokens from `pos` until the block is full or the
// probes end; returns the position reached.
size_t parse_block(const uint8_t* data, size_t pos, size_t size, PositionTables& tables, Token*& next,
                   Token* block_end, SymbolStats& stats) {
    const size_t end_of_probes = probe_end(size);
    while (next < block_end && pos < end_of_probes) {
        const uint64_t word = load_word(data + pos);
        uint32_t* bucket = tables.bucket(word);
        uint32_t& near = tables.near(word);
        const size_t latest = bucket[0], older = bucket[1], nearest = near;
        bucket[1] = bucket[0];
        bucket[0] = static_cast<uint32_t>(pos);
        near = static_cast<uint32_t>(pos);

        const unsigned limit = static_cast<unsigned>(std::min<size_t>(kMaxMatch, size - pos));
        const uint32_t probe = static_cast<uint32_t>(word);
        Match m;
        if (reachable(pos - latest) && load_probe(data + latest) == probe)
            m = {common_length(data + latest, data + pos, limit), static_cast<unsigned>(pos - latest)};
        if (reachable(pos - older) && load_probe(data + older) == probe) {
            const unsigned length = common_length(data + older, data + pos, limit);
            if (length > m.length) m = {length, static_cast<unsigned>(pos - older)};
        }
        if (m.length == 0 && reachable(pos - nearest) &&
            ((load_probe(data + nearest) ^ probe) & kNearMask) == 0) {
            const Match three{common_length(data + nearest, data + pos, limit), static_cast<unsigned>(pos - nearest)};
            if (worth_taking(three)) m = three;
        }

        if (m.length == 0) {
            *next++ = Token::literal(data[pos]);
            ++stats.main[data[pos]];
            ++pos;
            continue;
        }
        const Token t = Token::match(m.length, m.distance);
        *next++ = t;
        ++stats.main[main_symbol(t)];
        ++stats.classes[position_class(match_position(t))];
        const size_t match_end = pos + m.length;
        const size_t last_noted = std::min(match_end, end_of_probes);
        for (++pos; pos < last_noted; ++pos) tables.note(static_cast<uint32_t>(pos), load_word(data + pos));
        pos = match_end;
    }
    return pos;
}

}  // namespace

FastParse fast_parse(const uint8_t* data, size_t history, size_t size, unsigned block_tokens) {
    check_arguments(history, size, block_tokens);
    PositionTables tables(size);
    const size_t end_of_probes = probe_end(size);
    for (size_t pos = 0; pos < std::min(history, end_of_probes); ++pos)
        tables.note(static_cast<uint32_t>(pos), load_word(data + pos));

    FastParse out;
    out.buffer = std::make_unique_for_overwrite<Token[]>(size - history);
    Token* const first = out.buffer.get();
    Token* next = first;
    for (size_t pos = history; pos < size;) {
        out.block_starts.push_back(static_cast<size_t>(next - first));
        SymbolStats& stats = out.block_stats.emplace_back();
        Token* const block_end = next + std::min<size_t>(block_tokens, size - pos);
        pos = parse_block(data, pos, size, tables, next, block_end, stats);
        for (; next < block_end && pos < size; ++pos) {
            *next++ = Token::literal(data[pos]);
            ++stats.main[data[pos]];
        }
    }
    out.token_count = static_cast<size_t>(next - first);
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
        return buckets[hash_of(word_at(pos), kBucketBytes, bucket_bits)];
    };
    auto near_of = [&](size_t pos) -> size_t& { return near[hash_of(word_at(pos), kNearBytes, near_bits)]; };
    auto note = [&](size_t pos) {
        std::vector<size_t>& bucket = bucket_of(pos);
        bucket.insert(bucket.begin(), pos);
        bucket.pop_back();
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
            emit(Token::literal(data[pos++]));
            continue;
        }
        emit(Token::match(m.length, m.distance));
        for (size_t inside = pos + 1; inside < std::min(pos + m.length, end_of_probes); ++inside) note(inside);
        pos += m.length;
    }
    out.buffer = std::make_unique<Token[]>(tokens.size());
    std::copy(tokens.begin(), tokens.end(), out.buffer.get());
    out.token_count = tokens.size();
    return out;
}

}  // namespace qov::pack
