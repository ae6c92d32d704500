// Building the fast loop's tables (see fast_tables.h) from the code lengths of a block
// header: straight from the lengths in code order, each table written once from front
// to back; for a list without codes, from the plain table or from the fast table that
// stands for it. Of the plain main table only the part that codes longer than the fast
// table need is built (their entries, the roots of the trees of those longer than the
// plain table, and the trees); the fast table stands for the rest, and
// build_deferred_main_table completes it from the fast table when the plain loop is to
// run.
#include <string.h>

#include "decode/decoder.h"
#include "decode/fast_tables.h"

namespace qov {

namespace {

// The entries of a code of `length` bits, in a main table `width` bits wide.
inline __attribute__((always_inline)) uint32_t main_entry(unsigned symbol, unsigned length, unsigned width) {
    const uint32_t code = length << kCodeLengthShift;
    if (symbol < kLiteralCount) return code | symbol << kValueShift | field_of(length, width);
    return code | kMatchEntry | (symbol - kLiteralCount) << kValueShift | field_of(length, kAuxTableBits);
}

uint64_t position_entry(unsigned position_class, unsigned length, uint32_t code, unsigned main_width) {
    const unsigned extra = extra_bits_of(position_class);
    const unsigned total = length + extra;
    const uint32_t addend = base_of(position_class) + 1 - (code << extra);
    return uint64_t{addend} << kAddendShift | (kReservoirBits - 1 - total) << kDownShiftShift |
           total << kTotalLengthShift | field_of(total, main_width);
}

// The longest code of these length counts; 0 for none.
template <class Count>
unsigned longest_of(const Count* length_count) {
    unsigned longest = kMaxCodeLength;
    while (longest > 0 && length_count[longest] == 0) --longest;
    return longest;
}

// The longest code in the list; 0 if the list has none.
unsigned longest_code(const uint8_t* lengths, unsigned symbol_count, unsigned* length_count) {
    for (unsigned l = 0; l <= kMaxCodeLength; ++l) length_count[l] = 0;
    for (unsigned s = 0; s < symbol_count; ++s) ++length_count[lengths[s]];
    return longest_of(length_count);
}

// n (a power of two) copies of e, 16 bytes at a time where the run is that long (the
// word made by one broadcast).
template <class Entry>
inline void fill_entries(Entry* run, uint32_t n, Entry e) {
    constexpr uint32_t kPerWord = 16 / sizeof(Entry);
    if (n < kPerWord) {
        for (uint32_t k = 0; k < n; ++k) run[k] = e;
        return;
    }
    typedef Entry Word __attribute__((vector_size(16)));
    const Word word = Word{} + e;
    if (n == kPerWord) {
        memcpy(run, &word, sizeof word);
        return;
    }
    for (uint32_t k = 0; k < n; k += 2 * kPerWord) {  // two words at a time
        memcpy(run + k, &word, sizeof word);
        memcpy(run + k + kPerWord, &word, sizeof word);
    }
}

// Whether the 8 lengths from s on are all 0 (most of a main list is, in long runs).
inline bool eight_unused(const uint8_t* lengths, unsigned s) {
    uint64_t eight;
    memcpy(&eight, lengths + s, sizeof eight);
    return eight == 0;
}

// Fills a table of 2^width entries for a canonical code (already checked to fill the
// code space exactly): a code of l <= width bits takes the 2^(width - l) entries it
// begins, in code order, so that the table is written once from front to back; the
// entries behind the short codes lead to longer codes. kSkipUnused passes over runs of
// unused symbols eight at a time, for a long list: the short position list is filled
// without it, the main table in code order (below).
template <bool kSkipUnused, class Entry, class Count, class MakeEntry>
void fill_direct(Entry* table, unsigned width, const uint8_t* lengths, unsigned symbol_count,
                 const Count* length_count, MakeEntry make_entry, Entry long_entry) {
    uint32_t next[kMaxCodeLength + 1];
    uint32_t at = 0;
    for (unsigned l = 1; l <= width; ++l) {
        next[l] = at;
        at += uint32_t{length_count[l]} << (width - l);
    }
    // Groups of eight symbols, a group of unused ones passed over at once (without
    // kSkipUnused, one group: no list is longer than the main code's).
    constexpr unsigned kGroup = kSkipUnused ? 8 : kMainSymbols;
    for (unsigned group = 0; group < symbol_count; group += kGroup) {
        const unsigned end = symbol_count - group < kGroup ? symbol_count : group + kGroup;
        if (kSkipUnused && end - group == kGroup && eight_unused(lengths, group)) continue;
        for (unsigned s = group; s < end; ++s) {
            const unsigned l = lengths[s];
            if (l == 0 || l > width) continue;
            const uint32_t n = uint32_t{1} << (width - l);
            fill_entries(table + next[l], n, make_entry(s, l, next[l] >> (width - l)));
            next[l] += n;
        }
    }
    for (uint32_t k = at; k < (uint32_t{1} << width); ++k) table[k] = long_entry;
}

// The main table in code order: the symbols sorted by their lengths first (a counting
// sort, the unused symbols passed over eight at a time and the rest of them put last),
// then each length's codes written one after the other, 2^(width - l) entries each,
// front to back: the run's size is the same for all of a length, so its tests follow
// the lengths, not each symbol, and no length's place is kept in memory per symbol.
void fill_main_in_code_order(uint32_t* table, unsigned width, const uint8_t* lengths, const uint16_t* length_count) {
    uint16_t sorted[kMainSymbols];
    uint16_t first[kMaxCodeLength + 1];  // where each length's symbols start in `sorted`
    uint16_t next[kMaxCodeLength + 1];
    unsigned total = 0;
    for (unsigned l = 1; l <= kMaxCodeLength; ++l) {
        first[l] = next[l] = static_cast<uint16_t>(total);
        total += length_count[l];
    }
    next[0] = static_cast<uint16_t>(total);  // unused symbols among used ones, last
    constexpr unsigned kGroup = 8;
    for (unsigned group = 0; group < kMainSymbols; group += kGroup) {
        const unsigned end = kMainSymbols - group < kGroup ? kMainSymbols : group + kGroup;
        if (end - group == kGroup && eight_unused(lengths, group)) continue;
        for (unsigned s = group; s < end; ++s) sorted[next[lengths[s]]++] = static_cast<uint16_t>(s);
    }
    uint32_t* run = table;
    for (unsigned l = 1; l <= width; ++l) {
        const uint32_t n = uint32_t{1} << (width - l);
        for (unsigned k = first[l]; k < first[l] + length_count[l]; ++k, run += n)
            fill_entries(run, n, main_entry(sorted[k], l, width));
    }
    for (uint32_t* const end = table + (uint32_t{1} << width); run < end; ++run) *run = kLongCode;
}

// A list without any code (the one-symbol form, or an empty list that leaves the
// previous table in place): the plain table as it stands, with the current lengths.
template <class Entry, class MakeEntry>
void copy_plain(Entry* table, const uint16_t* plain, unsigned size, unsigned symbol_count, const uint8_t* lengths,
                MakeEntry make_entry, Entry long_entry) {
    for (unsigned k = 0; k < size; ++k) {
        const uint16_t j = plain[k];
        // The codes here have no bits: the lengths are all 0.
        table[k] = j < symbol_count ? make_entry(j, lengths[j], 0) : long_entry;
    }
}

}  // namespace

void MemberDecoder::build_fast_tables() {
    const unsigned main_longest = longest_of(tables_.main_length_count);
    // The codes beyond the fast table go on in the plain table: only its entries for
    // them (those of 12 bits, and the roots of the longer codes' trees) and the trees
    // are built.
    if (main_longest > kFastMainBits) build_main_long_codes(tables_, kFastMainBits + 1);
    // A list with codes sets the width; an all-zero list keeps it over a table not
    // built, and the plain table's otherwise.
    if (main_longest != 0)
        fast_main_bits_ = main_longest < kFastMainBits ? main_longest : kFastMainBits;
    else if (!tables_.main_table_deferred)
        fast_main_bits_ = kMainTableBits;
    const unsigned width = fast_main_bits_;
    const auto make_main = [width](unsigned symbol, unsigned length, uint32_t) {
        return main_entry(symbol, length, width);
    };
    if (main_longest != 0) {
        fill_main_in_code_order(fast_main_, width, tables_.main_lengths, tables_.main_length_count);
    } else if (tables_.main_table_deferred) {
        // An all-zero list over a table that was not built: the plain table kept would
        // give the fast table's symbols, now with the lengths of this list, all 0.
        for (unsigned k = 0; k < (1u << width); ++k) {
            const uint32_t e = fast_main_[k];
            if (!(e & kLongCode)) fast_main_[k] = main_entry(symbol_of(e), 0, width);
        }
    } else {
        copy_plain(fast_main_, tables_.main_table, kMainTableSize, kMainSymbols, tables_.main_lengths, make_main,
                   kLongCode);
    }
    const auto make_position = [width](unsigned position_class, unsigned length, uint32_t code) {
        return position_entry(position_class, length, code, width);
    };
    unsigned length_count[kMaxCodeLength + 1];
    const unsigned position_longest = longest_code(tables_.aux_lengths, kPositionSymbols, length_count);
    if (position_longest == 0)
        copy_plain(fast_position_, tables_.aux_table, kAuxTableSize, kPositionSymbols, tables_.aux_lengths,
                   make_position, kLongPosition);
    else
        fill_direct<false>(fast_position_, kAuxTableBits, tables_.aux_lengths, kPositionSymbols, length_count,
                           make_position, kLongPosition);
}

void MemberDecoder::build_deferred_main_table() {
    if (!tables_.main_table_deferred) return;
    // Each fast entry stands for 2^(12 - width) plain entries, all its symbol; a long
    // code's entry leaves the entries that build_main_long_codes put there.
    const unsigned spread = kMainTableBits - fast_main_bits_;
    for (unsigned k = 0; k < kMainTableSize; ++k) {
        const uint32_t e = fast_main_[k >> spread];
        if (!(e & kLongCode)) tables_.main_table[k] = static_cast<uint16_t>(symbol_of(e));
    }
    tables_.main_table_deferred = false;
}

}  // namespace qov
