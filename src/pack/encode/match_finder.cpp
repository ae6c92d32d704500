// The match finder: hash chains, the longest-match search, and the greedy and lazy
// parses of the chain levels.
#include "pack/encode/match_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace qov::pack {
namespace {

//                          ahead chain nice lazy good /good insert skip
constexpr LevelParams kLevels[kMaxChainLevel] = {
    {0, 4, 32, 0, 0, 1, 16, 0},     // 1
    {0, 6, 48, 0, 0, 1, 24, 0},     // 2
    {0, 32, 64, 0, 0, 1, 32, 0},    // 3
    {1, 16, 32, 16, 8, 4, 0, 0},    // 4
    {1, 48, 64, 32, 8, 4, 0, 0},    // 5
    {2, 128, 128, 32, 7, 2, 0, 64},  // 6
};
// Each search of the lazy parse is at a position not yet chained (after a search the
// heads point at the position itself): the steps ahead must all lie within the
// shortest match, which ends the next search past them.
static_assert(std::ranges::all_of(kLevels, [](const LevelParams& p) { return p.lookahead < kMinMatch; }));


}  // namespace

const LevelParams& level_params(int level) {
    if (level < kMinLevel || level > kMaxChainLevel)
        throw std::invalid_argument("chain levels are 1 to 6");
    return kLevels[level - 1];
}

// Bits of a hash over `size` bytes: about one head per position, within [low, high].
static unsigned table_bits_for(size_t size, unsigned low, unsigned high) {
    return std::clamp(static_cast<unsigned>(std::bit_width(size)), low, high);
}

MatchFinder::MatchFinder(const uint8_t* data, size_t size)
    : data_(data),
      size_(size),
      hash_bits_(table_bits_for(size, kMinHashBits, kHashBits)),
      short_hash_bits_(table_bits_for(size, kMinHashBits, kShortHashBits)),
      hash_shift_(32 - hash_bits_),
      short_hash_shift_(32 - short_hash_bits_),
      chain_mask_(std::min<size_t>(kChainSize, std::bit_ceil(std::max<size_t>(size, 1))) - 1),
      short_head_(size_t{1} << short_hash_bits_, kNone),
      head_(size_t{1} << hash_bits_, kNone),
      chain_(chain_mask_ + 1, kNoLinks) {
    if (size >= kNone) throw std::length_error("input too large");
}

unsigned MatchFinder::short_hash_at(size_t pos) const {
    const uint32_t three = uint32_t{data_[pos]} << 16 | uint32_t{data_[pos + 1]} << 8 | data_[pos + 2];
    return (three * kHashMultiplier) >> short_hash_shift_;
}

unsigned MatchFinder::hash_at(size_t pos) const {
    uint32_t four;
    std::memcpy(&four, data_ + pos, sizeof four);
    return (four * kHashMultiplier) >> hash_shift_;
}

void MatchFinder::insert(size_t pos) {
    if (pos + kMinMatch > size_) return;
    short_head_[short_hash_at(pos)] = static_cast<uint32_t>(pos);
    if (pos + kHashedBytes > size_) return;
    const unsigned h = hash_at(pos);
    chain_[pos & chain_mask_] = chain_entry(pos, head_[h]);
    head_[h] = static_cast<uint32_t>(pos);
}

Match MatchFinder::best(size_t pos, unsigned max_chain, unsigned nice_length, unsigned at_least) const {
    if (pos + kMinMatch > size_) return {};
    const uint32_t near = short_head_[short_hash_at(pos)];
    const uint32_t head = pos + kHashedBytes <= size_ ? head_[hash_at(pos)] : kNone;
    return search<true>(pos, near, head, max_chain, nice_length, at_least);
}

template <bool kReference>
Match MatchFinder::search(size_t pos, uint32_t near, uint32_t candidate, unsigned max_chain, unsigned nice_length,
                          unsigned at_least) const {
    const unsigned limit = static_cast<unsigned>(std::min<size_t>(kMaxMatch, size_ - pos));
    const uint32_t oldest = pos > kMaxDistance ? static_cast<uint32_t>(pos - kMaxDistance) : 0;
    Match chosen;
    unsigned longest = std::max(kMinMatch - 1, at_least);  // a candidate must beat this to count

    // The latest position with the same three bytes.
    if (longest < limit && near != kNone && near < pos && near >= oldest &&
        offer_near(pos, near, limit, nice_length, chosen, longest))
        return chosen;

    // The chain of the next four bytes, as long as it stays within the window: a link
    // longer than the distance left to the window's start (kNoLink among them) ends it.
    longest = std::max(longest, kMinMatch);
    if (longest >= limit || pos + kHashedBytes > size_) return chosen;
    if (candidate == kNone || candidate >= pos || candidate < oldest) return chosen;
    if constexpr (kReference)
        return walk_chain_reference(pos, candidate, oldest, longest, limit, nice_length, max_chain, chosen);
    else
        return walk_chain(pos, candidate, oldest, longest, limit, nice_length, max_chain, chosen);
}

Match MatchFinder::walk_chain_reference(size_t pos, uint32_t candidate, uint32_t oldest, unsigned longest,
                                        unsigned limit, unsigned nice_length, unsigned max_chain,
                                        Match chosen) const {
    for (unsigned steps = max_chain;;) {
        const unsigned length = common_length_reference(data_ + candidate, data_ + pos, limit);
        if (length > longest) {
            longest = length;
            const Match m{length, static_cast<unsigned>(pos - candidate)};
            if (chosen.length == 0 || match_worth(m) >= match_worth(chosen)) chosen = m;
            if (length >= nice_length || length == limit) break;
        }
        const unsigned back = lane(chain_[candidate & chain_mask_], 0);  // to the previous one
        if (--steps == 0 || candidate - oldest < back) break;
        candidate -= back;
    }
    return chosen;
}

Match MatchFinder::best_then_insert(size_t pos, unsigned max_chain, unsigned nice_length, unsigned at_least) {
    if (pos + kHashedBytes > size_) {
        const Match m = best(pos, max_chain, nice_length, at_least);
        insert(pos);
        return m;
    }
    uint32_t four;
    std::memcpy(&four, data_ + pos, sizeof four);
    const Hashes h = hashes_of(four);
    const uint32_t near = short_head_[h.of_three];
    const uint32_t head = head_[h.of_four];
    link(pos, h, head);
    return search<false>(pos, near, head, max_chain, nice_length, at_least);
}

uint32_t MatchFinder::chained_before(uint32_t from, unsigned k, uint32_t oldest) const {
    // The lanes after the first one beyond the window are not exact: each lane up to
    // the k-th is tested in turn, as a walk tests them.
    const ChainEntry links = chain_[from & chain_mask_];
    for (unsigned k_th = 0; k_th < k; ++k_th)
        if (from - oldest < lane(links, k_th)) return kNone;
    return from - lane(links, k - 1);
}

uint32_t MatchFinder::chained_before_reference(uint32_t from, unsigned k, uint32_t oldest) const {
    for (; k > 0; --k) {
        const unsigned back = lane(chain_[from & chain_mask_], 0);
        if (from - oldest < back) return kNone;
        from -= back;
    }
    return from;
}

unsigned common_length_reference(const uint8_t* a, const uint8_t* b, unsigned limit) {
    unsigned n = 0;
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}


ChainParser::ChainParser(const uint8_t* data, size_t size, int level)
    : data_(data), size_(size), params_(level_params(level)), finder_(data, size) {}

void ChainParser::skip_to(size_t pos) {
    pos = std::min(pos, size_);
    chain_below(pos);
    pos_ = pos;
    run_start_ = pos;
}

size_t ChainParser::parse_until(size_t end, std::vector<Token>& tokens) {
    end = std::min(end, size_);
    if (params_.lookahead > 0) lazy_until(end, tokens);
    else greedy_until(end, tokens);
    return pos_;
}

Match ChainParser::search(size_t pos, unsigned chain, unsigned at_least) {
    if (pos >= size_) return {};
    chain_below(pos);
    chain = std::max(chain, 1u);
    if (chained_ != pos) return finder_.best(pos, chain, params_.nice_length, at_least);  // chained already
    chained_ = pos + 1;
    return finder_.best_then_insert(pos, chain, params_.nice_length, at_least);
}

void ChainParser::chain_below(size_t end) {
    if (chained_ >= end) return;
    finder_.insert_run(chained_, end);
    chained_ = end;
}

void ChainParser::greedy_until(size_t end, std::vector<Token>& tokens) {
    while (pos_ < end) {
        const Match m = search(pos_, params_.max_chain);
        chain_below(pos_ + 1);
        if (m.length == 0) {
            tokens.push_back(Token::literal(data_[pos_++]));
            continue;
        }
        tokens.push_back(Token::match(m.length, m.distance));
        pos_ += m.length;
        if (m.length <= params_.insert_limit) chain_below(pos_);
        else chained_ = pos_;  // the positions inside a long match are passed over
    }
}

void ChainParser::lazy_until(size_t end, std::vector<Token>& tokens) {
    while (pos_ < end) {
        Match m = search(pos_, params_.max_chain);
        chain_below(pos_ + 1);
        if (m.length == 0) {
            tokens.push_back(Token::literal(data_[pos_++]));
            if (pos_ % kSkipCheckEvery == 0 && params_.skip_after != 0 &&
                std::min(pos_ - run_start_, kSkipRunCount) > params_.skip_after)
                sparse_until(end, tokens);
            continue;
        }
        // Hold the match back while a worthier one starts a step or two further on (the
        // second step searches with a short chain).
        size_t start = pos_;
        for (bool moved = true; moved && m.length < params_.lazy_length;) {
            moved = false;
            const unsigned chain = m.length >= params_.good_length ? params_.max_chain / params_.good_divisor
                                                                   : params_.max_chain;
            for (unsigned step = 1; step <= params_.lookahead && start + step < size_; ++step) {
                const Match ahead = search(start + step, chain / kAheadChainDivisor[step], shortest_worthier(m, step));
                chain_below(start + step + 1);
                if (ahead.length != 0 && match_worth(ahead) > match_worth(m) + kLookaheadMargin[step]) {
                    m = ahead;
                    start += step;
                    moved = true;
                    break;
                }
            }
        }
        start_earlier(data_, pos_, start, m);
        while (pos_ < start) tokens.push_back(Token::literal(data_[pos_++]));
        tokens.push_back(Token::match(m.length, m.distance));
        pos_ += m.length;
        run_start_ = pos_;
        chain_below(pos_);
    }
}

void ChainParser::sparse_until(size_t end, std::vector<Token>& tokens) {
    const size_t first = pos_ - std::min(pos_ - run_start_, kSkipRunCount);  // as far back as the run is counted
    size_t misses = pos_ - first;
    while (pos_ < end) {
        for (size_t n = std::min(positions_skipped(misses), size_ - pos_); n > 0; --n)
            tokens.push_back(Token::literal(data_[pos_++]));
        if (pos_ >= size_) return;
        Match m = search(pos_, params_.max_chain);
        chain_below(pos_ + 1);
        if (m.length == 0) {
            tokens.push_back(Token::literal(data_[pos_++]));
            ++misses;
            continue;
        }
        size_t start = pos_;
        const unsigned lead = take_in_literals(data_, first, start, m);
        tokens.resize(tokens.size() - (pos_ - start));  // the literals taken in
        if (lead != 0) tokens.push_back(Token::match(lead, m.distance));
        tokens.push_back(Token::match(m.length, m.distance));
        pos_ = start + lead + m.length;
        run_start_ = pos_;
        chain_below(pos_);
        return;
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
