// Block splitting: where the compressed stream starts a new block.
//
// Each block pays for its header, the three length lists, and in return sends its
// symbols in codes fitted to them alone; a new block pays off where the statistics
// change, from text to machine code, say, or from one kind of table to another. The
// splitter prices any run of tokens as a block from the counts of its symbols (their
// entropy, and a header priced by how many symbols it lists) and picks, among cut
// points every `granularity` tokens, the cuts of least total price by dynamic
// programming over the cut points.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pack/encode/block_writer.h"
#include "pack/encode/cost_model.h"
#include "pack/encode/token.h"

namespace qov::pack {

struct SplitOptions {
    unsigned granularity = 1024;   // tokens between cut points
    unsigned max_block = kMaxBlockSymbols;  // tokens per block, at most 65536
};

// Index of the first token of each block, in increasing order; the first is 0 and
// every block holds 1 to `max_block` tokens. Empty for no tokens.
std::vector<size_t> split_blocks(std::span<const Token> tokens, const SplitOptions& options = {});

// The price in bits of a block with these statistics: its symbols' entropy and an
// estimate of its header. Extra bits of positions are left out (no cut changes them).
double estimated_block_bits(const SymbolStats& stats);
// The price in bits of the tokens sent as one block, extra bits included.
double estimated_block_bits(std::span<const Token> tokens);

}  // namespace qov::pack
