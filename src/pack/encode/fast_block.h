// The fast block writer: the blocks of a fast parse (fast_parse.h), written into a
// segment's bits.
//
// Each block's codes are built from the counts the parse made, its header is planned
// and written as the block writer does (block_writer.h), and its symbols go out
// through a 64-bit register that takes a whole token (a main code and a class code
// with its extra bits, at most 46 bits) before its whole bytes are stored at once.
// The bits are those of `write_token_block` for each block, one after the other: the
// reference the tests hold this to.
#pragma once
#include "pack/encode/compressor.h"
#include "pack/encode/fast_parse.h"

namespace qov::pack {

// Compresses bytes [history, size) of `data` (the first `history` bytes are the ones
// before them) into a segment's bits: each block of `block_tokens` tokens (1 to
// 65536) written as soon as it is parsed, so that the tokens in hand stay few.
SegmentBits compress_fast_segment(const uint8_t* data, size_t history, size_t size,
                                  unsigned block_tokens = kFastBlockTokens);

// The bits of a whole parse's blocks: those of `compress_fast_segment` for the same
// parse.
SegmentBits write_fast_blocks(const FastParse& parse);

}  // namespace qov::pack
