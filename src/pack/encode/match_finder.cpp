// The match finder: hash chains, the longest-match search, and the greedy and lazy
// parses of the nine levels.
#include "pack/encode/match_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace qov::pack {
namespace {

//                         lazy   chain  nice  lazy_len good  insert
constexpr LevelParams kLevels[kMaxLevel] = {
    {false, 4, 16, 0, 0, 4},        // 1
    {false, 8, 32, 0, 0, 8},        // 2
    {false, 32, 64, 0, 0, 32},      // 3
    {true, 16, 16, 4, 4, 0},        // 4
    {true, 32, 32, 16, 8, 0},       // 5
    {true, 128, 128, 16, 8, 0},     // 6
    {true, 256, 128, 32, 8, 0},     // 7
    {true, 1024, 256, 128, 32, 0},  // 8
    {true, 4096, 256, 256, 32, 0},  // 9
};

// A three-byte match this far back costs more than its three literals.
constexpr unsigned kMaxShortMatchDistance = 8192;
// A match at least `good_length` long searches the next position with a shorter chain.
constexpr unsigned kGoodChainDivisor = 4;

class Parser {
public:
    Parser(const uint8_t* data, size_t size, const LevelParams& params)
        : data_(data), size_(size), params_(params), finder_(data, size) {
        tokens_.reserve(size / 2 + 16);
    }

    std::vector<Token> greedy() {
        size_t pos = 0;
        while (pos < size_) {
            const Match m = search(pos, params_.max_chain);
            finder_.insert(pos);
            if (m.length == 0) {
                emit_literal(pos++);
                continue;
            }
            emit_match(m);
            if (m.length <= params_.insert_limit) insert_range(pos + 1, pos + m.length);
            pos += m.length;
        }
        return std::move(tokens_);
    }

    std::vector<Token> lazy() {
        size_t pos = 0;
        Match current = search(pos, params_.max_chain);
        finder_.insert(pos);
        while (pos < size_) {
            if (current.length != 0 && current.length < params_.lazy_length) {
                const unsigned chain = current.length >= params_.good_length
                                           ? params_.max_chain / kGoodChainDivisor
                                           : params_.max_chain;
                const Match next = search(pos + 1, chain, current.length);
                if (next.length > current.length) {
                    emit_literal(pos++);
                    finder_.insert(pos);
                    current = next;
                    continue;
                }
            }
            if (current.length != 0) {
                emit_match(current);
                insert_range(pos + 1, pos + current.length);
                pos += current.length;
            } else {
                emit_literal(pos++);
            }
            if (pos < size_) {
                current = search(pos, params_.max_chain);
                finder_.insert(pos);
            }
        }
        return std::move(tokens_);
    }

private:
    Match search(size_t pos, unsigned chain, unsigned at_least = 0) const {
        if (pos >= size_) return {};
        Match m = finder_.longest(pos, std::max(chain, 1u), params_.nice_length, at_least);
        if (m.length == kMinMatch && m.distance > kMaxShortMatchDistance) return {};
        return m;
    }
    void insert_range(size_t from, size_t to) {
        for (size_t q = from; q < to; ++q) finder_.insert(q);
    }
    void emit_literal(size_t pos) { tokens_.push_back(Token::literal(data_[pos])); }
    void emit_match(const Match& m) { tokens_.push_back(Token::match(m.length, m.distance)); }

    const uint8_t* data_;
    size_t size_;
    const LevelParams& params_;
    MatchFinder finder_;
    std::vector<Token> tokens_;
};

}  // namespace

const LevelParams& level_params(int level) {
    if (level < kMinLevel || level > kMaxLevel) throw std::invalid_argument("level must be 1 to 9");
    return kLevels[level - 1];
}

MatchFinder::MatchFinder(const uint8_t* data, size_t size)
    : data_(data), size_(size), head_(size_t{1} << kHashBits, kNone), chain_(kChainSize, kNone) {
    if (size >= kNone) throw std::length_error("input too large");
}

unsigned MatchFinder::hash_at(size_t pos) const {
    const uint32_t three = uint32_t{data_[pos]} << 16 | uint32_t{data_[pos + 1]} << 8 | data_[pos + 2];
    return (three * 2654435761u) >> (32 - kHashBits);
}

void MatchFinder::insert(size_t pos) {
    if (pos + kMinMatch > size_) return;
    const unsigned h = hash_at(pos);
    chain_[pos & (kChainSize - 1)] = head_[h];
    head_[h] = static_cast<uint32_t>(pos);
}

Match MatchFinder::longest(size_t pos, unsigned max_chain, unsigned nice_length,
                           unsigned at_least) const {
    if (pos + kMinMatch > size_) return {};
    const unsigned limit = static_cast<unsigned>(std::min<size_t>(kMaxMatch, size_ - pos));
    unsigned best_length = std::max(at_least, kMinMatch - 1);
    if (best_length >= limit) return {};
    Match best;
    const uint8_t* here = data_ + pos;
    uint32_t candidate = head_[hash_at(pos)];
    for (unsigned steps = 0; candidate != kNone && steps < max_chain; ++steps) {
        if (candidate >= pos) break;  // only earlier positions are candidates
        const size_t distance = pos - candidate;
        if (distance > kMaxDistance) break;
        const uint8_t* there = data_ + candidate;
        if (there[best_length] == here[best_length]) {
            const unsigned length = common_length(there, here, limit);
            if (length > best_length) {
                best = {length, static_cast<unsigned>(distance)};
                best_length = length;
                if (length >= nice_length || length == limit) break;
            }
        }
        candidate = chain_[candidate & (kChainSize - 1)];
    }
    return best;
}

unsigned common_length_reference(const uint8_t* a, const uint8_t* b, unsigned limit) {
    unsigned n = 0;
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

unsigned common_length(const uint8_t* a, const uint8_t* b, unsigned limit) {
    if constexpr (std::endian::native != std::endian::little) {
        return common_length_reference(a, b, limit);
    } else {
        unsigned n = 0;
        while (n + sizeof(uint64_t) <= limit) {
            uint64_t x, y;
            std::memcpy(&x, a + n, sizeof x);
            std::memcpy(&y, b + n, sizeof y);
            if (x != y) return n + static_cast<unsigned>(std::countr_zero(x ^ y)) / 8;
            n += sizeof(uint64_t);
        }
        return n + common_length_reference(a + n, b + n, limit - n);
    }
}

std::vector<Token> find_tokens(const uint8_t* data, size_t size, int level) {
    const LevelParams& params = level_params(level);
    Parser parser(data, size, params);
    return params.lazy ? parser.lazy() : parser.greedy();
}

}  // namespace qov::pack
