// The match finder: LZ77 parsing over the 26624-byte window for the fast levels.
// Hash chains link every earlier position by its next four bytes; a search walks the
// chain of the current position, nearest first, for earlier copies of 4 to 256 bytes,
// after a look at the latest position that shares the next three bytes (a match of
// three is only worth sending from nearby, so the nearest one is the one to try).
//
// Matches are weighed by their worth, a rough count of what they save: four points
// for each byte they cover, less one for each bit of their distance (about what the
// position's extra bits cost). A search returns the worthiest of the ever longer
// matches it meets; the parse compares matches at neighbouring positions by worth.
//
// Levels 1 to 6 trade speed for ratio: levels 1 to 3 parse greedily (the match found
// at a position is taken), levels 4 to 6 lazily (a match is held back when one or two
// positions further on a worthier one starts, and then starts as early as its bytes
// allow), with longer chain walks as the level
// rises. The parse yields tokens; making blocks of them is the block writer's
// business. The lazy levels run in a fused form of the same parse (lazy_parse.h),
// with ChainParser as its reference. (Levels 7 to 9 parse optimally over the match tree: optimal_parse.h.)
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pack/encode/token.h"

namespace qov::pack {

constexpr int kMinLevel = 1;
constexpr int kMaxLevel = 12;
constexpr int kMaxChainLevel = 6;  // the last level parsed over hash chains
constexpr unsigned kMaxShortMatchDistance = 8192;

struct Match {
    unsigned length = 0;  // 0 when there is none
    unsigned distance = 0;
};

// Four points per byte covered, less one per bit of the distance.
inline int match_worth(const Match& m) {
    return 4 * static_cast<int>(m.length) - static_cast<int>(std::bit_width(m.distance));
}

// How hard one level looks.
struct LevelParams {
    unsigned lookahead;     // 0: greedy; 1 or 2: positions ahead that a lazy match is weighed against
    unsigned max_chain;     // chain entries examined per search
    unsigned nice_length;   // a match this long ends the search
    unsigned lazy_length;   // lazy: a match this long is taken without looking ahead
    unsigned good_length;   // lazy: a match this long looks ahead with a shorter chain,
    unsigned good_divisor;  // lazy: max_chain / good_divisor
    unsigned insert_limit;  // greedy: positions inside longer matches are not chained
    unsigned skip_after;    // lazy: searches in a row without a match after which the
                            // parse searches less often (below); 0: never
};

// The parameters of a chain level, 1 to kMaxChainLevel.
const LevelParams& level_params(int level);

// The lazy parse's rules (levels 4 to 6).
// A match ahead must be worth this much more than the one in hand, whose start it
// puts off by one or by two literals.
inline constexpr int kLookaheadMargin[] = {0, 2, 5};
// The search a step or two ahead walks this fraction of the chain: two steps ahead the
// match in hand is seldom beaten, so that search is kept short (at level 6, the
// three-byte match and one chain entry).
inline constexpr unsigned kAheadChainDivisor[] = {1, 1, 32};
// A match `step` positions ahead of `m` can beat it only when it is longer than this:
// a match of `n` bytes at a distance of at least one bit is worth at most 4 n - 1,
// and it must be worth more than `m` by the step's margin, so 4 n is at least
// match_worth(m) + margin + 2. The search ahead passes over the shorter ones (the
// ever longer matches it meets beyond this length are the same, so its result wins
// just when the full search's would).
inline unsigned shortest_worthier(const Match& m, unsigned step) {
    const int needed = match_worth(m) + kLookaheadMargin[step] + 2;  // at least 1: m has 3 bytes, 15 bits of distance at most
    return static_cast<unsigned>(needed - 1) / 4;                     // ceil(needed / 4) - 1
}
// A match that the lookahead put off by a literal or two starts earlier where it can:
// while the byte before it equals the byte before its source, the match takes that
// literal in (the same end, a token less). `first` is the first of those literals.
inline void start_earlier(const uint8_t* data, size_t first, size_t& start, Match& m) {
    while (start > first && m.length < kMaxMatch && start - 1 >= m.distance &&
           data[start - 1] == data[start - 1 - m.distance]) {
        --start;
        ++m.length;
    }
}

// Through a long run without a match the lazy parse searches less often. At every
// kSkipCheckEvery-th position that ends with a literal, a run of more than the level's
// `skip_after` literals since the last match (counted up to kSkipRunCount) turns the
// parse sparse: before each search, (searches so far in the run / kSkipDivisor)
// positions, at most kMaxSkip, are taken as literals without a search (but chained,
// for later searches to find). The match that ends the run is taken as found, without
// a look ahead, and takes in the literals before it back to the run's first
// (`take_in_literals`), which wins back most of what the positions passed over would
// have found. Data that barely compresses is parsed in about three quarters of its
// former time, for a few bytes more.
inline constexpr size_t kSkipCheckEvery = 16;
inline constexpr size_t kSkipRunCount = 2 * kMaxMatch;
inline constexpr size_t kSkipDivisor = 32;
inline constexpr size_t kMaxSkip = 8;
// The positions passed over before a search after `misses` searches in a row without a match.
inline size_t positions_skipped(size_t misses) { return std::min(misses / kSkipDivisor, kMaxSkip); }
// The match `m` at `start` that ends a sparse run takes in the literals before it,
// back to `first`, while each equals the byte its distance before it. Where it would
// grow past kMaxMatch, the bytes taken in go first as a match of their own at the same
// distance (of kMinMatch to kMaxMatch bytes): its length is returned, else 0. `start`
// moves to the first byte taken in.
inline unsigned take_in_literals(const uint8_t* data, size_t first, size_t& start, Match& m) {
    const size_t most = std::min<size_t>(start - first, 2 * kMaxMatch - m.length);  // a leading match fits
    size_t back = 0;
    while (back < most && start - back - 1 >= m.distance && data[start - back - 1] == data[start - back - 1 - m.distance])
        ++back;
    start -= back;
    const unsigned total = m.length + static_cast<unsigned>(back);
    if (total <= kMaxMatch) {
        m.length = total;
        return 0;
    }
    const unsigned lead = std::max(total - kMaxMatch, kMinMatch);
    m.length = total - lead;
    return lead;
}

class LazyParse;

class MatchFinder {
public:
    MatchFinder(const uint8_t* data, size_t size);

    // Chains position `pos`; positions must be added in increasing order, each after
    // its own search. Positions less than four bytes before the end are not chained,
    // and the last two not even noted as the latest of their three bytes.
    void insert(size_t pos);
    // The worthiest of the ever longer matches of `pos` with earlier chained positions,
    // within the window and the end of the data, examining at most `max_chain`
    // candidates and stopping at a match of `nice_length`. Matches no longer than
    // `at_least` are passed over, and so is a match of three bytes from further back
    // than kMaxShortMatchDistance: it costs more than its literals.
    Match best(size_t pos, unsigned max_chain, unsigned nice_length, unsigned at_least = 0) const;

    // The fast path of the parsers: `best(pos, …)` then `insert(pos)`, the same result,
    // with the position's bytes read and hashed once.
    Match best_then_insert(size_t pos, unsigned max_chain, unsigned nice_length, unsigned at_least = 0);
    // The fast path of `insert` for a run of positions [from, to), each hashed from
    // one load of its bytes.
    void insert_run(size_t from, size_t to) {
        const size_t fast_end = size_ >= kHashedBytes ? std::min(to, size_ - kHashedBytes + 1) : from;
        // Tables at their full sizes (any member of 64 KiB or more) take the shifts as
        // constants: a shift by a register costs more than one by a constant.
        if (hash_bits_ == kHashBits && short_hash_bits_ == kShortHashBits)
            link_run(from, fast_end, 32 - kShortHashBits, 32 - kHashBits);
        else
            link_run(from, fast_end, short_hash_shift_, hash_shift_);
        for (from = std::max(from, fast_end); from < to; ++from) insert(from);
    }
    // The chained position `k` links (1 to kLinksPerEntry) before the chained position
    // `from` on its chain, read from `from`'s entry, or kNone when one of those links
    // reaches before `oldest`; the reference follows the nearest link `k` times.
    uint32_t chained_before(uint32_t from, unsigned k, uint32_t oldest) const;
    uint32_t chained_before_reference(uint32_t from, unsigned k, uint32_t oldest) const;
    static constexpr unsigned kLinksPerEntry = 4;
    static constexpr uint32_t kNone = UINT32_MAX;

private:
    friend class LazyParse;  // the fused fast path of the lazy parse works these tables directly

    // The tables grow with the data up to these sizes, so that a small member costs
    // little to set up: a hash of 2^16 heads for a member of 64 KiB or more, and a
    // chain ring of 32768 entries (a power of two above the window).
    static constexpr unsigned kHashBits = 16;
    static constexpr unsigned kMinHashBits = 8;
    static constexpr unsigned kChainSize = 32768;

    static constexpr unsigned kShortHashBits = 14;
    static constexpr unsigned kHashedBytes = 4;  // what the chains link positions by

    // A chain entry holds kLinksPerEntry distances in lanes of 16 bits. A position
    // with no link within the window links kNoLink back, past the window, so that no
    // link is longer than kNoLink: the lanes up to the first one beyond the window
    // (at most kMaxDistance + kNoLink) are then exact, and a walk stops at that one.
    // The lanes after it may carry into one another and are never read.
    using ChainEntry = uint64_t;
    static constexpr unsigned kLaneBits = 16;
    static constexpr ChainEntry kLaneOnes = 0x0001000100010001;  // 1 in every lane
    static constexpr uint32_t kNoLink = 0x7fff;  // a distance to nothing: longer than the window
    static constexpr ChainEntry kNoLinks = kNoLink * kLaneOnes;
    static_assert(kNoLink > kMaxDistance && kNoLink + kMaxDistance < (1u << kLaneBits));
    // The distance in lane `k` of the entry `links`.
    static unsigned lane(ChainEntry links, unsigned k) {
        return static_cast<unsigned>(links >> (k * kLaneBits)) & ((1u << kLaneBits) - 1);
    }
    // Multiplicative hashing: the top bits of the product.
    static constexpr uint32_t kHashMultiplier = 2654435761u;

    // Offers the match at `near` (within the window), taken into `chosen` if longer
    // than `longest` and not a three-byte match from too far; true when the search can
    // end there (a nice length or the limit reached).
    bool offer_near(size_t pos, uint32_t near, unsigned limit, unsigned nice_length, Match& chosen,
                    unsigned& longest) const;
    // Walks the chain from `candidate` (within the window, at or after `oldest`) for a
    // match longer than `longest` (at least kMinMatch) and up to `limit`, at most
    // `max_chain` steps (at least 1), keeping the worthiest of the ever longer ones
    // found; `chosen` is the match found before the walk, if any. The reference
    // follows one link at a time; the fast path takes kLinksPerEntry candidates per
    // load of a chain entry (the same candidates, in the same order).
    Match walk_chain_reference(size_t pos, uint32_t candidate, uint32_t oldest, unsigned longest, unsigned limit,
                               unsigned nice_length, unsigned max_chain, Match chosen) const;
    Match walk_chain(size_t pos, uint32_t candidate, uint32_t oldest, unsigned longest, unsigned limit,
                     unsigned nice_length, unsigned max_chain, Match chosen) const;

    unsigned hash_at(size_t pos) const;        // of the next four bytes
    unsigned short_hash_at(size_t pos) const;  // of the next three bytes

    // Both hashes of a position from its next four bytes, loaded as one word.
    struct Hashes {
        unsigned of_three, of_four;
    };
    Hashes hashes_of(uint32_t four) const { return hashes_of(four, short_hash_shift_, hash_shift_); }
    // The same with the shifts that leave each hash's bits.
    static Hashes hashes_of(uint32_t four, unsigned short_shift, unsigned shift) {
        uint32_t three;  // the first three bytes, the first one highest
        if constexpr (std::endian::native == std::endian::little) three = __builtin_bswap32(four) >> 8;
        else three = four >> 8;
        return {(three * kHashMultiplier) >> short_shift, (four * kHashMultiplier) >> shift};
    }
    // The chain entry of a position linked to `previous` (kNone or earlier): the
    // distances to it and to the ones before it, `previous`'s own entry moved up a
    // lane with `back` added to every lane. `previous`'s entry is still its own: the
    // ring is longer than the window.
    ChainEntry chain_entry(size_t pos, uint32_t previous) const {
        return chain_entry(chain_.data(), chain_mask_, pos, previous);
    }
    // The same from the ring `chain` of mask `chain_mask`.
    static ChainEntry chain_entry(const ChainEntry* chain, size_t chain_mask, size_t pos, uint32_t previous) {
        const size_t back = pos - previous;  // huge for kNone
        if (back > kMaxDistance) return kNoLinks;
        // One multiplication, where the compiler would spread `back` over the lanes by
        // shifts and adds, four instructions more on the way of every chained position.
        ChainEntry ones = kLaneOnes;
        asm("" : "+r"(ones));
        return (chain[previous & chain_mask] << kLaneBits) + back * ones;
    }
    // Chains the positions [from, to), each at least four bytes before the end, with
    // the hashes' shifts given. The tables and the settings are held in locals: the
    // stores into the tables could otherwise be taken to change them, and they would be
    // read again at every position.
    [[gnu::always_inline]] void link_run(size_t from, size_t to, unsigned short_shift, unsigned shift) {
        const uint8_t* const data = data_;
        uint32_t* const heads = head_.data();
        uint32_t* const short_heads = short_head_.data();
        ChainEntry* const chain = chain_.data();
        const size_t chain_mask = chain_mask_;
        for (; from < to; ++from) {
            uint32_t four;
            std::memcpy(&four, data + from, sizeof four);
            const Hashes h = hashes_of(four, short_shift, shift);
            const uint32_t previous = heads[h.of_four];
            short_heads[h.of_three] = static_cast<uint32_t>(from);
            chain[from & chain_mask] = chain_entry(chain, chain_mask, from, previous);
            heads[h.of_four] = static_cast<uint32_t>(from);
        }
    }
    // Makes `pos` the latest of its hashes, linked to `previous`, the latest before it.
    void link(size_t pos, const Hashes& h, uint32_t previous) {
        short_head_[h.of_three] = static_cast<uint32_t>(pos);
        chain_[pos & chain_mask_] = chain_entry(pos, previous);
        head_[h.of_four] = static_cast<uint32_t>(pos);
    }
    // Starts loading the heads of `pos`'s hashes into the cache, for a search there
    // soon, and returns the hashes; `pos` is at least four bytes before the end.
    // (Always inlined: a call to a function that only prefetches is taken for one
    // without effects and dropped.)
    [[gnu::always_inline]] Hashes prefetch_heads(size_t pos) const {
        uint32_t four;
        std::memcpy(&four, data_ + pos, sizeof four);
        const Hashes h = hashes_of(four);
        __builtin_prefetch(&head_[h.of_four]);
        __builtin_prefetch(&short_head_[h.of_three]);
        return h;
    }
    // The search of `best`, given the latest position of the three bytes and of the four;
    // with the reference walk of the chain, or the fast one.
    template <bool kReference>
    Match search(size_t pos, uint32_t near, uint32_t candidate, unsigned max_chain, unsigned nice_length,
                 unsigned at_least) const;

    const uint8_t* data_;
    size_t size_;
    unsigned hash_bits_;        // of head_
    unsigned short_hash_bits_;  // of short_head_
    unsigned hash_shift_, short_hash_shift_;  // 32 less each: what leaves a hash's bits of the product
    size_t chain_mask_;         // chain_'s size less one
    std::vector<uint32_t> short_head_;  // by hash of three bytes: the latest position
    std::vector<uint32_t> head_;        // by hash of four bytes: the latest position
    // By position mod kChainSize, kLinksPerEntry distances: how far back the previous
    // position of the same hash lies (the lowest lane), the one before that (the next
    // lane), and so on, to the first beyond the window. A walk reads them with one
    // load, so that it waits for one load every kLinksPerEntry candidates.
    std::vector<ChainEntry> chain_;
};

// Number of equal bytes at a and b, up to `limit`: the word-wise fast path and the
// byte-wise reference.
unsigned common_length_reference(const uint8_t* a, const uint8_t* b, unsigned limit);
inline unsigned common_length(const uint8_t* a, const uint8_t* b, unsigned limit) {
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
        while (n < limit && a[n] == b[n]) ++n;
        return n;
    }
}

[[gnu::always_inline]] inline bool MatchFinder::offer_near(size_t pos, uint32_t near, unsigned limit,
                                                           unsigned nice_length, Match& chosen,
                                                           unsigned& longest) const {
    const Match m{common_length(data_ + near, data_ + pos, limit), static_cast<unsigned>(pos - near)};
    const bool too_far = m.length == kMinMatch && m.distance > kMaxShortMatchDistance;
    if (m.length <= longest || too_far) return false;
    chosen = m;
    longest = m.length;
    return m.length >= nice_length || m.length == limit;
}

[[gnu::always_inline]] inline Match MatchFinder::walk_chain(size_t pos, uint32_t candidate, uint32_t oldest, unsigned longest,
                                                            unsigned limit, unsigned nice_length, unsigned max_chain,
                                                            Match chosen) const {
    const uint8_t* here = data_ + pos;
    const ChainEntry* chain = chain_.data();
    const size_t chain_mask = chain_mask_;  // held in a register: nothing in the walk changes it
    // Quick test: a longer match agrees on the four bytes that end one past the
    // present length, which lie at `ends + candidate`.
    const uint8_t* ends = data_ + longest - 3;
    uint32_t ends_here;
    std::memcpy(&ends_here, here + longest - 3, sizeof ends_here);
    // Offers the candidate at `at`; true when the walk ends there (a nice length or the limit).
    auto ends_at = [&](uint32_t at) __attribute__((always_inline)) {
        uint32_t ends_there;
        std::memcpy(&ends_there, ends + at, sizeof ends_there);
        if (ends_there == ends_here) [[unlikely]] {
            const unsigned length = common_length(data_ + at, here, limit);
            if (length > longest) {
                longest = length;
                const Match m{length, static_cast<unsigned>(pos - at)};
                if (chosen.length == 0 || match_worth(m) >= match_worth(chosen)) chosen = m;
                if (length >= nice_length || length == limit) return true;
                ends = data_ + longest - 3;
                std::memcpy(&ends_here, here + longest - 3, sizeof ends_here);
            }
        }
        return false;
    };
    // `candidate`'s entry gives the next kLinksPerEntry candidates; the window test of
    // each (its own link less than the distance from it to `oldest`) is put in terms
    // of `candidate`.
    static_assert(kLinksPerEntry == 4, "the steps below take the four lanes in turn");
    // The entries walked in full come first, counted as entries; then the steps of
    // the last one (1 to kLinksPerEntry).
    unsigned steps = (max_chain - 1) % kLinksPerEntry + 1;
    for (unsigned whole = (max_chain - 1) / kLinksPerEntry; whole != 0; --whole) {
        const ChainEntry links = chain[candidate & chain_mask];
        const unsigned one = lane(links, 0), two = lane(links, 1), three = lane(links, 2), four = lane(links, 3);
        if (ends_at(candidate) || candidate - oldest < one) return chosen;
        if (ends_at(candidate - one) || candidate - oldest < two) return chosen;
        if (ends_at(candidate - two) || candidate - oldest < three) return chosen;
        if (ends_at(candidate - three) || candidate - oldest < four) return chosen;
        candidate -= four;
    }
    const ChainEntry links = chain[candidate & chain_mask];
    const unsigned one = lane(links, 0), two = lane(links, 1), three = lane(links, 2);
    if (ends_at(candidate) || --steps == 0 || candidate - oldest < one) return chosen;
    if (ends_at(candidate - one) || --steps == 0 || candidate - oldest < two) return chosen;
    if (ends_at(candidate - two) || --steps == 0 || candidate - oldest < three) return chosen;
    ends_at(candidate - three);
    return chosen;
}

// The greedy or lazy parse of one chain level, taken in pieces: each call goes on
// from where the last one stopped.
class ChainParser {
public:
    ChainParser(const uint8_t* data, size_t size, int level);
    // Chains the positions before `pos` without parsing them (they are the history a
    // segment is primed with) and goes on from `pos`; only before the first parse.
    void skip_to(size_t pos);
    // Appends the tokens of the bytes from the current position until at least `end`
    // (a last match may run past it); returns the position reached.
    size_t parse_until(size_t end, std::vector<Token>& tokens);

private:
    // The finder's best match at `pos`, which is then chained (with the positions
    // before it not yet chained).
    Match search(size_t pos, unsigned chain, unsigned at_least = 0);
    void chain_below(size_t end);  // chains the positions not yet chained below `end`
    void greedy_until(size_t end, std::vector<Token>& tokens);
    void lazy_until(size_t end, std::vector<Token>& tokens);
    // The sparse parse of a long run without matches, up to its match or `end`.
    void sparse_until(size_t end, std::vector<Token>& tokens);

    const uint8_t* data_;
    size_t size_;
    const LevelParams& params_;
    MatchFinder finder_;
    size_t pos_ = 0;        // the next byte to parse
    size_t chained_ = 0;    // positions below this one are chained (or passed over)
    size_t run_start_ = 0;  // lazy: the first literal since the last match
};

// Parses all of the data into tokens at a chain level (1 to kMaxChainLevel). Every
// match lies within the data seen so far and within the window.
std::vector<Token> find_tokens(const uint8_t* data, size_t size, int level);

}  // namespace qov::pack
