// Block splitting: where the compressed stream starts a new block.
//
// Each block pays for its header, the three length lists, and in return sends its
// symbols in codes fitted to them alone; a new block pays off where the statistics
// change, from text to machine code, say, or from one kind of table to another. The
// splitter prices any run of tokens as a block from the counts of its symbols (their
// entropy, and a header priced by how many symbols it lists) and picks, among cut
// points every `granularity` tokens, the cuts of least total price by dynamic
// programming over the cut points. Short blocks may lie between any cut points; long
// ones, where a few pieces more or less matter little, between every fourth, which
// keeps the search to a few prices per cut point. A coarse search may then be made
// finer cheaply: each cut moves, one after the other, to the point of least price for
// its two blocks among those every `fine_granularity` tokens around it.
//
// A cheaper search, for the fast levels, cuts as the blocks fill: each piece of
// `granularity` tokens either joins the block before it or starts a new one, whichever
// the prices favour (a new block is started a little eagerly: it grows and pays its
// header back), and the cuts are then moved as above; last, each block joins the one
// before it where the two are priced above the block they would make (an eager cut
// that did not pay, or one the moves left without its reason). It looks at each piece
// twice instead of at every block that the search over all cut points tries.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "pack/encode/block_writer.h"
#include "pack/encode/cost_model.h"
#include "pack/encode/token.h"

namespace qov::pack {

struct SplitOptions {
    unsigned granularity = 1024;   // tokens between cut points
    unsigned max_block = kMaxBlockSymbols;  // tokens per block, at most 65536
    unsigned fine_granularity = 0;  // 0, or finer: tokens between the points a cut may move to
    bool cut_as_blocks_fill = false;  // the cheaper search instead of the one over all cut points
};

// Index of the first token of each block, in increasing order; the first is 0 and
// every block holds 1 to `max_block` tokens. Empty for no tokens.
std::vector<size_t> split_blocks(std::span<const Token> tokens, const SplitOptions& options = {});
// What the cut search leaves for the block writer: each token's symbols
// (`symbol_pair`), and each block's counts of them, merged from the pieces' counts.
struct SplitSymbols {
    std::vector<SymbolPair> symbols;
    std::vector<BlockCounts> block_counts;
};
// The same, with the tokens' symbols and the blocks' counts left in `left`.
std::vector<size_t> split_blocks(std::span<const Token> tokens, const SplitOptions& options, SplitSymbols& left);

// Symbols of the two codes in one numbering: main-code symbols, then position classes.
constexpr unsigned kSymbolKinds = kMainSymbols + kPositionSymbols;

// Counts of symbol kinds as (kind, count) pairs.
using KindCounts = std::vector<std::pair<uint16_t, uint32_t>>;

// The price of a block whose symbols come in a few at a time, kept up to date as they
// come: the cut search grows every block it tries piece by piece.
class BlockPricer {
public:
    // `count` more of symbol `kind`.
    void add(unsigned kind, uint32_t count);
    // Each pair's count more of its kind, in order: what one `add` per pair gives, with
    // the running sums held in registers through the run.
    void add(std::span<const KindCounts::value_type> pairs);
    double bits() const;

private:
    // The entropy of one code's counts as they grow: N·log2(N) − Σ f·log2(f).
    struct Tally {
        uint64_t total = 0;
        double sum_count_log = 0;
        unsigned listed = 0;  // symbols that occur
        void grow(uint32_t before, uint32_t added);
        double bits() const;
    };

    struct Sums {
        Tally main, classes;
        unsigned zero_runs = 0;   // runs of absent main symbols before the last listed one
        unsigned last_class = 0;  // one past the highest class that occurs
    };
    static void add_to(std::array<uint32_t, kSymbolKinds>& counts, Sums& sums, unsigned kind, uint32_t count);

    std::array<uint32_t, kSymbolKinds> counts_{};
    Sums sums_;
};

// The symbols of a run of tokens as (kind, count) pairs, each kind once, in the order
// they first occur: the order in which the cut search adds them to a pricer.
KindCounts kind_counts(std::span<const Token> tokens);
// Reference: the same, each symbol looked up among the pairs so far.
KindCounts kind_counts_reference(std::span<const Token> tokens);

// The price in bits of a block with these statistics: its symbols' entropy and an
// estimate of its header. Extra bits of positions are left out (no cut changes them).
double estimated_block_bits(const SymbolStats& stats);
// The price in bits of the tokens sent as one block, extra bits included.
double estimated_block_bits(std::span<const Token> tokens);
// Reference: the same price summed straight from the counts.
double estimated_block_bits_reference(const SymbolStats& stats);

}  // namespace qov::pack
