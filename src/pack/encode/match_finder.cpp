// The match finder: hash chains, the longest-match search, and the greedy and lazy
// parses of the chain levels.
#include "pack/encode/match_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace qov::pack {
namespace {

//                         lazy   chain  nice  lazy_len good  insert
constexpr LevelParams kLevels[kMaxChainLevel] = {
    {false, 4, 16, 0, 0, 4},        // 1
    {false, 8, 32, 0, 0, 8},        // 2
    {false, 32, 64, 0, 0, 32},      // 3
    {true, 16, 16, 4, 4, 0},        // 4
    {true, 32, 32, 16, 8, 0},       // 5
    {true, 128, 128, 16, 8, 0},     // 6
};

// A three-byte match this far back costs more than its three literals.
constexpr unsigned kMaxShortMatchDistance = 8192;
// A match at least `good_length` long searches the next position with a shorter chain.
constexpr unsigned kGoodChainDivisor = 4;

}  // namespace

const LevelParams& level_params(int level) {
    if (level < kMinLevel || level > kMaxChainLevel)
        throw std::invalid_argument("chain levels are 1 to 6");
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

ChainParser::ChainParser(const uint8_t* data, size_t size, int level)
    : data_(data), size_(size), params_(level_params(level)), finder_(data, size) {}

size_t ChainParser::parse_until(size_t end, std::vector<Token>& tokens) {
    end = std::min(end, size_);
    if (params_.lazy) lazy_until(end, tokens);
    else greedy_until(end, tokens);
    return pos_;
}

Match ChainParser::search(size_t pos, unsigned chain, unsigned at_least) const {
    if (pos >= size_) return {};
    Match m = finder_.longest(pos, std::max(chain, 1u), params_.nice_length, at_least);
    if (m.length == kMinMatch && m.distance > kMaxShortMatchDistance) return {};
    return m;
}

void ChainParser::insert_range(size_t from, size_t to) {
    for (size_t q = from; q < to; ++q) finder_.insert(q);
}

void ChainParser::greedy_until(size_t end, std::vector<Token>& tokens) {
    while (pos_ < end) {
        const Match m = search(pos_, params_.max_chain);
        finder_.insert(pos_);
        if (m.length == 0) {
            tokens.push_back(Token::literal(data_[pos_++]));
            continue;
        }
        tokens.push_back(Token::match(m.length, m.distance));
        if (m.length <= params_.insert_limit) insert_range(pos_ + 1, pos_ + m.length);
        pos_ += m.length;
    }
}

void ChainParser::lazy_until(size_t end, std::vector<Token>& tokens) {
    while (pos_ < end) {
        if (!searched_) {
            current_ = search(pos_, params_.max_chain);
            finder_.insert(pos_);
            searched_ = true;
        }
        if (current_.length != 0 && current_.length < params_.lazy_length) {
            const unsigned chain = current_.length >= params_.good_length
                                       ? params_.max_chain / kGoodChainDivisor
                                       : params_.max_chain;
            const Match next = search(pos_ + 1, chain, current_.length);
            if (next.length > current_.length) {
                // The next position does better: this byte goes as a literal.
                tokens.push_back(Token::literal(data_[pos_++]));
                finder_.insert(pos_);
                current_ = next;
                continue;
            }
        }
        if (current_.length != 0) {
            tokens.push_back(Token::match(current_.length, current_.distance));
            insert_range(pos_ + 1, pos_ + current_.length);
            pos_ += current_.length;
        } else {
            tokens.push_back(Token::literal(data_[pos_++]));
        }
        searched_ = false;
    }
}

std::vector<Token> find_tokens(const uint8_t* data, size_t size, int level) {
    ChainParser parser(data, size, level);
    std::vector<Token> tokens;
    tokens.reserve(size / 2 + 16);
    parser.parse_until(size, tokens);
    return tokens;
}

}  // namespace qov::pack
