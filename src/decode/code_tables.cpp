// Huffman code tables: reading block headers, building decoding tables, decoding
// main-code symbols and match positions.
//
// Codes are canonical: the codes of one length are consecutive numbers given in
// increasing symbol order, and all codes of a length come before the longer ones. A
// code of up to table_bits bits fills every table entry that starts with it; a longer
// code hangs below the entry of its first table_bits bits, one tree level per further
// bit. A decode looks the next bits up and, on a node number, walks the tree with the
// bits below; only then is the code's full length consumed.
#include "decode/code_tables.h"

#include <algorithm>

#include "archive/header.h"
#include "decode/bit_input.h"
#include "run/console.h"

namespace qov {

uint8_t aux_lengths[kPreCodeSymbols];
uint8_t main_lengths[kMainSymbols];
uint16_t aux_table[kAuxTableSize];
uint16_t main_table[kMainTableSize];
uint16_t child0[kTreeSize];
uint16_t child1[kTreeSize];
uint16_t block_remaining;

namespace {

// A complete code's lengths, weighted 2^(16 - length) each, add up to exactly this.
constexpr uint32_t kCodeSpace = uint32_t{1} << kMaxCodeLength;

// Block header fields.
constexpr unsigned kBlockSizeBits = 16;
constexpr unsigned kAuxCountBits = 5;
constexpr unsigned kMainCountBits = 9;
constexpr unsigned kPreCodeSkipIndex = 3;
constexpr unsigned kSkipCountBits = 2;
// An aux length: 3 bits for 0 to 6; 7 and above escape into a run of one bits.
constexpr unsigned kLengthFieldBits = 3;
constexpr unsigned kEscapeLength = 7;

// Pre-code items of the main code's length list.
constexpr unsigned kOneZero = 0;
constexpr unsigned kShortZeroRun = 1;  // 4 bits: 3 to 18 zero lengths
constexpr unsigned kLongZeroRun = 2;   // 9 bits: 20 to 531 zero lengths
constexpr unsigned kShortRunBits = 4;
constexpr unsigned kShortRunBase = 3;
constexpr unsigned kLongRunBits = 9;
constexpr unsigned kLongRunBase = 20;
constexpr unsigned kLengthItemBase = 2;  // items 3 to 18 are lengths 1 to 16

constexpr unsigned kBadPasswordPauseSeconds = 5;

uint32_t code_weight(unsigned length) { return kCodeSpace >> length; }

// Hangs the long code k (left-justified) of `length` bits below its table entry,
// making the tree nodes that its path still lacks.
void add_long_code(uint16_t symbol, unsigned length, uint32_t k, unsigned table_bits,
                   uint16_t* table, uint16_t& next_node) {
    const uint32_t probe = kCodeSpace >> (table_bits + 1);  // the first bit below the table
    uint16_t* slot = &table[k >> (kMaxCodeLength - table_bits)];
    for (unsigned level = table_bits; level < length; ++level) {
        if (*slot == 0) {
            child0[next_node] = 0;
            child1[next_node] = 0;
            *slot = next_node++;
        }
        slot = (k & probe) ? &child1[*slot] : &child0[*slot];
        k <<= 1;
    }
    *slot = symbol;
}

// Looks the next code up in `table`, walks the tree for bits beyond the table, then
// consumes the code. A walk that has not met a symbol within 16 bits is bad data.
inline uint16_t decode_symbol(const uint16_t* table, unsigned table_bits, unsigned symbol_count,
                              const uint8_t* lengths) {
    const uint16_t bits = decoder_state.bit_buffer;
    uint16_t j = table[bits >> (kBitBufferBits - table_bits)];
    for (uint32_t probe = kCodeSpace >> (table_bits + 1); j >= symbol_count; probe >>= 1) {
        if (probe == 0) report_bad_data();
        j = (bits & probe) ? child1[j] : child0[j];
    }
    fill_bits(lengths[j]);
    return j;
}

// The count-0 form: one symbol that needs no bits at all.
void use_single_symbol(unsigned symbol, unsigned symbol_count, uint8_t* lengths, uint16_t* table,
                       unsigned table_size) {
    if (symbol >= symbol_count) report_bad_data();
    std::fill_n(lengths, symbol_count, 0);
    std::fill_n(table, table_size, static_cast<uint16_t>(symbol));
}

// One length of a pre-code or position-code list. Lengths above 16 are refused before
// their bits are taken.
uint8_t read_aux_length() {
    const uint16_t bits = decoder_state.bit_buffer;
    unsigned length = bits >> (kBitBufferBits - kLengthFieldBits);
    if (length < kEscapeLength) {
        fill_bits(kLengthFieldBits);
        return static_cast<uint8_t>(length);
    }
    for (unsigned probe = 1u << (kBitBufferBits - kLengthFieldBits - 1); bits & probe; probe >>= 1)
        ++length;
    if (length > kMaxCodeLength) report_bad_data();
    fill_bits(kLengthFieldBits + (length - kEscapeLength) + 1);  // field, one bits, zero bit
    return static_cast<uint8_t>(length);
}

// The number of zero lengths that a zero item of the main code's list stands for.
unsigned zero_run_length(unsigned item) {
    if (item == kOneZero) return 1;
    if (item == kShortZeroRun) return get_bits(kShortRunBits) + kShortRunBase;
    return get_bits(kLongRunBits) + kLongRunBase;
}

}  // namespace

void read_block_header() {
    block_remaining = get_bits(kBlockSizeBits);
    read_aux_lengths(kPreCodeSymbols, kAuxCountBits, kPreCodeSkipIndex);
    read_main_lengths();
    read_aux_lengths(kPositionSymbols, kAuxCountBits, kNoSkip);
}

void report_bad_data() {
    if (header.garbled) {
        pause_seconds(kBadPasswordPauseSeconds);
        report_fatal("Bad file data or bad password");
    }
    report_fatal("Bad file data");
}

void build_decode_table(unsigned symbol_count, const uint8_t* lengths, unsigned table_bits,
                        uint16_t* table, unsigned table_size) {
    unsigned length_count[kMaxCodeLength + 1] = {};
    for (unsigned s = 0; s < symbol_count; ++s) ++length_count[lengths[s]];

    // First code of each length, left-justified in 16 bits; code_start[17] is the
    // weighted sum of all lengths, counted exactly.
    uint32_t code_start[kMaxCodeLength + 2];
    code_start[1] = 0;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length)
        code_start[length + 1] = code_start[length] + length_count[length] * code_weight(length);

    // No symbol at all leaves the table as the previous build left it. Any other list
    // must fill the code space exactly: fewer codes leave entries without a symbol,
    // more would make codes overlap. A complete code of n symbols has n - 1 inner
    // nodes, so its tree fits in child0 and child1.
    const uint32_t code_space = code_start[kMaxCodeLength + 1];
    if (code_space == 0) return;
    if (code_space != kCodeSpace) report_bad_data();

    // The entries past the short codes become the roots of the long codes' trees.
    const unsigned spare = kMaxCodeLength - table_bits;
    std::fill(table + (code_start[table_bits + 1] >> spare), table + table_size, uint16_t{0});

    uint16_t next_node = static_cast<uint16_t>(symbol_count);
    for (unsigned s = 0; s < symbol_count; ++s) {
        const unsigned length = lengths[s];
        if (length == 0) continue;
        const uint32_t k = code_start[length];
        code_start[length] += code_weight(length);
        const uint16_t symbol = static_cast<uint16_t>(s);
        if (length <= table_bits)
            std::fill(table + (k >> spare), table + (code_start[length] >> spare), symbol);
        else
            add_long_code(symbol, length, k, table_bits, table, next_node);
    }
}

void read_aux_lengths(unsigned symbol_count, unsigned count_bits, unsigned skip_index) {
    const unsigned count = get_bits(count_bits);
    if (count == 0) {
        use_single_symbol(get_bits(count_bits), symbol_count, aux_lengths, aux_table, kAuxTableSize);
        return;
    }
    if (count > symbol_count) report_bad_data();
    // The skip comes early in the list, so i stays within symbol_count.
    unsigned i = 0;
    while (i < count) {
        aux_lengths[i++] = read_aux_length();
        if (i == skip_index) {
            const unsigned zeros = get_bits(kSkipCountBits);
            std::fill_n(aux_lengths + i, zeros, 0);
            i += zeros;
        }
    }
    std::fill(aux_lengths + i, aux_lengths + symbol_count, 0);
    build_decode_table(symbol_count, aux_lengths, kAuxTableBits, aux_table, kAuxTableSize);
}

void read_main_lengths() {
    const unsigned count = get_bits(kMainCountBits);
    if (count == 0) {
        use_single_symbol(get_bits(kMainCountBits), kMainSymbols, main_lengths, main_table,
                          kMainTableSize);
        return;
    }
    if (count > kMainSymbols) report_bad_data();
    unsigned i = 0;
    while (i < count) {
        const unsigned item = decode_symbol(aux_table, kAuxTableBits, kPreCodeSymbols, aux_lengths);
        if (item > kLongZeroRun) {
            main_lengths[i++] = static_cast<uint8_t>(item - kLengthItemBase);
            continue;
        }
        // A zero run may pass the count, not the end of the list.
        const unsigned zeros = zero_run_length(item);
        if (zeros > kMainSymbols - i) report_bad_data();
        std::fill_n(main_lengths + i, zeros, 0);
        i += zeros;
    }
    std::fill(main_lengths + i, main_lengths + kMainSymbols, 0);
    build_decode_table(kMainSymbols, main_lengths, kMainTableBits, main_table, kMainTableSize);
}

uint16_t decode_main_symbol() {
    if (block_remaining == 0) read_block_header();
    --block_remaining;  // a stored size of 0 gives 65536 symbols
    return decode_symbol(main_table, kMainTableBits, kMainSymbols, main_lengths);
}

uint16_t decode_position() {
    const unsigned position_class = decode_symbol(aux_table, kAuxTableBits, kPositionSymbols, aux_lengths);
    if (position_class == 0) return 0;
    const unsigned extra_bits = position_class - 1;
    return static_cast<uint16_t>((1u << extra_bits) + get_bits(extra_bits));
}

}  // namespace qov
