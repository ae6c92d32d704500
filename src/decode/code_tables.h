// Huffman code tables: the block headers of the compressed stream and the decoding of
// single symbols with the block's three canonical codes.
//
// A block header sends the block's symbol count and three lists of code lengths: the
// pre-code, which codes the main code's lengths; the main code (literals and match
// lengths); and the position code. Each list becomes a direct table indexed by the
// next 8 or 12 bits, with a small tree for longer codes. The pre-code and the position
// code share one length array and one table, one after the other.
//
// Header reading works on any bit source with peek16, consume and take: the plain bit
// input and the fast loop's reservoir alike. Data that cannot form a usable code gives
// kBadData. A caller with a main table of its own may leave the building of the main
// code's table for later (see main_table_deferred).
#pragma once
#include <stdint.h>

#include "format/status.h"
#include "format/stream_format.h"

namespace qov {

constexpr unsigned kAuxTableBits = 8;
constexpr unsigned kMainTableBits = 12;
constexpr unsigned kAuxTableSize = 1u << kAuxTableBits;
constexpr unsigned kMainTableSize = 1u << kMainTableBits;
// Enough nodes for the tree of any complete code of the largest alphabet.
constexpr unsigned kTreeSize = 2 * kMainSymbols - 1;
// What a symbol decode gives for a code that no symbol ends: bad data.
constexpr uint16_t kBadSymbol = 0xFFFF;

// read_aux_lengths without the skip field.
constexpr unsigned kNoSkip = ~0u;

struct CodeTables {
    // Code lengths (0: symbol absent, else 1 to 16): pre-code, then position code.
    uint8_t aux_lengths[kPreCodeSymbols];
    uint8_t main_lengths[kMainSymbols];
    // Entries are symbols (below the code's symbol count) or tree node numbers.
    uint16_t aux_table[kAuxTableSize];
    uint16_t main_table[kMainTableSize];
    // The tree below the tables: the node or symbol reached on a 0 or a 1 bit.
    uint16_t child0[kTreeSize];
    uint16_t child1[kTreeSize];
    // Codes of each length in the last main-code list read (index 0 unused).
    uint16_t main_length_count[kMaxCodeLength + 1];
    // Main-code symbols still to be decoded in the current block.
    uint16_t block_remaining;
    // main_table (and its tree) does not yet hold the build of the last main-code list
    // with codes: a header read with MainTable::kDefer left it to the caller, who keeps
    // an equal table of its own and builds this one when it is needed. An all-zero
    // list leaves the flag as it is; a build or the one-symbol form clears it.
    bool main_table_deferred;
};

// Whether a block header builds the main code's table at once or leaves it.
enum class MainTable : uint8_t { kBuild, kDefer };

// Builds the table (and the tree below it) of a canonical code from its lengths. A
// list with no symbol at all leaves the table as it was; false for a list that does
// not fill the code space exactly. Codes shorter than `shortest` are passed over:
// their entries are left as they are (the entries behind the table's codes, the roots
// of the trees, and the trees are built all the same).
bool build_decode_table(CodeTables& t, unsigned symbol_count, const uint8_t* lengths, unsigned table_bits,
                        uint16_t* table, unsigned table_size, unsigned shortest = 1);

// Builds main_table from main_lengths, the main-code list read last, and clears
// main_table_deferred (an all-zero list must find it clear); false for a list that
// does not fill the code space exactly.
bool build_main_table(CodeTables& t);

// For a deferred main table: builds only what the codes of `shortest` (1 to 16) bits
// and more need (their entries, the roots of the trees of those longer than the table,
// and the trees) from main_lengths, which hold a complete code, and main_length_count.
// The shorter codes' entries are left to the caller, and the table stays deferred.
void build_main_long_codes(CodeTables& t, unsigned shortest);

// Reads a block header: the block's symbol count and its three codes. With kBuild the
// main table must not be deferred (an all-zero list would keep a table not built).
template <class Bits>
Status read_block_header(Bits& in, CodeTables& t, MainTable main = MainTable::kBuild);
// Reads a pre-code or position-code length list (with a skip field behind the
// skip_index-th length) into aux_lengths and builds aux_table.
template <class Bits>
Status read_aux_lengths(Bits& in, CodeTables& t, unsigned symbol_count, unsigned count_bits, unsigned skip_index);
// Reads the main code's length list with the pre-code and builds main_table (with
// kDefer a list with codes is only checked, and main_table_deferred set).
template <class Bits>
Status read_main_lengths(Bits& in, CodeTables& t, MainTable main = MainTable::kBuild);

// The next main-code symbol (0 to 509), reading a block header first when the block is
// used up; kBadSymbol for bad data.
template <class Bits>
uint16_t decode_main_symbol(Bits& in, CodeTables& t);
// The next match position (0 to 65535); kBadSymbol for bad data, which is also beyond
// the window's reach.
template <class Bits>
uint16_t decode_position(Bits& in, CodeTables& t);

}  // namespace qov
