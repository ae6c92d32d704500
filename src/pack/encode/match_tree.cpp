// The match tree: binary search trees of positions, one per hash of three or four
// bytes.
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

#include "pack/encode/match_finder.h"

namespace qov::pack {

namespace {

constexpr uint32_t kHashMultiplier = 2654435761u;

uint32_t load_big_endian32(const uint8_t* p) {
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return std::endian::native == std::endian::little ? __builtin_bswap32(word) : word;
}

// The bytes `a` and `b` share, at most `limit`, a word at a time, reading up to 7 bytes
// past `limit`, which the caller has inside the data (little-endian only).
[[gnu::always_inline]] inline unsigned shared_words(const uint8_t* a, const uint8_t* b, unsigned limit) {
    for (unsigned n = 0;; n += sizeof(uint64_t)) {
        uint64_t x, y;
        std::memcpy(&x, a + n, sizeof x);
        std::memcpy(&y, b + n, sizeof y);
        if (x != y) return std::min(limit, n + static_cast<unsigned>(std::countr_zero(x ^ y)) / 8);
        if (n + sizeof(uint64_t) >= limit) return limit;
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
      hash_bits_(std::clamp(static_cast<unsigned>(std::bit_width(size)), kMinHashBits, kHashBits)),
      ring_mask_(std::min(kRingSize, std::bit_ceil(std::max<size_t>(size, 1))) - 1),
      head_(size_t{1} << hash_bits_, kNone),
      children_(2 * (ring_mask_ + 1), kNone) {
    if (size >= kNone) throw std::length_error("input too large");
    if (hash_bytes != 3 && hash_bytes != 4) throw std::invalid_argument("trees hash three or four bytes");
    if (hash_bytes_ == 4) head3_.assign(head_.size(), kNone);
}

inline unsigned MatchTree::hash_at(size_t pos) const {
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
    return hash_bytes_ == 4 ? walk_at<true, 4>(pos, out) : walk_at<true, 3>(pos, out);
}

void MatchTree::skip(size_t pos) {
    if (hash_bytes_ == 4)
        walk_at<false, 4>(pos, nullptr);
    else
        walk_at<false, 3>(pos, nullptr);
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
    if constexpr (kHashBytes == 4) {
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
// - The tree's settings are held in locals: the stores into the tables could otherwise
//   be taken to change them, and be read again at every node.
// - A node's shared length is not clamped to the key: a difference found past it, or
//   none, ends the walk there as a key equal to the new one does.
// - Where the three-byte table's match is the tree's root, as it is for most positions
//   with a match of four, the root is not compared again: its length is known.
template <bool kReport, unsigned kHashBytes>
unsigned MatchTree::roomy_walk(size_t pos, MatchCandidate* out) {
    const unsigned key_length = key_length_;
    const unsigned hash_shift = 32 - hash_bits_;
    uint32_t* const head = head_.data();
    uint32_t* const children = children_.data();
    const size_t ring_mask = ring_mask_;
    const uint8_t* const here = data_ + pos;
    const uint32_t four = load_big_endian32(here);
    const unsigned h = (kHashBytes == 4 ? four : four >> 8) * kHashMultiplier >> hash_shift;
    uint32_t candidate = head[h];
    // The next position's root, and its three-byte slot (the slot's load was the walk's
    // most frequent wait).
    const uint32_t next = load_big_endian32(here + 1);
    __builtin_prefetch(&head[(kHashBytes == 4 ? next : next >> 8) * kHashMultiplier >> hash_shift]);
    if constexpr (kHashBytes == 4) __builtin_prefetch(&head3_[(next >> 8) * kHashMultiplier >> hash_shift]);
    head[h] = static_cast<uint32_t>(pos);
    unsigned best = kMinMatch - 1;
    MatchCandidate* next_out = out;
    uint32_t* smaller_slot = &children[2 * (pos & ring_mask)];
    uint32_t* larger_slot = smaller_slot + 1;
    unsigned shared_with_smaller = 0, shared_with_larger = 0;
    unsigned depth_left = max_depth_;
    size_t distance = pos - size_t{candidate};
    unsigned length;  // at the node: the bytes shared, at least up to the first difference
    if constexpr (kHashBytes == 4) {
        uint32_t* const slot = &head3_[(four >> 8) * kHashMultiplier >> hash_shift];
        const uint32_t near = *slot;
        *slot = static_cast<uint32_t>(pos);
        if (kReport && pos - size_t{near} <= kMaxDistance) {
            length = shared_words(data_ + near, here, kMaxMatch);
            if (length >= kMinMatch) {
                best = length;
                *next_out++ = {static_cast<uint16_t>(length), static_cast<uint16_t>(pos - near)};
            }
            if (near == candidate) goto known_length;  // exact up to kMaxMatch
        }
    }
    for (;;) {
        if (distance > kMaxDistance) {
            *smaller_slot = *larger_slot = kNone;
            break;
        }
        length = std::min(shared_with_smaller, shared_with_larger);
        for (;;) {
            uint64_t x, y;
            std::memcpy(&x, here - distance + length, sizeof x);
            std::memcpy(&y, here + length, sizeof y);
            if (x != y) {
                length += static_cast<unsigned>(std::countr_zero(x ^ y)) / 8;
                break;
            }
            length += sizeof(uint64_t);
            if (length >= key_length) break;
        }
    known_length: __attribute__((unused));
        uint32_t* const node = &children[2 * (candidate & ring_mask)];
        if (length >= key_length) {
            *smaller_slot = node[0];
            *larger_slot = node[1];
            if constexpr (kReport) {
                // Extended past the key (a difference found past it is found again at once).
                if (length < kMaxMatch)
                    length += shared_words(here - distance + length, here + length, kMaxMatch - length);
                length = std::min(length, kMaxMatch);
                if (length > best) *next_out++ = {static_cast<uint16_t>(length), static_cast<uint16_t>(distance)};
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
            *smaller_slot = *larger_slot = kNone;  // what lies below is dropped
            break;
        }
    }
    return static_cast<unsigned>(next_out - out);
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
