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

#include <string.h>

#include "decode/bit_input.h"
#include "decode/reservoir.h"

namespace qov {

namespace {

// A complete code's lengths, weighted 2^(16 - length) each, add up to exactly this.
constexpr uint32_t kCodeSpace = uint32_t{1} << kMaxCodeLength;

uint32_t code_weight(unsigned length) { return kCodeSpace >> length; }

// The code space that lengths of these counts take.
uint32_t code_space_of(const uint16_t* length_count) {
    uint32_t space = 0;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) space += length_count[length] * code_weight(length);
    return space;
}

void zero_lengths(uint8_t* from, uint8_t* to) { memset(from, 0, static_cast<size_t>(to - from)); }

// Table entries, 16 bytes at a time while the run allows: a short code's run of
// entries is a power of two, most of them long.
void fill(uint16_t* from, uint16_t* to, uint16_t value) {
    typedef uint16_t Word __attribute__((vector_size(16)));
    constexpr long kPerWord = sizeof(Word) / sizeof(uint16_t);
    if (to - from >= kPerWord) {
        const Word word = Word{} + value;  // one broadcast
        for (; to - from >= kPerWord; from += kPerWord) memcpy(from, &word, sizeof word);
    }
    for (; from < to; ++from) *from = value;
}

// Hangs the long code k (left-justified) of `length` bits below its table entry,
// making the tree nodes that its path still lacks.
void add_long_code(CodeTables& t, uint16_t symbol, unsigned length, uint32_t k, unsigned table_bits,
                   uint16_t* table, uint16_t& next_node) {
    const uint32_t probe = kCodeSpace >> (table_bits + 1);  // the first bit below the table
    uint16_t* slot = &table[k >> (kMaxCodeLength - table_bits)];
    for (unsigned level = table_bits; level < length; ++level) {
        if (*slot == 0) {
            t.child0[next_node] = 0;
            t.child1[next_node] = 0;
            *slot = next_node++;
        }
        slot = (k & probe) ? &t.child1[*slot] : &t.child0[*slot];
        k <<= 1;
    }
    *slot = symbol;
}

// Looks the next code up in `table`, walks the tree for bits beyond the table, then
// consumes the code. A walk that has not met a symbol within 16 bits is bad data.
template <class Bits>
inline uint16_t decode_symbol(Bits& in, const CodeTables& t, const uint16_t* table, unsigned table_bits,
                              unsigned symbol_count, const uint8_t* lengths) {
    const uint16_t bits = in.peek16();
    uint16_t j = table[bits >> (kBitBufferBits - table_bits)];
    for (uint32_t probe = kCodeSpace >> (table_bits + 1); j >= symbol_count; probe >>= 1) {
        if (probe == 0) return kBadSymbol;
        j = (bits & probe) ? t.child1[j] : t.child0[j];
    }
    in.consume(lengths[j]);
    return j;
}

// The count-0 form: one symbol that needs no bits at all.
bool use_single_symbol(unsigned symbol, unsigned symbol_count, uint8_t* lengths, uint16_t* table,
                       unsigned table_size) {
    if (symbol >= symbol_count) return false;
    zero_lengths(lengths, lengths + symbol_count);
    fill(table, table + table_size, static_cast<uint16_t>(symbol));
    return true;
}

// One length of a pre-code or position-code list; 0xFF for a length above 16, which is
// refused before its bits are taken.
constexpr uint8_t kBadLength = 0xFF;

template <class Bits>
uint8_t read_aux_length(Bits& in) {
    const uint16_t bits = in.peek16();
    unsigned length = bits >> (kBitBufferBits - kLengthFieldBits);
    if (length < kEscapeLength) {
        in.consume(kLengthFieldBits);
        return static_cast<uint8_t>(length);
    }
    for (unsigned probe = 1u << (kBitBufferBits - kLengthFieldBits - 1); bits & probe; probe >>= 1) ++length;
    if (length > kMaxCodeLength) return kBadLength;
    in.consume(kLengthFieldBits + (length - kEscapeLength) + 1);  // field, one bits, zero bit
    return static_cast<uint8_t>(length);
}

// The number of zero lengths that a zero item of the main code's list stands for.
template <class Bits>
unsigned zero_run_length(Bits& in, unsigned item) {
    if (item == kItemOneZero) return 1;
    if (item == kItemShortZeroRun) return in.take(kShortZeroRunBits) + kShortZeroRunMin;
    return in.take(kLongZeroRunBits) + kLongZeroRunMin;
}

// The reservoir's bits and count held as values of their own while a list of lengths
// is read: the lengths' byte stores may alias anything, so that through the reservoir
// itself both would go to memory and back at every item. Handed back for a refill,
// which hands them back in turn, and at the list's end.
struct HeldReservoir {
    Reservoir& home;
    uint64_t bits;
    unsigned count;

    explicit HeldReservoir(Reservoir& r) : home(r), bits(r.bits), count(r.count) {}
    __attribute__((always_inline)) void hand_back() const {
        home.bits = bits;
        home.count = count;
    }
    uint16_t peek16() const { return static_cast<uint16_t>(bits >> (kReservoirBits - kBitBufferBits)); }
    // Inline, as the reservoir's own (the reader is built small).
    __attribute__((always_inline)) void consume(unsigned n) {
        bits <<= n;
        count -= n;
        if (count < kRefillBelow) {
            hand_back();
            home.refill();
            bits = home.bits;
            count = home.count;
        }
    }
    __attribute__((always_inline)) unsigned take(unsigned n) {
        if (n == 0) return 0;
        const unsigned value = static_cast<unsigned>(bits >> (kReservoirBits - n));
        consume(n);
        return value;
    }
};

// The main list's `count` items (the pre-code's symbols, with the zero runs' fields)
// into main_lengths and main_length_count; returns the lengths given, or more than
// kMainSymbols where the data is bad.
template <class Bits>
unsigned read_main_items(Bits& in, CodeTables& t, unsigned count) {
    constexpr unsigned kBadList = kMainSymbols + 1;
    unsigned i = 0;
    while (i < count) {
        const unsigned item = decode_symbol(in, t, t.aux_table, kAuxTableBits, kPreCodeSymbols, t.aux_lengths);
        if (item == kBadSymbol) return kBadList;
        if (item > kItemLongZeroRun) {
            const unsigned length = item - kItemLengthBase;
            t.main_lengths[i++] = static_cast<uint8_t>(length);
            ++t.main_length_count[length];
            continue;
        }
        // A zero run may pass the count, not the end of the list.
        const unsigned zeros = zero_run_length(in, item);
        if (zeros > kMainSymbols - i) return kBadList;
        zero_lengths(t.main_lengths + i, t.main_lengths + i + zeros);
        i += zeros;
    }
    return i;
}

unsigned read_main_items(Reservoir& in, CodeTables& t, unsigned count) {
    HeldReservoir held(in);
    const unsigned given = read_main_items<HeldReservoir>(held, t, count);
    held.hand_back();
    return given;
}

// A pre-code's or position code's `count` lengths into aux_lengths, the skip's zeros
// with them; returns the lengths given, kBadAuxList where the data is bad.
constexpr unsigned kBadAuxList = ~0u;

template <class Bits>
unsigned read_aux_items(Bits& in, CodeTables& t, unsigned count, unsigned skip_index) {
    // The skip comes early in the list, so i stays within the list's symbols.
    unsigned i = 0;
    while (i < count) {
        const uint8_t length = read_aux_length(in);
        if (length == kBadLength) return kBadAuxList;
        t.aux_lengths[i++] = length;
        if (i == skip_index) {
            const unsigned zeros = in.take(kSkipCountBits);
            zero_lengths(t.aux_lengths + i, t.aux_lengths + i + zeros);
            i += zeros;
        }
    }
    return i;
}

unsigned read_aux_items(Reservoir& in, CodeTables& t, unsigned count, unsigned skip_index) {
    HeldReservoir held(in);
    const unsigned given = read_aux_items<HeldReservoir>(held, t, count, skip_index);
    held.hand_back();
    return given;
}

}  // namespace

bool build_decode_table(CodeTables& t, unsigned symbol_count, const uint8_t* lengths, unsigned table_bits,
                        uint16_t* table, unsigned table_size, unsigned shortest) {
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
    if (code_space == 0) return true;
    if (code_space != kCodeSpace) return false;

    // The entries past the short codes become the roots of the long codes' trees.
    const unsigned spare = kMaxCodeLength - table_bits;
    fill(table + (code_start[table_bits + 1] >> spare), table + table_size, uint16_t{0});

    uint16_t next_node = static_cast<uint16_t>(symbol_count);
    for (unsigned s = 0; s < symbol_count; ++s) {
        const unsigned length = lengths[s];
        if (length == 0 || length < shortest) continue;
        const uint32_t k = code_start[length];
        code_start[length] += code_weight(length);
        const uint16_t symbol = static_cast<uint16_t>(s);
        if (length <= table_bits)
            fill(table + (k >> spare), table + (code_start[length] >> spare), symbol);
        else
            add_long_code(t, symbol, length, k, table_bits, table, next_node);
    }
    return true;
}

bool build_main_table(CodeTables& t) {
    // An all-zero list finds the flag clear already (see read_block_header).
    t.main_table_deferred = false;
    return build_decode_table(t, kMainSymbols, t.main_lengths, kMainTableBits, t.main_table, kMainTableSize);
}

namespace {

// Whether none of the 8 lengths from s on is `shortest` (1 to 16) or more: each byte
// plus 128 - shortest reaches its top bit exactly then, and no byte carries into the
// next (lengths are at most 16).
inline bool eight_shorter(const uint8_t* lengths, unsigned s, unsigned shortest) {
    constexpr uint64_t kEachByte = 0x0101010101010101;
    uint64_t eight;
    memcpy(&eight, lengths + s, sizeof eight);
    return ((eight + (0x80 - shortest) * kEachByte) & (0x80 * kEachByte)) == 0;
}

}  // namespace

// build_decode_table's work for these codes alone (the list is known to be complete),
// from the counts made as the list was read, the symbols passed over eight at a time
// where none of the eight has a code this long: nearly all of a main list.
void build_main_long_codes(CodeTables& t, unsigned shortest) {
    uint32_t code_start[kMaxCodeLength + 1];
    code_start[1] = 0;
    for (unsigned length = 1; length < kMaxCodeLength; ++length)
        code_start[length + 1] = code_start[length] + t.main_length_count[length] * code_weight(length);
    constexpr unsigned kSpare = kMaxCodeLength - kMainTableBits;
    fill(t.main_table + (code_start[kMainTableBits + 1] >> kSpare), t.main_table + kMainTableSize, uint16_t{0});

    uint16_t next_node = kMainSymbols;
    constexpr unsigned kGroup = 8;
    for (unsigned group = 0; group < kMainSymbols; group += kGroup) {
        const unsigned end = kMainSymbols - group < kGroup ? kMainSymbols : group + kGroup;
        if (end - group == kGroup && eight_shorter(t.main_lengths, group, shortest)) continue;
        for (unsigned s = group; s < end; ++s) {
            const unsigned length = t.main_lengths[s];
            if (length < shortest) continue;
            const uint32_t k = code_start[length];
            code_start[length] += code_weight(length);
            const uint16_t symbol = static_cast<uint16_t>(s);
            if (length <= kMainTableBits)
                fill(t.main_table + (k >> kSpare), t.main_table + (code_start[length] >> kSpare), symbol);
            else
                add_long_code(t, symbol, length, k, kMainTableBits, t.main_table, next_node);
        }
    }
}

template <class Bits>
Status read_block_header(Bits& in, CodeTables& t, MainTable main) {
    t.block_remaining = static_cast<uint16_t>(in.take(kBlockSizeBits));
    Status s = read_aux_lengths(in, t, kPreCodeSymbols, kAuxCountBits, kPreCodeSkipIndex);
    if (ok(s)) s = read_main_lengths(in, t, main);
    if (ok(s)) s = read_aux_lengths(in, t, kPositionSymbols, kAuxCountBits, kNoSkip);
    return s;
}

template <class Bits>
Status read_aux_lengths(Bits& in, CodeTables& t, unsigned symbol_count, unsigned count_bits, unsigned skip_index) {
    const unsigned count = in.take(count_bits);
    if (count == 0) {
        const bool usable = use_single_symbol(in.take(count_bits), symbol_count, t.aux_lengths, t.aux_table,
                                              kAuxTableSize);
        return usable ? Status::kOk : Status::kBadData;
    }
    if (count > symbol_count) return Status::kBadData;
    const unsigned i = read_aux_items(in, t, count, skip_index);
    if (i == kBadAuxList) return Status::kBadData;
    zero_lengths(t.aux_lengths + i, t.aux_lengths + symbol_count);
    const bool usable = build_decode_table(t, symbol_count, t.aux_lengths, kAuxTableBits, t.aux_table, kAuxTableSize);
    return usable ? Status::kOk : Status::kBadData;
}

template <class Bits>
Status read_main_lengths(Bits& in, CodeTables& t, MainTable main) {
    memset(t.main_length_count, 0, sizeof t.main_length_count);
    const unsigned count = in.take(kMainCountBits);
    if (count == 0) {
        const bool usable = use_single_symbol(in.take(kMainCountBits), kMainSymbols, t.main_lengths, t.main_table,
                                              kMainTableSize);
        if (!usable) return Status::kBadData;
        t.main_table_deferred = false;
        return Status::kOk;
    }
    if (count > kMainSymbols) return Status::kBadData;
    const unsigned i = read_main_items(in, t, count);
    if (i > kMainSymbols) return Status::kBadData;
    zero_lengths(t.main_lengths + i, t.main_lengths + kMainSymbols);
    if (main == MainTable::kBuild) return build_main_table(t) ? Status::kOk : Status::kBadData;
    // Checked as the build would check it; an all-zero list keeps what the table holds.
    const uint32_t space = code_space_of(t.main_length_count);
    if (space == 0) return Status::kOk;
    if (space != kCodeSpace) return Status::kBadData;
    t.main_table_deferred = true;
    return Status::kOk;
}

template <class Bits>
uint16_t decode_main_symbol(Bits& in, CodeTables& t) {
    if (t.block_remaining == 0 && !ok(read_block_header(in, t))) return kBadSymbol;
    --t.block_remaining;  // a stored size of 0 gives 65536 symbols
    return decode_symbol(in, t, t.main_table, kMainTableBits, kMainSymbols, t.main_lengths);
}

template <class Bits>
uint16_t decode_position(Bits& in, CodeTables& t) {
    const unsigned position_class = decode_symbol(in, t, t.aux_table, kAuxTableBits, kPositionSymbols, t.aux_lengths);
    if (position_class == kBadSymbol) return kBadSymbol;
    if (position_class == 0) return 0;
    const unsigned extra_bits = position_class - 1;
    return static_cast<uint16_t>((1u << extra_bits) + in.take(extra_bits));
}

// The two bit sources that read block headers.
template Status read_block_header(BitInput&, CodeTables&, MainTable);
template Status read_block_header(Reservoir&, CodeTables&, MainTable);
template Status read_aux_lengths(BitInput&, CodeTables&, unsigned, unsigned, unsigned);
template Status read_main_lengths(BitInput&, CodeTables&, MainTable);
template uint16_t decode_main_symbol(BitInput&, CodeTables&);
template uint16_t decode_position(BitInput&, CodeTables&);

}  // namespace qov
