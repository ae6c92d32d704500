// The match finder: LZ77 parsing over the 26624-byte window for the fast levels.
// Hash chains link every earlier position by its next three bytes; a search walks the
// chain of the current position for the longest earlier copy of 3 to 256 bytes.
//
// Levels 1 to 6 trade speed for ratio: levels 1 to 3 parse greedily (the longest match
// at each position is taken), levels 4 to 6 lazily (a match is held back for one byte
// when the next position offers a longer one), with longer chain walks as the level
// rises. The parse yields tokens; making blocks of them is the block writer's business.
// (Levels 7 to 9 parse optimally over the match tree instead: optimal_parse.h.)
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/encode/token.h"

namespace qov::pack {

constexpr int kMinLevel = 1;
constexpr int kMaxLevel = 9;
constexpr int kMaxChainLevel = 6;  // the last level parsed over hash chains

struct Match {
    unsigned length = 0;  // 0 when there is none
    unsigned distance = 0;
};

// How hard one level looks.
struct LevelParams {
    bool lazy;
    unsigned max_chain;     // chain entries examined per search
    unsigned nice_length;   // a match this long ends the search
    unsigned lazy_length;   // lazy: a match this long is taken without looking ahead
    unsigned good_length;   // lazy: a match this long shortens the look-ahead search
    unsigned insert_limit;  // greedy: positions inside longer matches are not chained
};

// The parameters of a chain level, 1 to kMaxChainLevel.
const LevelParams& level_params(int level);

class MatchFinder {
public:
    MatchFinder(const uint8_t* data, size_t size);

    // Chains position `pos`; positions must be added in increasing order. Positions
    // less than three bytes before the end have no hash and are left out.
    void insert(size_t pos);
    // The longest match at `pos` with an earlier chained position, within the window
    // and the end of the data, examining at most `max_chain` candidates and stopping at
    // `nice_length`. Matches no longer than `at_least` are not reported.
    Match longest(size_t pos, unsigned max_chain, unsigned nice_length, unsigned at_least = 0) const;

private:
    static constexpr unsigned kHashBits = 15;
    static constexpr unsigned kChainSize = 32768;  // a power of two above the window
    static constexpr uint32_t kNone = UINT32_MAX;

    unsigned hash_at(size_t pos) const;

    const uint8_t* data_;
    size_t size_;
    std::vector<uint32_t> head_;   // by hash: the latest position
    std::vector<uint32_t> chain_;  // by position mod kChainSize: the previous one
};

// Number of equal bytes at a and b, up to `limit`: the word-wise fast path and the
// byte-wise reference.
unsigned common_length(const uint8_t* a, const uint8_t* b, unsigned limit);
unsigned common_length_reference(const uint8_t* a, const uint8_t* b, unsigned limit);

// The greedy or lazy parse of one chain level, taken in pieces: each call goes on
// from where the last one stopped.
class ChainParser {
public:
    ChainParser(const uint8_t* data, size_t size, int level);
    // Appends the tokens of the bytes from the current position until at least `end`
    // (a last match may run past it); returns the position reached.
    size_t parse_until(size_t end, std::vector<Token>& tokens);

private:
    Match search(size_t pos, unsigned chain, unsigned at_least = 0) const;
    void insert_range(size_t from, size_t to);
    void greedy_until(size_t end, std::vector<Token>& tokens);
    void lazy_until(size_t end, std::vector<Token>& tokens);

    const uint8_t* data_;
    size_t size_;
    const LevelParams& params_;
    MatchFinder finder_;
    size_t pos_ = 0;
    Match current_;          // lazy: the match at pos_, already searched
    bool searched_ = false;  // lazy: current_ belongs to pos_
};

// Parses all of the data into tokens at a chain level (1 to kMaxChainLevel). Every
// match lies within the data seen so far and within the window.
std::vector<Token> find_tokens(const uint8_t* data, size_t size, int level);

}  // namespace qov::pack
