// Block splitting: block prices from symbol counts, and the cheapest cuts.
#include "pack/encode/block_split.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace qov::pack {
namespace {

// Blocks of up to kFinePieces pieces may start and end at any cut point; longer ones
// start and end at every kCoarseStep-th (a multiple of it, kFinePieces ends on one).
constexpr size_t kFinePieces = 16;
constexpr size_t kCoarseStep = 4;

// A piece starts a new block when the two blocks cost at most this many bits more
// than the one (tuned on the bench corpus: a new block grows and pays its header back).
constexpr double kEagerCutBits = 200;

// Header price: the symbol count, the pre-code list, the two count fields and the
// position list's lengths, then for the main list each listed length and each run of
// absent symbols between them.
constexpr double kHeaderFixedBits = 16 + 60 + 9 + 5;
constexpr double kBitsPerListedLength = 3.0;
constexpr double kBitsPerZeroRun = 7.0;
constexpr double kBitsPerClassLength = 3.0;

double header_bits(unsigned listed, unsigned zero_runs, unsigned last_class) {
    return kHeaderFixedBits + kBitsPerListedLength * listed + kBitsPerZeroRun * zero_runs +
           kBitsPerClassLength * last_class;
}

// f·log2(f) for every count a block can hold.
const std::vector<double> kCountLog = [] {
    std::vector<double> t(kMaxBlockSymbols + 1, 0.0);
    for (size_t f = 2; f < t.size(); ++f) t[f] = double(f) * std::log2(double(f));
    return t;
}();

inline double count_log(uint64_t f) {
    return f < kCountLog.size() ? kCountLog[f] : double(f) * std::log2(double(f));
}

unsigned symbol_kind_of_position(const Token& t) {
    return kMainSymbols + position_class(match_position(t));
}

// A literal's class is counted in a slot past every kind and then dropped, so that the
// counting loop does not branch on the kind of token.
constexpr unsigned kNoKind = kMainSymbols + kNoClassSlot;
using KindScratch = std::array<uint32_t, kNoKind + 1>;

// The symbols of a run of tokens as (kind, count) pairs, each kind once, in the order
// they first occur (the order the pricer adds them in, which its sums depend on). Each
// kind is written at the end of the list of kinds seen and the list grows past it only
// when it is new, so that neither the kind of token nor a kind's newness branches.
class SparseCounter {
public:
    explicit SparseCounter(KindScratch& scratch) : scratch_(scratch) {}
    void count(SymbolPair symbols) {
        count_kind(symbols.main);
        count_kind(kMainSymbols + symbols.class_or_none);
    }
    // The pairs, in order; the scratch counts are left at zero.
    KindCounts pairs() {
        KindCounts pairs;
        pairs.reserve(listed_);
        for (size_t i = 0; i < listed_; ++i) {
            const unsigned kind = seen_[i];
            if (kind != kNoKind) pairs.push_back({static_cast<uint16_t>(kind), scratch_[kind]});
            scratch_[kind] = 0;
        }
        return pairs;
    }

private:
    void count_kind(unsigned kind) {
        seen_[listed_] = static_cast<uint16_t>(kind);
        listed_ += scratch_[kind]++ == 0;
    }

    KindScratch& scratch_;
    std::array<uint16_t, kNoKind + 1> seen_;
    size_t listed_ = 0;
};

// The counts of a run of tokens whose symbols were found already.
KindCounts sparse_counts(std::span<const SymbolPair> symbols, KindScratch& scratch) {
    SparseCounter counter(scratch);
    for (const SymbolPair pair : symbols) counter.count(pair);
    return counter.pairs();
}

// The counts of a run of tokens, each token's symbols kept in `kept` as they are found.
KindCounts sparse_counts_keeping(std::span<const Token> tokens, SymbolPair* kept, KindScratch& scratch) {
    SparseCounter counter(scratch);
    for (size_t i = 0; i < tokens.size(); ++i) {
        kept[i] = symbol_pair(tokens[i]);
        counter.count(kept[i]);
    }
    return counter.pairs();
}

// The symbols of runs of pieces: merged from the pieces' own counts.
KindCounts merged_counts(std::span<const KindCounts> pieces, KindScratch& scratch) {
    KindCounts pairs;
    for (const KindCounts& piece : pieces)
        for (const auto& [kind, n] : piece) {
            if (scratch[kind] == 0) pairs.push_back({kind, 0});
            scratch[kind] += n;
        }
    for (auto& [kind, n] : pairs) {
        n = scratch[kind];
        scratch[kind] = 0;
    }
    return pairs;
}

// Adds the symbols of tokens [from, to) to a block being priced: the whole pieces of
// `granularity` tokens among them from their counts, the rest token by token.
class RangeAdder {
public:
    static constexpr size_t kFewTokens = 256;  // added one by one, without gathering their counts first

    RangeAdder(std::span<const SymbolPair> symbols, std::span<const KindCounts> pieces, size_t granularity)
        : symbols_(symbols), pieces_(pieces), granularity_(granularity) {}

    void add(BlockPricer& block, size_t from, size_t to) {
        const size_t first = (from + granularity_ - 1) / granularity_, last = to / granularity_;
        if (first >= last) return add_tokens(block, from, to);
        add_tokens(block, from, first * granularity_);
        for (size_t k = first; k < last; ++k)
            block.add(pieces_[k]);
        add_tokens(block, last * granularity_, to);
    }

private:
    void add_tokens(BlockPricer& block, size_t from, size_t to) {
        if (to - from <= kFewTokens) {
            // Each token's symbols one at a time, in order; a literal's class is written
            // and passed over, so that the loop does not branch on the kind of token.
            size_t n = 0;
            for (const SymbolPair symbols : symbols_.subspan(from, to - from)) {
                few_[n++] = {symbols.main, 1};
                few_[n] = {static_cast<uint16_t>(kMainSymbols + symbols.class_or_none), 1};
                n += symbols.class_or_none != kNoClassSlot;
            }
            block.add(std::span(few_.data(), n));
            return;
        }
        block.add(sparse_counts(symbols_.subspan(from, to - from), scratch_));
    }

    std::span<const SymbolPair> symbols_;
    std::span<const KindCounts> pieces_;
    size_t granularity_;
    KindScratch scratch_{};
    std::array<KindCounts::value_type, 2 * kFewTokens + 1> few_;
};

// Moves each cut, from the first on, to the cheapest of the points every
// `fine_granularity` tokens less than `granularity` away, between its neighbours and
// within the largest block on either side. The blocks on either side are priced
// from their far ends: one up to the nearest point tried, then a point at a time.
void move_cuts(std::span<const SymbolPair> symbols, std::span<const KindCounts> pieces, const SplitOptions& options,
               std::vector<size_t>& starts) {
    RangeAdder adder(symbols, pieces, options.granularity);
    const size_t step = options.fine_granularity;
    const size_t reach = (options.granularity - 1) / step;
    std::vector<size_t> tried;
    std::vector<double> left, right;
    for (size_t c = 1; c < starts.size(); ++c) {
        const size_t begin = starts[c - 1], cut = starts[c];
        const size_t end = c + 1 < starts.size() ? starts[c + 1] : symbols.size();
        tried.clear();
        for (size_t d = reach; d > 0; --d)
            if (cut >= begin + d * step + 1) tried.push_back(cut - d * step);
        tried.push_back(cut);
        for (size_t d = 1; d <= reach && cut + d * step < end; ++d) tried.push_back(cut + d * step);
        std::erase_if(tried, [&](size_t p) { return p - begin > options.max_block || end - p > options.max_block; });
        if (tried.size() < 2) continue;
        left.assign(tried.size(), 0);
        right.assign(tried.size(), 0);
        BlockPricer before;
        adder.add(before, begin, tried.front());
        left[0] = before.bits();
        for (size_t i = 1; i < tried.size(); ++i) {
            adder.add(before, tried[i - 1], tried[i]);
            left[i] = before.bits();
        }
        BlockPricer after;
        adder.add(after, tried.back(), end);
        right.back() = after.bits();
        for (size_t i = tried.size() - 1; i-- > 0;) {
            adder.add(after, tried[i], tried[i + 1]);
            right[i] = after.bits();
        }
        size_t best = 0;
        for (size_t i = 1; i < tried.size(); ++i)
            if (left[i] + right[i] < left[best] + right[best]) best = i;
        starts[c] = tried[best];
    }
}

// Where blocks start when each piece either joins the block before it or starts a
// new one: the index of each block's first piece.
std::vector<size_t> cuts_as_blocks_fill(std::span<const size_t> points, std::span<const KindCounts> pieces,
                                        size_t max_block) {
    std::vector<size_t> firsts{0};
    BlockPricer block;
    block.add(pieces[0]);
    double block_bits = block.bits();
    for (size_t k = 1; k < pieces.size(); ++k) {
        BlockPricer alone;  // and `block` grows into the joined block
        alone.add(pieces[k]);
        block.add(pieces[k]);
        const double alone_bits = alone.bits(), joined_bits = block.bits();
        const bool fits = points[k + 1] - points[firsts.back()] <= max_block;
        if (!fits || block_bits + alone_bits <= joined_bits + kEagerCutBits) {
            firsts.push_back(k);
            block = alone;
            block_bits = alone_bits;
        } else {
            block_bits = joined_bits;
        }
    }
    return firsts;
}

}  // namespace

[[gnu::always_inline]] inline void BlockPricer::Tally::grow(uint32_t before, uint32_t added) {
    // The count after bounds the one before, so one test finds both in the table.
    const uint64_t after = uint64_t{before} + added;
    if (after < kCountLog.size()) [[likely]]
        sum_count_log += kCountLog[after] - kCountLog[before];
    else
        sum_count_log += count_log(after) - count_log(before);
    total += added;
    if (before == 0) ++listed;
}

double BlockPricer::Tally::bits() const {
    return listed < 2 ? 0 : count_log(total) - sum_count_log;  // one symbol: no bits at all
}

[[gnu::always_inline]] inline void BlockPricer::add_to(std::array<uint32_t, kSymbolKinds>& counts, Sums& sums,
                                                       unsigned kind, uint32_t count) {
    const uint32_t before = counts[kind];
    counts[kind] += count;
    if (kind >= kMainSymbols) {
        sums.classes.grow(before, count);
        sums.last_class = std::max(sums.last_class, kind - kMainSymbols + 1);
        return;
    }
    sums.main.grow(before, count);
    if (before != 0) return;
    // A run of absent symbols ends at each listed symbol whose left neighbour is absent.
    if (kind > 0 && counts[kind - 1] == 0) ++sums.zero_runs;
    if (kind + 1 < kMainSymbols && counts[kind + 1] != 0) --sums.zero_runs;
}

void BlockPricer::add(unsigned kind, uint32_t count) { add_to(counts_, sums_, kind, count); }

void BlockPricer::add(std::span<const KindCounts::value_type> pairs) {
    Sums sums = sums_;
    for (const auto& [kind, count] : pairs) add_to(counts_, sums, kind, count);
    sums_ = sums;
}

double BlockPricer::bits() const {
    return sums_.main.bits() + sums_.classes.bits() +
           header_bits(sums_.main.listed, sums_.zero_runs, sums_.last_class);
}

double estimated_block_bits_reference(const SymbolStats& stats) {
    // Entropy of each code, and what its header lists, straight from the counts.
    auto entropy = [](std::span<const uint32_t> counts, unsigned& listed) {
        uint64_t total = 0;
        double sum = 0;
        listed = 0;
        for (uint32_t f : counts) {
            if (f == 0) continue;
            ++listed;
            total += f;
            sum += double(f) * std::log2(double(f));
        }
        return listed < 2 ? 0.0 : double(total) * std::log2(double(total)) - sum;
    };
    unsigned listed = 0, classes_listed = 0, zero_runs = 0, last_class = 0;
    const double bits = entropy(stats.main, listed) + entropy(stats.classes, classes_listed);
    for (unsigned s = 1; s < kMainSymbols; ++s) zero_runs += stats.main[s] != 0 && stats.main[s - 1] == 0;
    for (unsigned j = 0; j < kPositionSymbols; ++j)
        if (stats.classes[j] != 0) last_class = j + 1;
    return bits + header_bits(listed, zero_runs, last_class);
}

double estimated_block_bits(const SymbolStats& stats) {
    BlockPricer pricer;
    for (unsigned s = 0; s < kMainSymbols; ++s)
        if (stats.main[s]) pricer.add(s, stats.main[s]);
    for (unsigned j = 0; j < kPositionSymbols; ++j)
        if (stats.classes[j]) pricer.add(kMainSymbols + j, stats.classes[j]);
    return pricer.bits();
}

double estimated_block_bits(std::span<const Token> tokens) {
    SymbolStats stats;
    uint64_t extra_bits = 0;
    for (const Token& t : tokens) {
        stats.add(t);
        if (!t.is_literal()) extra_bits += position_extra_bit_count(position_class(match_position(t)));
    }
    return estimated_block_bits(stats) + double(extra_bits);
}

KindCounts kind_counts(std::span<const Token> tokens) {
    KindScratch scratch{};
    std::vector<SymbolPair> kept(tokens.size());
    return sparse_counts_keeping(tokens, kept.data(), scratch);
}

// Each symbol looked up among the pairs so far.
KindCounts kind_counts_reference(std::span<const Token> tokens) {
    KindCounts pairs;
    for (const Token& t : tokens) {
        auto count = [&](unsigned kind) {
            auto at = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == kind; });
            if (at == pairs.end()) pairs.push_back({static_cast<uint16_t>(kind), 1});
            else ++at->second;
        };
        count(main_symbol(t));
        if (!t.is_literal()) count(symbol_kind_of_position(t));
    }
    return pairs;
}

namespace {

// Each block's counts: the pieces wholly inside it from their counts, the rest of its
// tokens one by one.
std::vector<BlockCounts> counts_of_blocks(std::span<const SymbolPair> symbols, std::span<const KindCounts> pieces,
                                          size_t granularity, std::span<const size_t> starts) {
    std::vector<BlockCounts> blocks(starts.size());
    auto count_tokens = [&](BlockCounts& counts, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) count_symbols(counts, symbols[i]);
    };
    for (size_t b = 0; b < starts.size(); ++b) {
        BlockCounts& counts = blocks[b];
        counts.fill(0);
        const size_t from = starts[b], to = b + 1 < starts.size() ? starts[b + 1] : symbols.size();
        const size_t first = (from + granularity - 1) / granularity, last = to / granularity;
        if (first >= last || pieces.empty()) {
            count_tokens(counts, from, to);
            continue;
        }
        count_tokens(counts, from, first * granularity);
        for (size_t k = first; k < last; ++k)
            for (const auto& [kind, n] : pieces[k]) counts[kind] += n;
        count_tokens(counts, last * granularity, to);
    }
    return blocks;
}

// The price of a block from its counts (estimated_block_bits of the same statistics).
double price_of_counts(const BlockCounts& counts) {
    BlockPricer pricer;
    for (unsigned kind = 0; kind < kSymbolKinds; ++kind)
        if (counts[kind] != 0) pricer.add(kind, counts[kind]);
    return pricer.bits();
}

// Blocks cut as they fill start a little eagerly, and a cut that the moves took away
// from where it paid may no longer pay: each block, from the second on, joins the one
// before it (as it now stands) when the joined block is priced below the two and fits.
void join_blocks_that_pay(size_t tokens, size_t max_block, std::vector<size_t>& starts,
                          std::vector<BlockCounts>& counts) {
    if (starts.size() < 2) return;
    size_t kept = 0;  // blocks [0, kept] are the ones kept so far
    double kept_bits = price_of_counts(counts[0]);
    BlockCounts joined;
    for (size_t b = 1; b < starts.size(); ++b) {
        const size_t end = b + 1 < starts.size() ? starts[b + 1] : tokens;
        const double bits = price_of_counts(counts[b]);
        if (end - starts[kept] <= max_block) {
            for (size_t k = 0; k < joined.size(); ++k) joined[k] = counts[kept][k] + counts[b][k];
            const double joined_bits = price_of_counts(joined);
            if (joined_bits < kept_bits + bits) {
                counts[kept] = joined;
                kept_bits = joined_bits;
                continue;
            }
        }
        ++kept;
        starts[kept] = starts[b];
        counts[kept] = counts[b];
        kept_bits = bits;
    }
    starts.resize(kept + 1);
    counts.resize(kept + 1);
}

}  // namespace

std::vector<size_t> split_blocks(std::span<const Token> tokens, const SplitOptions& options) {
    SplitSymbols left;
    return split_blocks(tokens, options, left);
}

std::vector<size_t> split_blocks(std::span<const Token> tokens, const SplitOptions& options, SplitSymbols& left) {
    std::vector<SymbolPair>& symbols = left.symbols;
    left.block_counts.clear();
    if (options.granularity == 0 || options.max_block == 0 || options.max_block > kMaxBlockSymbols)
        throw std::invalid_argument("bad split options");
    std::vector<size_t> starts;
    symbols.resize(tokens.size());
    if (tokens.empty()) return starts;
    if (options.max_block <= options.granularity) {
        for (size_t i = 0; i < tokens.size(); ++i) symbols[i] = symbol_pair(tokens[i]);
        // No cut point inside a block: blocks of `max_block` tokens.
        for (size_t p = 0; p < tokens.size(); p += options.max_block) starts.push_back(p);
        left.block_counts = counts_of_blocks(symbols, {}, options.granularity, starts);
        return starts;
    }

    // Cut points every `granularity` tokens and at the end; the symbols of each piece,
    // and of each run of kCoarseStep pieces from a coarse point.
    std::vector<size_t> points;
    for (size_t p = 0; p < tokens.size(); p += options.granularity) points.push_back(p);
    points.push_back(tokens.size());
    const size_t pieces = points.size() - 1;
    std::vector<KindCounts> fine(pieces);
    KindScratch scratch{};
    for (size_t k = 0; k < pieces; ++k)
        fine[k] = sparse_counts_keeping(tokens.subspan(points[k], points[k + 1] - points[k]),
                                        symbols.data() + points[k], scratch);
    const bool move = options.fine_granularity != 0 && options.fine_granularity < options.granularity;
    if (options.cut_as_blocks_fill) {
        for (size_t first : cuts_as_blocks_fill(points, fine, options.max_block)) starts.push_back(points[first]);
        if (move) move_cuts(symbols, fine, options, starts);
        left.block_counts = counts_of_blocks(symbols, fine, options.granularity, starts);
        join_blocks_that_pay(symbols.size(), options.max_block, starts, left.block_counts);
        return starts;
    }
    std::vector<KindCounts> coarse((pieces + kCoarseStep - 1) / kCoarseStep);
    for (size_t c = 0; c < coarse.size(); ++c) {
        const size_t first = c * kCoarseStep, last = std::min(pieces, first + kCoarseStep);
        coarse[c] = merged_counts(std::span(fine).subspan(first, last - first), scratch);
    }

    // price[k]: least total price of the tokens before point k; from[k]: where the last
    // block before point k starts. Every block from point j is priced as it grows:
    // piece by piece up to kFinePieces, then, from a coarse point, by whole runs of
    // kCoarseStep pieces up to the largest block allowed.
    std::vector<double> price(points.size(), std::numeric_limits<double>::infinity());
    std::vector<size_t> from(points.size(), 0);
    price[0] = 0;
    auto fits = [&](size_t j, size_t k) { return points[k] - points[j] <= options.max_block; };
    for (size_t j = 0; j < pieces; ++j) {
        BlockPricer block;
        auto grow = [&](const KindCounts& counts, size_t k) {
            block.add(counts);
            const double total = price[j] + block.bits();
            if (total < price[k]) {
                price[k] = total;
                from[k] = j;
            }
        };
        size_t k = j;
        for (; k < pieces && k - j < kFinePieces && fits(j, k + 1); ++k) grow(fine[k], k + 1);
        if (j % kCoarseStep != 0) continue;
        for (; k < pieces; k += kCoarseStep) {
            const size_t next = std::min(pieces, k + kCoarseStep);
            if (!fits(j, next)) break;
            grow(coarse[k / kCoarseStep], next);
        }
    }
    for (size_t k = points.size() - 1; k > 0; k = from[k]) starts.push_back(points[from[k]]);
    std::reverse(starts.begin(), starts.end());
    if (move) move_cuts(symbols, fine, options, starts);
    left.block_counts = counts_of_blocks(symbols, fine, options.granularity, starts);
    return starts;
}

}  // namespace qov::pack
