// Huffman codes: length-limited lengths (a plain Huffman code when it keeps to the
// limit, as it nearly always does; package-merge when it does not), plain Huffman
// lengths by a priority queue as a reference, and canonical code assignment.
#include "pack/encode/huffman.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <queue>
#include <stdexcept>

namespace qov::pack {
namespace {

// A coin of package-merge: a leaf (one symbol) or a package of two earlier coins.
struct Coin {
    uint64_t weight;
    int symbol;  // the leaf's symbol, or -1 for a package
    uint32_t first, second;
};

// The used symbols in increasing order of frequency, in symbol order among equals.
// Each is sorted as one key, its frequency above its symbol, when both fit in 64 bits
// (always, for the alphabets of a block), which a plain sort orders as a stable sort by
// frequency would.
std::vector<unsigned> used_symbols_by_frequency(std::span<const uint32_t> frequencies) {
    std::vector<unsigned> used;
    constexpr unsigned kSymbolBits = 32;
    std::vector<uint64_t> keys;
    keys.reserve(frequencies.size());
    for (unsigned s = 0; s < frequencies.size(); ++s)
        if (frequencies[s] != 0) keys.push_back(uint64_t{frequencies[s]} << kSymbolBits | s);
    std::sort(keys.begin(), keys.end());
    used.reserve(keys.size());
    for (uint64_t key : keys) used.push_back(static_cast<unsigned>(key & 0xFFFFFFFFu));
    return used;
}

// Pairs neighbouring coins of a row into packages (an odd last coin is dropped).
std::vector<uint32_t> package(std::vector<Coin>& pool, const std::vector<uint32_t>& row) {
    std::vector<uint32_t> packages;
    for (size_t i = 0; i + 1 < row.size(); i += 2) {
        pool.push_back({pool[row[i]].weight + pool[row[i + 1]].weight, -1, row[i], row[i + 1]});
        packages.push_back(static_cast<uint32_t>(pool.size() - 1));
    }
    return packages;
}

// Merges the leaves with the packages by weight, leaves first among equals.
std::vector<uint32_t> merge(const std::vector<Coin>& pool, const std::vector<uint32_t>& leaves,
                            const std::vector<uint32_t>& packages) {
    std::vector<uint32_t> row(leaves.size() + packages.size());
    std::merge(leaves.begin(), leaves.end(), packages.begin(), packages.end(), row.begin(),
               [&](uint32_t a, uint32_t b) { return pool[a].weight < pool[b].weight; });
    return row;
}

// Each time a symbol's leaf lies inside a chosen coin, its code gets one bit longer.
void count_leaves(const std::vector<Coin>& pool, uint32_t coin, std::vector<uint8_t>& lengths) {
    std::vector<uint32_t> stack{coin};
    while (!stack.empty()) {
        const Coin& c = pool[stack.back()];
        stack.pop_back();
        if (c.symbol >= 0) {
            ++lengths[c.symbol];
        } else {
            stack.push_back(c.first);
            stack.push_back(c.second);
        }
    }
}

// The depth of each leaf in a Huffman tree over weights in increasing order. Two
// queues: the leaves, and the packages made so far, which come out in increasing
// order too; the lighter front is taken, a leaf first among equals. Node i < n is
// leaf i, node n + k the k-th package, and a parent is always made after its children.
std::vector<unsigned> huffman_depths_of_sorted(std::span<const uint64_t> weights) {
    const size_t n = weights.size();
    std::vector<uint64_t> package_weight(n - 1);
    std::vector<uint32_t> parent(2 * n - 1, 0);
    size_t leaf = 0, package = 0;
    auto weight_of = [&](size_t node) { return node < n ? weights[node] : package_weight[node - n]; };
    auto lightest = [&](size_t made) -> size_t {
        if (leaf < n && (package == made || weights[leaf] <= package_weight[package])) return leaf++;
        return n + package++;
    };
    for (size_t made = 0; made + 1 < n; ++made) {
        const size_t a = lightest(made), b = lightest(made);
        package_weight[made] = weight_of(a) + weight_of(b);
        parent[a] = parent[b] = static_cast<uint32_t>(n + made);
    }
    std::vector<unsigned> depth(2 * n - 1, 0);
    for (size_t node = 2 * n - 2; node-- > 0;) depth[node] = depth[parent[node]] + 1;
    depth.resize(n);
    return depth;
}

}  // namespace

std::vector<uint8_t> limited_code_lengths(std::span<const uint32_t> frequencies,
                                          unsigned max_length) {
    if (max_length < 1 || max_length > kMaxCodeLength)
        throw std::invalid_argument("code length limit must be 1 to 16");
    std::vector<uint8_t> lengths(frequencies.size(), 0);
    const std::vector<unsigned> used = used_symbols_by_frequency(frequencies);
    if (used.size() < 2) return lengths;
    if (used.size() > (size_t{1} << max_length))
        throw std::invalid_argument("too many symbols for the code length limit");

    // A plain Huffman code is optimal among all codes, so when it keeps to the limit it
    // is the answer.
    std::vector<uint64_t> weights(used.size());
    for (size_t i = 0; i < used.size(); ++i) weights[i] = frequencies[used[i]];
    const std::vector<unsigned> depths = huffman_depths_of_sorted(weights);
    if (*std::max_element(depths.begin(), depths.end()) <= max_length) {
        for (size_t i = 0; i < used.size(); ++i) lengths[used[i]] = static_cast<uint8_t>(depths[i]);
        return lengths;
    }

    // Package-merge: a row of coins for each length from the limit down to 1; the
    // 2n − 2 lightest coins of the last row choose the lengths.
    std::vector<Coin> pool;
    std::vector<uint32_t> leaves;
    for (unsigned s : used) {
        pool.push_back({frequencies[s], static_cast<int>(s), 0, 0});
        leaves.push_back(static_cast<uint32_t>(pool.size() - 1));
    }
    std::vector<uint32_t> row = leaves;
    for (unsigned level = 1; level < max_length; ++level) row = merge(pool, leaves, package(pool, row));
    const size_t chosen = 2 * used.size() - 2;
    for (size_t i = 0; i < chosen; ++i) count_leaves(pool, row[i], lengths);
    return lengths;
}

std::vector<uint8_t> huffman_code_lengths(std::span<const uint32_t> frequencies) {
    std::vector<uint8_t> lengths(frequencies.size(), 0);
    const std::vector<unsigned> used = used_symbols_by_frequency(frequencies);
    if (used.size() < 2) return lengths;

    // Nodes 0 … n−1 are the leaves; each merge of the two lightest adds a parent.
    std::vector<uint64_t> weight;
    std::vector<size_t> parent(2 * used.size() - 1, 0);
    using Entry = std::pair<uint64_t, size_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    for (unsigned s : used) {
        weight.push_back(frequencies[s]);
        queue.push({frequencies[s], weight.size() - 1});
    }
    while (queue.size() > 1) {
        Entry a = queue.top();
        queue.pop();
        Entry b = queue.top();
        queue.pop();
        weight.push_back(a.first + b.first);
        parent[a.second] = parent[b.second] = weight.size() - 1;
        queue.push({weight.back(), weight.size() - 1});
    }
    const size_t root = weight.size() - 1;
    for (size_t leaf = 0; leaf < used.size(); ++leaf) {
        unsigned depth = 0;
        for (size_t node = leaf; node != root; node = parent[node]) ++depth;
        lengths[used[leaf]] = static_cast<uint8_t>(depth);
    }
    return lengths;
}

std::vector<uint16_t> canonical_codes(std::span<const uint8_t> lengths) {
    // next_code[L]: the next free code of length L, right-aligned.
    uint32_t count[kMaxCodeLength + 1] = {};
    for (uint8_t length : lengths)
        if (length >= 1 && length <= kMaxCodeLength) ++count[length];
    uint32_t next_code[kMaxCodeLength + 1] = {};
    uint32_t code = 0;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
        next_code[length] = code;
        code = (code + count[length]) << 1;
    }
    std::vector<uint16_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] >= 1 && lengths[s] <= kMaxCodeLength)
            codes[s] = static_cast<uint16_t>(next_code[lengths[s]]++);
    return codes;
}

uint64_t kraft_sum(std::span<const uint8_t> lengths) {
    uint64_t sum = 0;
    for (uint8_t length : lengths)
        if (length >= 1 && length <= kMaxCodeLength) sum += uint64_t{1} << (kMaxCodeLength - length);
    return sum;
}

uint64_t coded_size(std::span<const uint32_t> frequencies, std::span<const uint8_t> lengths) {
    uint64_t bits = 0;
    for (size_t s = 0; s < frequencies.size() && s < lengths.size(); ++s)
        bits += uint64_t{frequencies[s]} * lengths[s];
    return bits;
}

}  // namespace qov::pack
