// Huffman code tables: the block headers of the compressed stream and the decoding of
// single symbols with the block's three canonical codes.
//
// A block header sends the block's symbol count and three lists of code lengths: the
// pre-code (19 symbols), which codes the main code's lengths; the main code (510
// symbols: literals 0 to 255, match lengths 256 to 509); and the position code (17
// classes). Each list becomes a direct table indexed by the next 8 or 12 bits, with a
// small tree for longer codes. The pre-code and the position code share one length
// array and one table, one after the other.
//
// Data that cannot form a usable code ends the run with "Bad file data" ("Bad file
// data or bad password", after a pause, for a garbled member).
#pragma once
#include <cstdint>

namespace qov {

constexpr unsigned kPreCodeSymbols = 19;
constexpr unsigned kMainSymbols = 510;
constexpr unsigned kPositionSymbols = 17;
constexpr unsigned kMaxCodeLength = 16;

constexpr unsigned kAuxTableBits = 8;
constexpr unsigned kMainTableBits = 12;
constexpr unsigned kAuxTableSize = 1u << kAuxTableBits;
constexpr unsigned kMainTableSize = 1u << kMainTableBits;
// Enough nodes for the tree of any complete code of the largest alphabet.
constexpr unsigned kTreeSize = 2 * kMainSymbols - 1;

// read_aux_lengths without the skip field.
constexpr unsigned kNoSkip = ~0u;

// Code lengths (0: symbol absent, else 1 to 16): pre-code, then position code.
extern uint8_t aux_lengths[kPreCodeSymbols];
extern uint8_t main_lengths[kMainSymbols];
// Entries are symbols (below the code's symbol count) or tree node numbers.
extern uint16_t aux_table[kAuxTableSize];
extern uint16_t main_table[kMainTableSize];
// The tree below the tables: the node or symbol reached on a 0 or a 1 bit.
extern uint16_t child0[kTreeSize];
extern uint16_t child1[kTreeSize];
// Main-code symbols still to be decoded in the current block.
extern uint16_t block_remaining;

// Ends the run: the lengths or symbols read do not make sense.
[[noreturn]] void report_bad_data();

// Builds `table` (and tree nodes for codes longer than table_bits) from the lengths
// (0 to 16) of symbol_count symbols. A list of only zero lengths leaves the table as
// it was; any other list must fill the code space exactly.
void build_decode_table(unsigned symbol_count, const uint8_t* lengths, unsigned table_bits,
                        uint16_t* table, unsigned table_size);
// Reads the pre-code (19, 5, 3) or position code (17, 5, kNoSkip) lengths into
// aux_lengths and builds aux_table.
void read_aux_lengths(unsigned symbol_count, unsigned count_bits, unsigned skip_index);
// Reads the main code's lengths through the pre-code and builds main_table.
void read_main_lengths();

// Reads a block header: the block's symbol count and its three codes.
void read_block_header();

// The next main-code symbol (0 to 509); reads a block header first when the block is
// used up.
uint16_t decode_main_symbol();
// The next match position (0 to 65535).
uint16_t decode_position();

}  // namespace qov
