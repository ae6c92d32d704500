// The match tree: every match worth knowing at a position, for the optimal parse.
//
// Positions that share a hash of their first three bytes hang in one binary search
// tree, ordered by their key, the bytes that follow them (up to 256), and with the
// newest position at the root. Inserting a position walks from the root towards its
// place, comparing as it goes, and re-hangs the nodes it passes under the new root.
// The walk meets the most recent position of every match length, so it reports, in
// increasing length, each length that beats the ones before with the nearest distance
// that reaches it.
//
// Two settings make the walk cheaper for a little less: a shorter key, which ends a
// walk at the first node whose key equals the new one (that node leaves the tree, and
// its match is extended past the key), so that long repeats are not compared to the
// end again and again; and trees by a hash of four or five bytes, which hold fewer
// positions each, with a table of the newest position per three-byte hash beside them
// for the nearest match of three (or more, where the trees miss it). Five-byte trees
// miss the matches of four bytes that lie beyond the nearest match of three.
//
// Away from the end of the data (the last kMaxMatch + 16 bytes), the walk compares a
// vector (or word) at a time without bounding each read by the data's end, and hashes from one
// load; `Reads::Bounded` keeps the plain walk everywhere, as the reference the tests
// hold the fast one to. There, too, the candidate table's loop runs inside the tree
// (`find_run`), a run of positions at a time with the tree's settings held between
// them; one position at a time through `find` and `skip` is its reference.
// `all_matches_reference` states the full result by brute force over the window; the
// tests hold the tree to it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/encode/token.h"

namespace qov::pack {

// One candidate: any length from the previous candidate's length + 1 up to `length`
// is reached with `distance`.
struct MatchCandidate {
    uint16_t length;
    uint16_t distance;
    constexpr bool operator==(const MatchCandidate&) const = default;
};

// At most this many candidates come back per position: lengths 3 to 256 each once.
constexpr unsigned kMaxCandidates = kMaxMatch - kMinMatch + 1;

class MatchTree {
public:
    // How the walk reads the bytes it compares (above).
    enum class Reads { Fast, Bounded };

    // `max_depth`: nodes compared per walk; the walk stops there and what lies below
    // is dropped from the tree (0 means no limit).
    // `key_length`: bytes of a position's key, kMinMatch to kMaxMatch. `hash_bytes`: 3,
    // or 4 or 5 for trees by four or five bytes beside the three-byte table.
    MatchTree(const uint8_t* data, size_t size, unsigned max_depth, unsigned key_length = kMaxMatch,
              unsigned hash_bytes = 3, Reads reads = Reads::Fast);

    // An empty root, child or slot: as a position, beyond any window.
    static constexpr uint32_t kNone = UINT32_MAX;

    // Inserts `pos` and writes its candidates to `out` (room for kMaxCandidates);
    // returns their number. Positions must come in increasing order, each once, via
    // `find` or `skip`.
    unsigned find(size_t pos, MatchCandidate* out);
    // Inserts `pos` without reporting.
    void skip(size_t pos);

    // A run of positions for the candidate table, in one loop with the tree's settings
    // held from one position to the next: inserts positions from `pos` on, in order,
    // as `find` would, each position p's candidates appended at out[used] and the total
    // so far then stored in first[p + 1 - base]. Where the last candidate is
    // `long_match` or longer, the positions it covers (up to `end`) are inserted as
    // `skip` would and given no candidates. Stops at `end`, at the last kRoomyMargin
    // bytes of the data (or at once where every read is bounded), or before a search
    // that would leave fewer than kMaxCandidates of `room`; returns the position
    // reached, from which the caller goes on with `find` and `skip`.
    size_t find_run(size_t pos, size_t end, unsigned long_match, MatchCandidate* out, size_t room, size_t& used,
                    uint32_t* first, size_t base);

private:
    // The tables grow with the data up to these sizes (see match_finder.h).
    static constexpr unsigned kHashBits = 16;
    static constexpr unsigned kMinHashBits = 8;
    // Five-byte trees and their three-byte table: a bit more, for fewer collisions
    // (the same candidates, found in fewer nodes, and fewer three-byte slots lost).
    static constexpr unsigned kFiveByteHashBits = 17;
    static constexpr size_t kRingSize = 32768;  // a power of two above the window

    // Room past a position that lets the walk read whole vectors (of up to 16 bytes) freely.
    static constexpr size_t kRoomyMargin = kMaxMatch + 16;

    // The plain walk, reads bounded by the data's end: the reference. kHashBytes: hash_bytes_.
    template <bool kReport, unsigned kHashBytes>
    unsigned walk(size_t pos, MatchCandidate* out);
    // The same walk for a `pos` at least kRoomyMargin bytes before the end (match_tree.cpp).
    template <bool kReport, unsigned kHashBytes>
    unsigned roomy_walk(size_t pos, MatchCandidate* out);
    template <unsigned kHashBytes>
    size_t roomy_run(size_t pos, size_t end, unsigned long_match, MatchCandidate* out, size_t room, size_t& used,
                     uint32_t* first, size_t base);
    template <bool kReport, unsigned kHashBytes>
    unsigned walk_at(size_t pos, MatchCandidate* out) {
        return pos + kRoomyMargin <= roomy_end_ ? roomy_walk<kReport, kHashBytes>(pos, out)
                                                : walk<kReport, kHashBytes>(pos, out);
    }
    unsigned hash_at(size_t pos) const;
    unsigned hash3_at(size_t pos) const;

    const uint8_t* data_;
    size_t size_;
    unsigned max_depth_;
    unsigned key_length_;
    unsigned hash_bytes_;
    size_t roomy_end_;  // the data's end, or 0 where every walk is bounded
    std::vector<uint32_t> head3_;  // four- and five-byte trees: by hash of three bytes, the newest position
    unsigned hash_bits_;  // of head_
    size_t ring_mask_;    // the ring's size less one
    std::vector<uint32_t> head_;      // by hash: the newest position, the tree's root
    // By position in the ring, two entries each: the child with smaller bytes, then
    // the one with larger bytes (side by side, so a node's children share a cache line).
    std::vector<uint32_t> children_;
    uint32_t* smaller(size_t pos) { return &children_[2 * (pos & ring_mask_)]; }
    uint32_t* larger(size_t pos) { return &children_[2 * (pos & ring_mask_) + 1]; }
};

// Reference: the same candidates found by comparing `pos` with every earlier position
// in the window, nearest first.
std::vector<MatchCandidate> all_matches_reference(const uint8_t* data, size_t size, size_t pos);

}  // namespace qov::pack
