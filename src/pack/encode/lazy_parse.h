// The lazy parse of levels 4 to 6, fused: the fast path of ChainParser's lazy parse
// (match_finder.h), the same tokens from the same tables with fewer instructions.
//
// ChainParser stays the readable reference: a search is a call to the finder, which
// looks at the position's hashes, walks its chain and chains it, each step behind its
// own checks. Here the search and the chaining of a position are one inlined piece of
// the parse loop, with the checks that the loop already answers left out. A test
// holds the tokens to the reference's on every lazy level and many inputs.
//
// On entry the data's first `history` bytes are the ones before the segment (chained,
// never parsed); the parse runs to the end of the data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/encode/match_finder.h"
#include "pack/encode/token.h"

namespace qov::pack {

class LazyParse {
public:
    // `level` is a lazy chain level: 4 to kMaxChainLevel.
    LazyParse(const uint8_t* data, size_t size, int level);
    // Chains bytes [0, history), then appends the tokens of bytes [history, size).
    void parse(size_t history, std::vector<Token>& tokens);

private:
    // `MatchFinder::best_then_insert(pos, …)` for the next position to chain.
    Match search_and_chain(size_t pos, unsigned max_chain, unsigned at_least);
    // Chains the positions from the next one to chain up to `end`.
    void chain_to(size_t end);
    // After a literal at a position before `pos`, a multiple of kSkipCheckEvery: when
    // the run of literals is long enough, parses it on sparsely up to its match, or to
    // the end (match_finder.h); returns where the parse goes on. Out of the parse loop,
    // which its state would crowd.
    [[gnu::noinline]] size_t parse_sparsely(size_t pos, std::vector<Token>& tokens);

    const uint8_t* data_;
    size_t size_;
    const LevelParams& params_;
    MatchFinder finder_;
    size_t chained_ = 0;  // positions below this one are chained
    size_t first_token_ = 0;  // the first of the tokens this parse appends
    // The hashes of the next search's position, worked out when its heads were
    // prefetched: every search but the first is at a position prefetched before it.
    size_t hashed_ = SIZE_MAX;
    MatchFinder::Hashes hashes_{};
    // Prefetches the heads of `pos` (at least four bytes before the end) and keeps its hashes.
    void prefetch_search_at(size_t pos) {
        hashes_ = finder_.prefetch_heads(pos);
        hashed_ = pos;
    }
};

// The tokens of the whole data at a lazy level (4 to 6) by the fused parse: the same
// as `find_tokens`.
std::vector<Token> lazy_tokens(const uint8_t* data, size_t size, int level);

}  // namespace qov::pack
