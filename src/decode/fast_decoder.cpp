// The fast decoder loop. It decodes exactly what decode_reference does, with the same
// window, progress calls and stream position, but:
//
// - it decodes into a straight run of output behind the window (the window's bytes are
//   the history in front of it), so that no match wraps and a copy may write a few
//   bytes past its end; each stretch of a window's size goes to the sink as soon as it
//   is complete, just as the plain loop's ring goes when it fills; when the run is full
//   its last window of bytes moves to the front, and at the member's end the bytes go
//   back into ring order, as the plain loop leaves them;
// - the bits ahead sit in a 64-bit reservoir held in registers, refilled without a
//   branch per byte straight from the stream's buffer while enough member data lies
//   there;
// - every block header builds two tables of its own, straight from the code lengths:
//   one entry per code prefix as wide as the block's longest code (up to the plain
//   tables' width), each entry carrying the code's length and the symbol's kind, so
//   that one lookup and one branch decide literal or match; a code longer than the
//   table goes on in the plain tables' tree;
// - the plain main table is built only for a block with codes longer than the fast
//   table. Otherwise the fast table stands for it (see build_deferred_main_table): an
//   all-zero list keeps the symbols of the table before with no bits, as the plain
//   table kept would give them, and the plain loop builds the table from the fast one
//   before it runs on this decoder;
// - up to three literals are decoded per refill, and matches are copied by 16- or
//   8-byte words, with a byte path when a match overlaps itself closely.
//
// Near a window's end, near the end of the buffered data, for a garbled member and
// past the member's data, symbols go one at a time through the careful path, which
// refills the reservoir byte by byte where it must. Block headers are read from the
// reservoir by the reader the plain loop uses, so the plain tables (and what an empty
// length list leaves in them) are the same in both loops, the main table once it is
// built.
#include <string.h>

#include "decode/decoder.h"
#include "decode/reservoir.h"

namespace qov {

namespace {

// A main entry (16 bits): bits 0-5 the code length (so that a shift by the entry's low
// six bits consumes the code), bit 6 a code longer than the table, bit 7 a match, bits
// 8-15 the literal byte or the match length less 3.
constexpr uint16_t kCodeLengthMask = 0x3F;
constexpr uint16_t kAllButCodeLength = static_cast<uint16_t>(~kCodeLengthMask);
constexpr uint16_t kLongCode = 0x40;
constexpr uint16_t kMatchEntry = 0x80;
constexpr uint16_t kNotLiteral = kLongCode | kMatchEntry;
constexpr unsigned kValueShift = 8;

// A position entry (64 bits): bits 0-5 the code length plus the extra bits, bit 6 a
// code longer than the table, bits 8-13 the shift that leaves the code and its extra
// bits as one number, bits 32-63 what to add to that number to make the position (the
// class's first position less the code moved above the extra bits, modulo 2^32).
// The table is always as wide as the plain one: it is small.
constexpr uint64_t kTotalLengthMask = 0x3F;
constexpr uint64_t kLongPosition = 0x40;
constexpr unsigned kShiftShift = 8;
constexpr uint64_t kShiftMask = 0x3F;
constexpr unsigned kAddendShift = 32;

// The most one round of the fast loop decodes: two literals and a match, or three
// literals.
constexpr unsigned kRoundBytes = 2 + kMaxMatch;
constexpr unsigned kRoundSymbols = 3;
// The 8 bytes a refill loads; a round refills at most twice.
constexpr unsigned kRefillBytes = 8;
constexpr unsigned kRoundInputBytes = 2 * kRefillBytes;
// Bits a refill leaves at least: three literal codes, or a main code and a position
// code with its extra bits.
constexpr unsigned kRefilledBits = 56;

uint16_t main_entry(unsigned symbol, unsigned length, uint32_t /*code*/) {
    if (symbol < kLiteralCount) return static_cast<uint16_t>(symbol << kValueShift | length);
    return static_cast<uint16_t>((symbol - kLiteralCount) << kValueShift | kMatchEntry | length);
}

// Class c > 0 is 2^(c-1) plus c-1 extra bits.
unsigned extra_bits_of(unsigned position_class) { return position_class == 0 ? 0 : position_class - 1; }
unsigned base_of(unsigned position_class) { return position_class == 0 ? 0 : 1u << (position_class - 1); }

uint64_t position_entry(unsigned position_class, unsigned length, uint32_t code) {
    const unsigned extra = extra_bits_of(position_class);
    const unsigned total = length + extra;
    const uint32_t addend = base_of(position_class) - (code << extra);
    return uint64_t{addend} << kAddendShift | uint64_t{kReservoirBits - 1 - total} << kShiftShift | total;
}

// The position a (short) position entry gives with the bits ahead.
inline unsigned position_of(uint64_t p, uint64_t bits) {
    const uint64_t code_and_extra = (bits >> 1) >> ((p >> kShiftShift) & kShiftMask);
    return static_cast<uint32_t>(code_and_extra + (p >> kAddendShift));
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

// n (a power of two) copies of e, 16 bytes at a time where the run is that long.
template <class Entry>
inline void fill_entries(Entry* run, uint32_t n, Entry e) {
    constexpr uint32_t kPerWord = 16 / sizeof(Entry);
    if (n < kPerWord) {
        for (uint32_t k = 0; k < n; ++k) run[k] = e;
        return;
    }
    Entry word[kPerWord];
    for (Entry& w : word) w = e;
    for (uint32_t k = 0; k < n; k += kPerWord) memcpy(run + k, word, sizeof word);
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
// entries behind the short codes lead to longer codes.
template <class Entry, class Count, class MakeEntry>
void fill_direct(Entry* table, unsigned width, const uint8_t* lengths, unsigned symbol_count,
                 const Count* length_count, MakeEntry make_entry, Entry long_entry) {
    uint32_t next[kMaxCodeLength + 1];
    uint32_t at = 0;
    for (unsigned l = 1; l <= width; ++l) {
        next[l] = at;
        at += uint32_t{length_count[l]} << (width - l);
    }
    for (unsigned group = 0; group < symbol_count; group += 8) {
        const unsigned end = group + 8 < symbol_count ? group + 8 : symbol_count;
        if (end - group == 8 && eight_unused(lengths, group)) continue;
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

// A code longer than the fast table, as the plain loop decodes it: the plain table by
// the next table_bits bits, then the tree with the bits below. kBadSymbol if no symbol
// ends within 16 bits.
uint16_t walk_long_code(const CodeTables& t, const uint16_t* table, unsigned table_bits, unsigned symbol_count,
                        uint16_t next16) {
    uint16_t j = table[next16 >> (kBitBufferBits - table_bits)];
    for (unsigned probe = 1u << (kBitBufferBits - 1 - table_bits); j >= symbol_count; probe >>= 1) {
        if (probe == 0) return kBadSymbol;
        j = (next16 & probe) ? t.child1[j] : t.child0[j];
    }
    return j;
}

uint16_t next16_of(uint64_t bits) { return static_cast<uint16_t>(bits >> (kReservoirBits - kBitBufferBits)); }

// The top n (0 to 31) bits.
unsigned top_bits(uint64_t bits, unsigned n) { return static_cast<unsigned>((bits >> 1) >> (kReservoirBits - 1 - n)); }

template <unsigned N>
void copy_word(uint8_t* to, const uint8_t* from) {
    uint8_t word[N];
    memcpy(word, from, N);
    memcpy(to, word, N);
}

// Copies a match of `length` bytes from `distance` bytes back. Whole words while the
// distance allows (each word then reads only bytes already final), writing up to 31
// bytes past the match's end; byte by byte when the match overlaps itself closely.
inline void copy_match(uint8_t* to, unsigned length, unsigned distance) {
    const uint8_t* from = to - distance;
    uint8_t* const end = to + length;
    if (distance >= 16) {
        // Most matches are short: two words without a test, then the rest.
        copy_word<16>(to, from);
        copy_word<16>(to + 16, from + 16);
        for (to += 32, from += 32; to < end; to += 16, from += 16) copy_word<16>(to, from);
    } else if (distance >= 8) {
        do {
            copy_word<8>(to, from);
            to += 8;
            from += 8;
        } while (to < end);
    } else if (distance == 1) {
        uint8_t word[8];
        memset(word, from[0], sizeof word);
        do {
            memcpy(to, word, sizeof word);
            to += sizeof word;
        } while (to < end);
    } else {
        for (; to < end; ++to, ++from) *to = *from;
    }
}

// The longest a word copy writes beyond a match. A careful symbol starts before a
// window's end and a round ends before it, so nothing is written further than a whole
// match past the run's end.
constexpr unsigned kCopyOverrun = 31;
static_assert(kRunSlack >= kMaxMatch + kCopyOverrun);

// The fast loop's registers while it runs: the reservoir's bits, the read pointer in
// the stream's buffer and how far it may go, the write pointer and where it stops, and
// the symbols left in the block.
struct FastRun {
    uint64_t bits;
    unsigned count;
    const uint8_t* next;
    const uint8_t* last_round;  // the last place a round may start reading
    uint8_t* out;
    const uint8_t* out_stop;    // a round starts only below this
    uint32_t block_left;
};

struct FastTables {
    const uint16_t* main;
    unsigned main_shift;
    const uint64_t* position;
    const CodeTables& plain;
};

// Decodes rounds of symbols while a whole round fits in the block, before out_stop and
// in the buffered data; false on bad data. Within a round nothing needs checking: it
// cannot pass the block's end, the member's end or a window's end, and its refills
// stay within the member's data.
bool run_fast(FastRun& run, const FastTables& t) {
    uint64_t bits = run.bits;
    unsigned count = run.count;
    const uint8_t* next = run.next;
    uint8_t* out = run.out;
    uint32_t left = run.block_left;
    // Only the low six bits of `count` count: an entry is subtracted whole, its low
    // six bits being the code's length.
    constexpr unsigned kCountMask = kReservoirBits - 1;
    const auto refill = [&] {
        count &= kCountMask;
        bits |= load_big_endian64(next) >> count;
        next += (kReservoirBits - 1 - count) / kByteBits;
        count |= kRefilledBits;
    };
    const auto consume = [&](unsigned n) {
        bits <<= n;
        count -= n;
    };
    const auto consume_entry = [&](unsigned e) {
        bits <<= (e & kCountMask);
        count -= e;
    };
    const auto literal = [&](uint16_t e) {
        consume_entry(e);
        *out++ = static_cast<uint8_t>(e >> kValueShift);
        --left;
    };
    while (next <= run.last_round && out < run.out_stop && left >= kRoundSymbols) {
        refill();
        uint16_t e = t.main[bits >> t.main_shift];
        if (!(e & kNotLiteral)) {
            literal(e);
            e = t.main[bits >> t.main_shift];
            if (!(e & kNotLiteral)) {
                literal(e);
                e = t.main[bits >> t.main_shift];
                if (!(e & kNotLiteral)) {
                    literal(e);
                    continue;
                }
            }
            // The entry stays valid: a refill only adds bits below those held.
            refill();
        }
        unsigned length;
        if (e & kLongCode) {
            const uint16_t symbol = walk_long_code(t.plain, t.plain.main_table, kMainTableBits, kMainSymbols,
                                                   next16_of(bits));
            if (symbol == kBadSymbol) return false;
            consume(t.plain.main_lengths[symbol]);
            --left;
            if (symbol < kLiteralCount) {
                *out++ = static_cast<uint8_t>(symbol);
                continue;
            }
            length = symbol - kMatchSymbolBase;
        } else {
            consume_entry(e);
            --left;
            length = (e >> kValueShift) + kMinMatch;
        }

        const uint64_t p = t.position[bits >> (kReservoirBits - kAuxTableBits)];
        unsigned position;
        if (p & kLongPosition) {
            const uint16_t position_class = walk_long_code(t.plain, t.plain.aux_table, kAuxTableBits,
                                                           kPositionSymbols, next16_of(bits));
            if (position_class == kBadSymbol) return false;
            consume(t.plain.aux_lengths[position_class]);
            const unsigned extra = extra_bits_of(position_class);
            position = base_of(position_class) + top_bits(bits, extra);
            consume(extra);
        } else {
            position = position_of(p, bits);
            consume_entry(static_cast<unsigned>(p & kTotalLengthMask));
        }
        if (position >= kWindowSize) return false;
        copy_match(out, length, position + 1);
        out += length;
    }
    run.bits = bits;
    run.count = count & kCountMask;
    run.next = next;
    run.out = out;
    run.block_left = left;
    return true;
}

}  // namespace

void MemberDecoder::build_fast_tables() {
    const unsigned main_longest = longest_of(tables_.main_length_count);
    if (main_longest > kMainTableBits) {
        // The codes beyond the fast table go on in the plain table's tree. The list
        // was checked as it was read, so the build cannot fail.
        build_main_table(tables_);
    }
    if (main_longest != 0) {
        fast_main_bits_ = main_longest < kMainTableBits ? main_longest : kMainTableBits;
        fill_direct(fast_main_, fast_main_bits_, tables_.main_lengths, kMainSymbols, tables_.main_length_count,
                    main_entry, kLongCode);
    } else if (tables_.main_table_deferred) {
        // An all-zero list over a table that was not built: the plain table kept would
        // give the fast table's symbols, now with the lengths of this list, all 0.
        for (unsigned k = 0; k < (1u << fast_main_bits_); ++k) fast_main_[k] &= kAllButCodeLength;
    } else {
        fast_main_bits_ = kMainTableBits;
        copy_plain(fast_main_, tables_.main_table, kMainTableSize, kMainSymbols, tables_.main_lengths, main_entry,
                   kLongCode);
    }
    unsigned length_count[kMaxCodeLength + 1];
    const unsigned position_longest = longest_code(tables_.aux_lengths, kPositionSymbols, length_count);
    if (position_longest == 0)
        copy_plain(fast_position_, tables_.aux_table, kAuxTableSize, kPositionSymbols, tables_.aux_lengths,
                   position_entry, kLongPosition);
    else
        fill_direct(fast_position_, kAuxTableBits, tables_.aux_lengths, kPositionSymbols, length_count,
                    position_entry, kLongPosition);
}

void MemberDecoder::build_deferred_main_table() {
    if (!tables_.main_table_deferred) return;
    // The fast table has no long codes here: each entry stands for 2^(12 - width)
    // plain entries, all its symbol.
    const unsigned spread = kMainTableBits - fast_main_bits_;
    for (unsigned k = 0; k < kMainTableSize; ++k) {
        const uint16_t e = fast_main_[k >> spread];
        tables_.main_table[k] = static_cast<uint16_t>((e >> kValueShift) + ((e & kMatchEntry) ? kLiteralCount : 0));
    }
    tables_.main_table_deferred = false;
}

namespace {

// Puts the last window of bytes before `end` (which lies at least a window into the
// buffer) back into ring order at the buffer's front: the byte at offset x goes to place
// x mod kWindowSize, as the ring has it when the member starts at place 0.
void restore_ring(uint8_t* buffer, size_t end) {
    if (end <= kWindowSize) return;
    const size_t whole = end / kWindowSize * kWindowSize;  // the last window boundary
    if (whole == kWindowSize) {
        memcpy(buffer, buffer + kWindowSize, end - kWindowSize);  // the rest is in place
        return;
    }
    memcpy(buffer, buffer + whole, end - whole);
    memcpy(buffer + (end - whole), buffer + (end - kWindowSize), kWindowSize - (end - whole));
}

}  // namespace

Status MemberDecoder::decode(MemberInput& input, uint32_t original_size, OutputSink& sink) {
    tables_.block_remaining = 0;
    Reservoir in;
    in.begin(input);
    Status s = sink.progress(0, in.remaining_for_bit_input());
    if (!ok(s)) return s;

    // The output runs from run_start on; the window's bytes are the history in front.
    uint8_t* const run_start = buffer_ + kWindowSize;
    uint8_t* const run_end = run_start + kRunWindows * kWindowSize;
    uint8_t* out = run_start;
    uint8_t* window_end = run_start + kWindowSize;  // where the current window's stretch ends
    uint64_t moved = 0;                              // bytes produced before run_start
    const auto produced = [&] { return moved + static_cast<uint64_t>(out - run_start); };

    const uint64_t size = original_size;
    const uint64_t bit_limit = uint64_t{kByteBits} * in.member_size + kOverrunSlackBits;
    uint32_t block_left = 0;  // main-code symbols left in the block
    // The reservoir's address is never taken in the loop, so that it can stay in
    // registers: the block header is read from a copy.
    while (produced() < size) {
        if (in.consumed_bits() > bit_limit) return Status::kBadData;
        if (block_left == 0) {
            Reservoir header_in = in;
            s = read_block_header(header_in, tables_, MainTable::kDefer);
            in = header_in;
            if (!ok(s)) return s;
            block_left = tables_.block_remaining == 0 ? kMaxBlockSymbols : tables_.block_remaining;
            build_fast_tables();
        }
        const FastTables fast{fast_main_, kReservoirBits - fast_main_bits_, fast_position_, tables_};

        // Rounds of symbols, while the window's stretch, the member, the data and the
        // block allow.
        ArchiveStream& stream = *input.stream;
        const uint32_t in_buffer = stream.buffered_count() < input.remaining
                                       ? static_cast<uint32_t>(stream.buffered_count())
                                       : input.remaining;
        const uint64_t to_stop = size - produced();
        const uint64_t to_window_end = static_cast<uint64_t>(window_end - out);
        const uint64_t room = to_stop < to_window_end ? to_stop : to_window_end;
        if (!input.garble.on() && in_buffer >= kRoundInputBytes && room > kRoundBytes &&
            block_left >= kRoundSymbols) {
            FastRun run{in.bits, in.count, stream.buffered(), stream.buffered() + in_buffer - kRoundInputBytes,
                        out,     out + (room - kRoundBytes), block_left};
            if (!run_fast(run, fast)) return Status::kBadData;
            in.bits = run.bits;
            in.count = run.count;
            in.took_from_buffer(static_cast<unsigned>(run.next - stream.buffered()));
            if (in.count < kRefillBelow) in.refill();
            out = run.out;
            block_left = run.block_left;
            continue;
        }

        // One symbol, carefully.
        unsigned symbol;
        const uint16_t e = fast.main[in.bits >> fast.main_shift];
        if (e & kLongCode) {
            symbol = walk_long_code(tables_, tables_.main_table, kMainTableBits, kMainSymbols, in.peek16());
            if (symbol == kBadSymbol) return Status::kBadData;
            in.consume(tables_.main_lengths[symbol]);
        } else {
            in.consume(e & kCodeLengthMask);
            symbol = (e >> kValueShift) + ((e & kMatchEntry) ? kLiteralCount : 0);
        }
        --block_left;
        if (symbol < kLiteralCount) {
            *out++ = static_cast<uint8_t>(symbol);
        } else {
            const unsigned length = symbol - kMatchSymbolBase;
            const uint64_t p = fast.position[in.bits >> (kReservoirBits - kAuxTableBits)];
            unsigned position;
            if (p & kLongPosition) {
                const uint16_t position_class =
                    walk_long_code(tables_, tables_.aux_table, kAuxTableBits, kPositionSymbols, in.peek16());
                if (position_class == kBadSymbol) return Status::kBadData;
                in.consume(tables_.aux_lengths[position_class]);
                position = base_of(position_class) + in.take(extra_bits_of(position_class));
            } else {
                position = position_of(p, in.bits);
                in.consume(p & kTotalLengthMask);
            }
            if (position >= kWindowSize) return Status::kBadData;
            const uint8_t* from = out - position - 1;
            for (unsigned k = 0; k < length; ++k) out[k] = from[k];
            out += length;
        }
        // A completed stretch goes to the sink as the plain loop's full ring does, with
        // the progress call before it (a match counted whole). A full run moves its
        // last window, and what lies beyond it, to the front.
        if (out >= window_end) {
            s = sink.progress(static_cast<uint32_t>(produced()), in.remaining_for_bit_input());
            if (ok(s)) s = sink.write(window_end - kWindowSize, kWindowSize);
            if (!ok(s)) return s;
            window_end += kWindowSize;
            if (window_end > run_end) {
                memmove(buffer_, run_end - kWindowSize, static_cast<size_t>(out - (run_end - kWindowSize)));
                out -= kRunWindows * kWindowSize;
                moved += kRunWindows * kWindowSize;
                window_end = run_start + kWindowSize;
            }
        }
    }
    in.give_back_unused();
    uint8_t* const window_start = window_end - kWindowSize;
    if (out != window_start) s = sink.write(window_start, static_cast<size_t>(out - window_start));
    restore_ring(buffer_, static_cast<size_t>(out - buffer_));
    return s;
}

}  // namespace qov
