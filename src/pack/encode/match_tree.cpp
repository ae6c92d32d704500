// The match tree: binary search trees of positions, one per hash of three, four or
// five bytes.
//
// A node's key is the run of bytes at its position, `key_length` of them or up to the
// end of the data, a run that ends counting as smaller than any longer one. Every walk
// compares the new position with the nodes on its way down; at each node it knows,
// without looking, the bytes it shares with the nearest smaller and the nearest larger
// node passed so far, and compares only from there on.
#include "pack/encode/match_tree.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pack/encode/match_finder.h"

namespace qov::pack {

namespace {

constexpr uint32_t kHashMultiplier = 2654435761u;
constexpr uint64_t kHashMultiplier64 = 0x9E3779B97F4A7C15u;

// The hash of five bytes, little-endian in the low bytes of `word` (the bytes above
// them are shifted out), to `bits` bits.
inline unsigned hash_of_five(uint64_t word, unsigned bits) {
    return static_cast<unsigned>(((word << 24) * kHashMultiplier64) >> (64 - bits));
}

uint32_t load_big_endian32(const uint8_t* p) {
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return std::endian::native == std::endian::little ? __builtin_bswap32(word) : word;
}

// The bytes `a` and `b` share, at most `limit`, a vector of kCompareBytes at a time where
// there are vectors (else a word), reading up to kCompareBytes - 1 bytes past `limit`,
// which the caller has inside the data (little-endian only). A node's compare ends in
// its first step more often with vectors, and so mispredicts less often where it ends.
#if defined(__SSE2__)
constexpr unsigned kCompareBytes = 16;
[[gnu::always_inline]] inline unsigned first_difference(const uint8_t* a, const uint8_t* b) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xffffu;  // 0: all equal
}
[[gnu::always_inline]] inline unsigned difference_offset(unsigned difference) {
    return static_cast<unsigned>(std::countr_zero(difference));
}
#else
constexpr unsigned kCompareBytes = sizeof(uint64_t);
[[gnu::always_inline]] inline uint64_t first_difference(const uint8_t* a, const uint8_t* b) {
    uint64_t x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x ^ y;
}
[[gnu::always_inline]] inline unsigned difference_offset(uint64_t difference) {
    return static_cast<unsigned>(std::countr_zero(difference)) / 8;
}
#endif

[[gnu::always_inline]] inline unsigned shared_vectors(const uint8_t* a, const uint8_t* b, unsigned limit) {
    for (unsigned n = 0;; n += kCompareBytes) {
        if (const auto difference = first_difference(a + n, b + n))
            return std::min(limit, n + difference_offset(difference));
        if (n + kCompareBytes >= limit) return limit;
    }
}

}  // namespace

MatchTree::MatchTree(const uint8_t* data, size_t size, unsigned max_depth, unsigned key_length, unsigned hash_bytes,
                     Reads reads)
    : data_(data),
      size_(size),
      max_depth_(max_depth == 0 ? UINT32_MAX : max_depth),
      key_length_(std::clamp(key_length, kMinMatch, kMaxMatch)),
      hash_bytes_(hash_bytes),
      roomy_end_(reads == Reads::Fast && std::endian::native == std::endian::little ? size : 0),
      hash_bits_(std::clamp(static_cast<unsigned>(std::bit_width(size)), kMinHashBits,
                            hash_bytes == 5 ? kFiveByteHashBits : kHashBits)),
      ring_mask_(std::min(kRingSize, std::bit_ceil(std::max<size_t>(size, 1))) - 1),
      head_(size_t{1} << hash_bits_, kNone),
      children_(2 * (ring_mask_ + 1), kNone) {
    if (size >= kNone) throw std::length_error("input too large");
    if (hash_bytes < 3 || hash_bytes > 5) throw std::invalid_argument("trees hash three, four or five bytes");
    if (hash_bytes_ >= 4) head3_.assign(head_.size(), kNone);
}

inline unsigned MatchTree::hash_at(size_t pos) const {
    if (hash_bytes_ == 5) {
        uint64_t five = 0;  // little-endian, as the fast walk loads it
        for (unsigned i = 0; i < 5; ++i) five |= uint64_t{data_[pos + i]} << (8 * i);
        return hash_of_five(five, hash_bits_);
    }
    if (hash_bytes_ == 4) {
        const uint32_t four = uint32_t{data_[pos]} << 24 | uint32_t{data_[pos + 1]} << 16 |
                              uint32_t{data_[pos + 2]} << 8 | data_[pos + 3];
        return (four * kHashMultiplier) >> (32 - hash_bits_);
    }
    return hash3_at(pos);
}

inline unsigned MatchTree::hash3_at(size_t pos) const {
    const uint32_t three = uint32_t{data_[pos]} << 16 | uint32_t{data_[pos + 1]} << 8 | data_[pos + 2];
    return (three * kHashMultiplier) >> (32 - hash_bits_);
}

unsigned MatchTree::find(size_t pos, MatchCandidate* out) {
    switch (hash_bytes_) {
    case 5: return walk_at<true, 5>(pos, out);
    case 4: return walk_at<true, 4>(pos, out);
    default: return walk_at<true, 3>(pos, out);
    }
}

void MatchTree::skip(size_t pos) {
    switch (hash_bytes_) {
    case 5: walk_at<false, 5>(pos, nullptr); break;
    case 4: walk_at<false, 4>(pos, nullptr); break;
    default: walk_at<false, 3>(pos, nullptr);
    }
}

template <bool kReport, unsigned kHashBytes>
unsigned MatchTree::walk(size_t pos, MatchCandidate* out) {
    if (pos + kHashBytes > size_) return 0;  // too close to the end for a hash
    const unsigned limit = static_cast<unsigned>(std::min<size_t>(kMaxMatch, size_ - pos));
    const unsigned key_limit = std::min(limit, key_length_);
    const uint8_t* here = data_ + pos;
    const unsigned h = hash_at(pos);
    uint32_t candidate = head_[h];
    if (pos + 1 + kHashBytes <= size_) __builtin_prefetch(&head_[hash_at(pos + 1)]);  // the next root
    head_[h] = static_cast<uint32_t>(pos);
    unsigned best = kMinMatch - 1;
    MatchCandidate* next_out = out;  // where the next candidate goes
    if constexpr (kHashBytes >= 4) {
        // The nearest position with the same three bytes, unless a collision took its
        // place: nearer than any in the tree, so it comes first.
        uint32_t* const slot = &head3_[hash3_at(pos)];
        const uint32_t near = *slot;
        *slot = static_cast<uint32_t>(pos);
        if (kReport && pos - size_t{near} <= kMaxDistance) {  // kNone is never that near
            const unsigned length = common_length(data_ + near, here, limit);
            if (length >= kMinMatch) {
                best = length;
                *next_out++ = {static_cast<uint16_t>(length), static_cast<uint16_t>(pos - near)};
            }
        }
    }

    // The new node takes the root's place; the slots still to fill are its smaller
    // side and its larger side, each deepening as nodes are hung there.
    uint32_t* smaller_slot = smaller(pos);
    uint32_t* larger_slot = larger(pos);
    unsigned shared_with_smaller = 0, shared_with_larger = 0;
    for (unsigned depth_left = max_depth_;; --depth_left) {
        // kNone, as a position, lies beyond any window.
        const size_t distance = pos - size_t{candidate};
        if (distance > kMaxDistance || depth_left == 0) {
            *smaller_slot = *larger_slot = kNone;  // what lies below is dropped
            break;
        }
        const uint8_t* there = here - distance;
        unsigned length = std::min(shared_with_smaller, shared_with_larger);
        length += common_length(there + length, here + length, key_limit - length);
        if (length == key_length_) {
            // Equal as far as keys go: the candidate leaves, its children take its place.
            *smaller_slot = *smaller(candidate);
            *larger_slot = *larger(candidate);
            if (kReport) {
                length += common_length(there + length, here + length, limit - length);
                if (length > best) *next_out++ = {static_cast<uint16_t>(length), static_cast<uint16_t>(distance)};
            }
            break;
        }
        if (kReport && length > best) {
            best = length;
            *next_out++ = {static_cast<uint16_t>(length), static_cast<uint16_t>(distance)};
        }
        // A run that ends (length == key_limit) is smaller than the candidate's longer one.
        if (length < key_limit && there[length] < here[length]) {
            *smaller_slot = candidate;
            smaller_slot = larger(candidate);
            shared_with_smaller = length;
            candidate = *smaller_slot;
        } else {
            *larger_slot = candidate;
            larger_slot = smaller(candidate);
            shared_with_larger = length;
            candidate = *larger_slot;
        }
    }
    return static_cast<unsigned>(next_out - out);
}

// The same walk where the key and a whole match, and the words read past them, lie
// inside the data: the same trees and the same candidates, for fewer instructions.
// - Bytes are compared a word at a time and the hashes come from one load.
// - The tree's settings are held in locals (`RoomyTree`): the stores into the tables
//   could otherwise be taken to change them, and be read again at every node.
// - A node's shared length is not clamped to the key: a difference found past it, or
//   none, ends the walk there as a key equal to the new one does.
// - Where the three-byte table's match is the tree's root, as it is for most positions
//   with a match of four, the root is not compared again: its length is known.
namespace {

// The tree's settings and tables, copied out of the tree for one walk or one run.
struct RoomyTree {
    const uint8_t* data;
    uint32_t* head;
    uint32_t* head3;
    uint32_t* children;
    size_t ring_mask;
    unsigned key_length;
    unsigned max_depth;
    unsigned hash_shift;
};

// The tree's hash of the bytes at `at`, whose first four (big-endian) are `four`.
template <unsigned kHashBytes>
[[gnu::always_inline]] inline unsigned tree_hash(const RoomyTree& t, uint32_t four, const uint8_t* at) {
    if constexpr (kHashBytes == 5) {
        uint64_t eight;
        std::memcpy(&eight, at, sizeof eight);
        return hash_of_five(eight, 32 - t.hash_shift);
    }
    return (kHashBytes == 4 ? four : four >> 8) * kHashMultiplier >> t.hash_shift;
}
[[gnu::always_inline]] inline unsigned three_hash(const RoomyTree& t, uint32_t four) {
    return (four >> 8) * kHashMultiplier >> t.hash_shift;
}

// The next position's root, and its three-byte slot (the slot's load was the walk's
// most frequent wait).
template <unsigned kHashBytes>
[[gnu::always_inline]] inline void prefetch_roots(const RoomyTree& t, uint32_t next_four, const uint8_t* next) {
    __builtin_prefetch(&t.head[tree_hash<kHashBytes>(t, next_four, next)]);
    if constexpr (kHashBytes >= 4) __builtin_prefetch(&t.head3[three_hash(t, next_four)]);
}

// Inserts `pos`, whose first four bytes (big-endian) are `four`, and writes its
// candidates from `out` on; returns the end of what it wrote, and the last one's
// length in `longest` (kMinMatch - 1 for none).
template <bool kReport, unsigned kHashBytes>
[[gnu::always_inline]] inline MatchCandidate* roomy_insert(const RoomyTree& t, size_t pos, uint32_t four,
                                                          MatchCandidate* out, unsigned& longest) {
    const uint8_t* const here = t.data + pos;
    uint32_t* const root = &t.head[tree_hash<kHashBytes>(t, four, here)];
    uint32_t candidate = *root;
    *root = static_cast<uint32_t>(pos);
    unsigned best = kMinMatch - 1;
    MatchCandidate* next_out = out;
    uint32_t* smaller_slot = &t.children[2 * (pos & t.ring_mask)];
    uint32_t* larger_slot = smaller_slot + 1;
    unsigned shared_with_smaller = 0, shared_with_larger = 0;
    unsigned depth_left = t.max_depth;
    size_t distance = pos - size_t{candidate};
    unsigned length;  // at the node: the bytes shared, at least up to the first difference
    if constexpr (kHashBytes >= 4) {
        uint32_t* const slot = &t.head3[three_hash(t, four)];
        const uint32_t near = *slot;
        *slot = static_cast<uint32_t>(pos);
        if (kReport && pos - size_t{near} <= kMaxDistance) {
            length = shared_vectors(t.data + near, here, kMaxMatch);
            if (length >= kMinMatch) {
                best = length;
                *next_out++ = {static_cast<uint16_t>(length), static_cast<uint16_t>(pos - near)};
            }
            if (near == candidate) goto known_length;  // exact up to kMaxMatch
        }
    }
    for (;;) {
        if (distance > kMaxDistance) {
            *smaller_slot = *larger_slot = MatchTree::kNone;
            break;
        }
        length = std::min(shared_with_smaller, shared_with_larger);
        for (;;) {
            if (const auto difference = first_difference(here - distance + length, here + length)) {
                length += difference_offset(difference);
                break;
            }
            length += kCompareBytes;
            if (length >= t.key_length) break;
        }
    known_length: __attribute__((unused));
        uint32_t* const node = &t.children[2 * (candidate & t.ring_mask)];
        if (length >= t.key_length) {
            *smaller_slot = node[0];
            *larger_slot = node[1];
            if constexpr (kReport) {
                // Extended past the key (a difference found past it is found again at once).
                if (length < kMaxMatch)
                    length += shared_vectors(here - distance + length, here + length, kMaxMatch - length);
                length = std::min(length, kMaxMatch);
                if (length > best) {
                    best = length;
                    *next_out++ = {static_cast<uint16_t>(length), static_cast<uint16_t>(distance)};
                }
            }
            break;
        }
        if constexpr (kReport) {
            // Written in any case and kept if longer: below the key, fewer than
            // kMaxCandidates are out, so the slot is inside the caller's room.
            *next_out = {static_cast<uint16_t>(length), static_cast<uint16_t>(distance)};
            next_out += length > best;
            best = std::max(best, length);
        }
        if (here[length - distance] < here[length]) {
            *smaller_slot = candidate;
            smaller_slot = node + 1;
            shared_with_smaller = length;
            candidate = node[1];
        } else {
            *larger_slot = candidate;
            larger_slot = node;
            shared_with_larger = length;
            candidate = node[0];
        }
        distance = pos - size_t{candidate};
        if (--depth_left == 0) {
            *smaller_slot = *larger_slot = MatchTree::kNone;  // what lies below is dropped
            break;
        }
    }
    longest = best;
    return next_out;
}

}  // namespace

template <bool kReport, unsigned kHashBytes>
unsigned MatchTree::roomy_walk(size_t pos, MatchCandidate* out) {
    const RoomyTree t{data_, head_.data(), head3_.data(), children_.data(), ring_mask_, key_length_, max_depth_,
                      32 - hash_bits_};
    prefetch_roots<kHashBytes>(t, load_big_endian32(data_ + pos + 1), data_ + pos + 1);
    unsigned longest;
    return static_cast<unsigned>(
        roomy_insert<kReport, kHashBytes>(t, pos, load_big_endian32(data_ + pos), out, longest) - out);
}

size_t MatchTree::find_run(size_t pos, size_t end, unsigned long_match, MatchCandidate* out, size_t room,
                           size_t& used, uint32_t* first, size_t base) {
    switch (hash_bytes_) {
    case 5: return roomy_run<5>(pos, end, long_match, out, room, used, first, base);
    case 4: return roomy_run<4>(pos, end, long_match, out, room, used, first, base);
    default: return roomy_run<3>(pos, end, long_match, out, room, used, first, base);
    }
}

// The table's loop and the walks in one: the settings are read once, and each
// position's first word, loaded for the previous one's prefetch, is kept for its own
// hashes.
template <unsigned kHashBytes>
size_t MatchTree::roomy_run(size_t pos, size_t end, unsigned long_match, MatchCandidate* out, size_t room,
                            size_t& used, uint32_t* first, size_t base) {
    if (room - used < kMaxCandidates) return pos;
    const RoomyTree t{data_, head_.data(), head3_.data(), children_.data(), ring_mask_, key_length_, max_depth_,
                      32 - hash_bits_};
    const size_t roomy_limit = roomy_end_ >= kRoomyMargin ? roomy_end_ - kRoomyMargin + 1 : 0;
    const size_t search_end = std::min(end, roomy_limit);
    size_t written = used;
    const size_t last_search = room - kMaxCandidates;  // room for one more search after it
    uint32_t four = pos < search_end ? load_big_endian32(t.data + pos) : 0;
    while (pos < search_end && written <= last_search) {
        const uint32_t next_four = load_big_endian32(t.data + pos + 1);
        prefetch_roots<kHashBytes>(t, next_four, t.data + pos + 1);
        unsigned longest;
        written = static_cast<size_t>(roomy_insert<true, kHashBytes>(t, pos, four, out + written, longest) - out);
        ++pos;
        first[pos - base] = static_cast<uint32_t>(written);
        four = next_four;
        if (longest < long_match) continue;
        // A long match is taken as it stands: the positions inside are only inserted.
        const size_t covered_end = std::min(end, pos - 1 + longest);
        for (const size_t roomy_end = std::min(covered_end, roomy_limit); pos < roomy_end; ++pos) {
            const uint32_t after = load_big_endian32(t.data + pos + 1);
            prefetch_roots<kHashBytes>(t, after, t.data + pos + 1);
            unsigned unused;
            roomy_insert<false, kHashBytes>(t, pos, four, nullptr, unused);
            four = after;
            first[pos + 1 - base] = static_cast<uint32_t>(written);
        }
        for (; pos < covered_end; ++pos) {  // near the data's end
            walk<false, kHashBytes>(pos, nullptr);
            first[pos + 1 - base] = static_cast<uint32_t>(written);
        }
    }
    used = written;
    return pos;
}

std::vector<MatchCandidate> all_matches_reference(const uint8_t* data, size_t size, size_t pos) {
    std::vector<MatchCandidate> found;
    if (pos + kMinMatch > size) return found;
    const unsigned limit = static_cast<unsigned>(std::min<size_t>(kMaxMatch, size - pos));
    unsigned best = kMinMatch - 1;
    for (size_t distance = 1; distance <= std::min<size_t>(pos, kMaxDistance); ++distance) {
        const unsigned length = common_length_reference(data + pos - distance, data + pos, limit);
        if (length > best) {
            best = length;
            found.push_back({static_cast<uint16_t>(length), static_cast<uint16_t>(distance)});
        }
    }
    return found;
}

}  // namespace qov::pack
