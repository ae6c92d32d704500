// Huffman codes for the block writer: optimal code lengths under a length limit,
// and the canonical codes that the decoder derives from a list of lengths.
//
// A code with two or more symbols comes out complete (its Kraft sum is exactly one),
// as the decoder demands. A code with one symbol, or none, gets no lengths at all: the
// block header sends it in its single-symbol form, and its symbol costs no bits.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace qov::pack {

constexpr unsigned kMaxCodeLength = 16;

// Code lengths (0 for an unused symbol) of an optimal prefix code for the frequencies
// in which no code is longer than `max_length` (1 to 16). All lengths are 0 when fewer
// than two frequencies are non-zero. Two or more used symbols need 2^max_length >= their
// number.
std::vector<uint8_t> limited_code_lengths(std::span<const uint32_t> frequencies,
                                          unsigned max_length);

// Reference: code lengths of a plain Huffman code, without a limit (same conventions).
std::vector<uint8_t> huffman_code_lengths(std::span<const uint32_t> frequencies);

// Canonical codes: for each length the codes are consecutive numbers given in increasing
// symbol order, and all codes of one length come before those of the next longer one.
// Each code is right-aligned in its length; unused symbols get 0.
std::vector<uint16_t> canonical_codes(std::span<const uint8_t> lengths);

// Kraft sum of the lengths in units of 2^−16: 65536 for a complete code. Lengths above
// 16 are not counted.
uint64_t kraft_sum(std::span<const uint8_t> lengths);

// Bits that the symbols take when coded with these lengths.
uint64_t coded_size(std::span<const uint32_t> frequencies, std::span<const uint8_t> lengths);

}  // namespace qov::pack
