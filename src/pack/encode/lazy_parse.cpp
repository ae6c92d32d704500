// The fused lazy parse: search, chaining and the lazy choice in one loop.
#include "pack/encode/lazy_parse.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace qov::pack {

LazyParse::LazyParse(const uint8_t* data, size_t size, int level)
    : data_(data), size_(size), params_(level_params(level)), finder_(data, size) {
    if (params_.lookahead == 0) throw std::invalid_argument("the fused parse is for the lazy levels");
}

void LazyParse::chain_to(size_t end) {
    if (chained_ >= end) return;
    finder_.insert_run(chained_, end);
    chained_ = end;
}

// The search of MatchFinder::search with the finder's checks folded: `near` and the
// chain's first candidate have been read before `pos` was linked, so each is either an
// earlier position or kNone, and one unsigned comparison tells whether it lies within
// the window.
[[gnu::always_inline]] inline Match LazyParse::search_and_chain(size_t pos, unsigned max_chain, unsigned at_least) {
    MatchFinder& f = finder_;
    // What is left of the data bounds the match, and tells whether a next position
    // has its four bytes.
    const unsigned limit = static_cast<unsigned>(std::min<size_t>(kMaxMatch, size_ - pos));
    if (limit < MatchFinder::kHashedBytes) [[unlikely]] {
        chained_ = pos + 1;
        return f.best_then_insert(pos, max_chain, params_.nice_length, at_least);
    }
    MatchFinder::Hashes h = hashes_;
    if (pos != hashed_) [[unlikely]] {
        uint32_t four;
        std::memcpy(&four, data_ + pos, sizeof four);
        h = f.hashes_of(four);
    }
    // The next search is most often at the next position: its heads load while this
    // one walks its chain.
    if (limit > MatchFinder::kHashedBytes) prefetch_search_at(pos + 1);
    const uint32_t near = f.short_head_[h.of_three];
    uint32_t candidate = f.head_[h.of_four];
    f.link(pos, h, candidate);
    chained_ = pos + 1;

    const unsigned nice_length = params_.nice_length;
    auto within_window = [pos](uint32_t earlier) { return pos - earlier - 1 < kMaxDistance; };
    Match chosen;
    unsigned longest = std::max(kMinMatch - 1, at_least);

    if (longest < limit && within_window(near) && f.offer_near(pos, near, limit, nice_length, chosen, longest))
        return chosen;

    longest = std::max(longest, kMinMatch);
    if (longest >= limit || !within_window(candidate)) return chosen;
    // The window's first position, wrapped modulo 2^32 near the data's start: the walk
    // only takes `candidate - oldest`, the room left to it, and every link short of
    // kNoLink leads to a real position, so the walk stops where it would at 0.
    const uint32_t oldest = static_cast<uint32_t>(pos) - kMaxDistance;
    return f.walk_chain(pos, candidate, oldest, longest, limit, nice_length, max_chain, chosen);
}

size_t LazyParse::parse_sparsely(size_t pos, std::vector<Token>& tokens) {
    if (params_.skip_after == 0) return pos;
    // The run: the literals the parse sent last, counted up to kSkipRunCount.
    size_t run = 0;
    while (run < kSkipRunCount && run < tokens.size() - first_token_ && tokens[tokens.size() - 1 - run].is_literal())
        ++run;
    if (run <= params_.skip_after) return pos;
    const size_t first = pos - run;
    const unsigned max_chain = std::max(params_.max_chain / kAheadChainDivisor[0], 1u);
    for (size_t misses = run; pos < size_; ++misses) {
        for (size_t n = std::min(positions_skipped(misses), size_ - pos); n > 0; --n)
            tokens.push_back(Token::literal(data_[pos++]));
        if (pos >= size_) break;
        chain_to(pos);
        Match m = search_and_chain(pos, max_chain, 0);
        if (m.length == 0) {
            tokens.push_back(Token::literal(data_[pos++]));
            continue;
        }
        // The match that ends the run, as found, with the literals it takes in.
        size_t start = pos;
        const unsigned lead = take_in_literals(data_, first, start, m);
        tokens.resize(tokens.size() - (pos - start));
        if (lead != 0) tokens.push_back(Token::match(lead, m.distance));
        tokens.push_back(Token::match(m.length, m.distance));
        pos = start + lead + m.length;
        if (pos + MatchFinder::kHashedBytes <= size_) prefetch_search_at(pos);
        chain_to(pos);
        return pos;
    }
    chain_to(pos);
    return pos;
}

void LazyParse::parse(size_t history, std::vector<Token>& tokens) {
    first_token_ = tokens.size();
    history = std::min(history, size_);
    chain_to(history);
    const unsigned lookahead = params_.lookahead;
    // The chain of each search: the whole chain, or a shorter one after a good match,
    // and shorter again two steps ahead.
    constexpr size_t kSteps = std::size(kAheadChainDivisor);  // the search itself, then each step ahead
    unsigned chain_ahead[2][kSteps];
    for (unsigned good = 0; good < 2; ++good) {
        const unsigned chain = good ? params_.max_chain / params_.good_divisor : params_.max_chain;
        for (size_t step = 0; step < kSteps; ++step)
            chain_ahead[good][step] = std::max(chain / kAheadChainDivisor[step], 1u);
    }
    const unsigned max_chain = chain_ahead[0][0];
    for (size_t pos = history; pos < size_;) {
        Match m = search_and_chain(pos, max_chain, 0);
        if (m.length == 0) {
            tokens.push_back(Token::literal(data_[pos++]));
            // A long run without matches goes on sparsely.
            if (pos % kSkipCheckEvery == 0) [[unlikely]] pos = parse_sparsely(pos, tokens);
            continue;
        }
        // Hold the match back while a worthier one starts a step or two further on.
        size_t start = pos;
        for (bool moved = true; moved && m.length < params_.lazy_length;) {
            moved = false;
            const unsigned* chain = chain_ahead[m.length >= params_.good_length];
            for (unsigned step = 1; step <= lookahead && start + step < size_; ++step) {
                const size_t at = start + step;
                // The steps stop at the first that wins, so `at` is never chained yet.
                chain_to(at);
                const Match ahead = search_and_chain(at, chain[step], shortest_worthier(m, step));
                if (ahead.length != 0 && match_worth(ahead) > match_worth(m) + kLookaheadMargin[step]) {
                    m = ahead;
                    start = at;
                    moved = true;
                    break;
                }
            }
        }
        start_earlier(data_, pos, start, m);
        for (; pos < start; ++pos) tokens.push_back(Token::literal(data_[pos]));
        tokens.push_back(Token::match(m.length, m.distance));
        pos += m.length;
        // The next search is at the match's end: its heads load while the positions
        // inside the match are chained.
        if (pos + MatchFinder::kHashedBytes <= size_) prefetch_search_at(pos);
        chain_to(pos);
    }
}

std::vector<Token> lazy_tokens(const uint8_t* data, size_t size, int level) {
    LazyParse parse(data, size, level);
    std::vector<Token> tokens;
    tokens.reserve(size / 2 + 16);
    parse.parse(0, tokens);
    return tokens;
}

}  // namespace qov::pack
