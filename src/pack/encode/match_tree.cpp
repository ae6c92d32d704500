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
#include <stdexcept>

#include "pack/encode/match_finder.h"

namespace qov::pack {

MatchTree::MatchTree(const uint8_t* data, size_t size, unsigned max_depth, unsigned key_length, unsigned hash_bytes)
    : data_(data),
      size_(size),
      max_depth_(max_depth == 0 ? UINT32_MAX : max_depth),
      key_length_(std::clamp(key_length, kMinMatch, kMaxMatch)),
      hash_bytes_(hash_bytes),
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
        return (four * 2654435761u) >> (32 - hash_bits_);
    }
    return hash3_at(pos);
}

inline unsigned MatchTree::hash3_at(size_t pos) const {
    const uint32_t three = uint32_t{data_[pos]} << 16 | uint32_t{data_[pos + 1]} << 8 | data_[pos + 2];
    return (three * 2654435761u) >> (32 - hash_bits_);
}

unsigned MatchTree::find(size_t pos, MatchCandidate* out) { return walk<true>(pos, out); }

void MatchTree::skip(size_t pos) { walk<false>(pos, nullptr); }

template <bool kReport>
unsigned MatchTree::walk(size_t pos, MatchCandidate* out) {
    if (pos + hash_bytes_ > size_) return 0;  // too close to the end for a hash
    const unsigned limit = static_cast<unsigned>(std::min<size_t>(kMaxMatch, size_ - pos));
    const unsigned key_limit = std::min(limit, key_length_);
    const unsigned h = hash_at(pos);
    uint32_t candidate = head_[h];
    if (pos + 1 + hash_bytes_ <= size_) __builtin_prefetch(&head_[hash_at(pos + 1)]);  // the next root
    head_[h] = static_cast<uint32_t>(pos);
    unsigned best = kMinMatch - 1;
    unsigned count = 0;
    const uint8_t* here = data_ + pos;
    if (hash_bytes_ == 4) {
        // The nearest position with the same three bytes, unless a collision took its
        // place: nearer than any in the tree, so it comes first.
        const unsigned h3 = hash3_at(pos);
        const uint32_t near = head3_[h3];
        head3_[h3] = static_cast<uint32_t>(pos);
        if (kReport && near != kNone && pos - near <= kMaxDistance) {
            const unsigned length = common_length(data_ + near, here, limit);
            if (length >= kMinMatch) {
                best = length;
                out[count++] = {static_cast<uint16_t>(length), static_cast<uint16_t>(pos - near)};
            }
        }
    }

    // The new node takes the root's place; the slots still to fill are its smaller
    // side and its larger side, each deepening as nodes are hung there.
    uint32_t* smaller_slot = smaller(pos);
    uint32_t* larger_slot = larger(pos);
    unsigned shared_with_smaller = 0, shared_with_larger = 0;
    for (unsigned depth = 0;; ++depth) {
        if (candidate == kNone || pos - candidate > kMaxDistance || depth >= max_depth_) {
            *smaller_slot = *larger_slot = kNone;  // what lies below is dropped
            break;
        }
        const uint8_t* there = data_ + candidate;
        unsigned length = std::min(shared_with_smaller, shared_with_larger);
        length += common_length(there + length, here + length, key_limit - length);
        if (length == key_length_) {
            // Equal as far as keys go: the candidate leaves, its children take its place.
            *smaller_slot = *smaller(candidate);
            *larger_slot = *larger(candidate);
            if (kReport) {
                length += common_length(there + length, here + length, limit - length);
                if (length > best)
                    out[count++] = {static_cast<uint16_t>(length), static_cast<uint16_t>(pos - candidate)};
            }
            break;
        }
        if (kReport && length > best) {
            best = length;
            out[count++] = {static_cast<uint16_t>(length), static_cast<uint16_t>(pos - candidate)};
        }
        // A run that ends (length == key_limit) is smaller than the candidate's longer one.
        const bool candidate_smaller = length < key_limit && there[length] < here[length];
        if (candidate_smaller) {
            *smaller_slot = candidate;
            smaller_slot = larger(candidate);
            shared_with_smaller = length;
        } else {
            *larger_slot = candidate;
            larger_slot = smaller(candidate);
            shared_with_larger = length;
        }
        candidate = *(candidate_smaller ? smaller_slot : larger_slot);
    }
    return count;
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
