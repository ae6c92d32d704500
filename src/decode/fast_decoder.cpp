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
// - every block header builds two tables of its own (fast_tables.h), one entry per
//   code prefix, each carrying the code's length, the symbol's kind and the field of
//   the bits that the next lookup takes, so that one lookup and one branch decide
//   literal or match and the next index comes in one step from the bits as they were
//   (the processor's bit-field extraction, BMI1), beside the shift that consumes the
//   code; a code longer than the table (11 bits) goes on in the plain tables, of
//   which only that part is built;
// - up to four literals are decoded per refill, and matches are copied by 16- or 8-byte
//   words, also where a match overlaps itself closely.
//
// The loop is compiled twice: for processors with BMI1 and BMI2, which take the field
// in one instruction and shift by any register, and for any other, which takes it by a
// shift and a mask; the decoder runs the first where CPUID reports both (see
// field_extraction_available). The tables are the same for both.
//
// Near a window's end, near the end of the buffered data, for a garbled member and
// past the member's data, symbols go one at a time through the careful path, which
// refills the reservoir byte by byte where it must. Block headers are read from the
// reservoir by the reader the plain loop uses, so the plain tables (and what an empty
// length list leaves in them) are the same in both loops, the main table once it is
// built.
#include <string.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "decode/decoder.h"
#include "decode/fast_tables.h"
#include "decode/reservoir.h"

namespace qov {

namespace {

// The most one round of the fast loop decodes: three literals and a match, or four
// literals. Before its last symbol a round has made at most three bytes (literals), so
// a round that starts at least kRoundSymbols bytes before the end of the member or of
// the window's stretch reaches that end with its last symbol at the earliest: where
// the careful path stops too, a final match written whole.
constexpr unsigned kRoundSymbols = 4;
// The 8 bytes a refill loads; a round refills at most twice.
constexpr unsigned kRefillBytes = 8;
constexpr unsigned kRoundInputBytes = 2 * kRefillBytes;
// Bits a refill counts at least: four literal codes, or a main code and a position
// code with its extra bits.
constexpr unsigned kRefilledBits = 56;
// The most bits one symbol takes: a main code, a position code and its extra bits.
constexpr unsigned kSymbolBits = kMaxCodeLength + kMaxCodeLength + kMaxExtraBits;
static_assert(kSymbolBits <= kRefilledBits);

// A code longer than the fast table, as the plain loop decodes it: the plain table by
// the next table_bits bits, then the tree with the bits below. kBadSymbol if no symbol
// ends within 16 bits. In the fast loop it is written out in place: a call there
// would keep the loop's values out of the registers a call may change.
inline __attribute__((always_inline)) uint16_t walk_long_code_here(const CodeTables& t, const uint16_t* table,
                                                                   unsigned table_bits, unsigned symbol_count,
                                                                   uint16_t next16) {
    uint16_t j = table[next16 >> (kBitBufferBits - table_bits)];
    for (unsigned probe = 1u << (kBitBufferBits - 1 - table_bits); j >= symbol_count; probe >>= 1) {
        if (probe == 0) return kBadSymbol;
        j = (next16 & probe) ? t.child1[j] : t.child0[j];
    }
    return j;
}

// The same out of line, for the careful path.
__attribute__((noinline)) uint16_t walk_long_code(const CodeTables& t, const uint16_t* table, unsigned table_bits,
                                                  unsigned symbol_count, uint16_t next16) {
    return walk_long_code_here(t, table, table_bits, symbol_count, next16);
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
// distance allows (each word then reads only bytes already final): 16-byte words for a
// distance of 16 and more, two of them without a test (most matches are short); a
// distance of 2 to 15 by 16-byte words too, each moved on by the distance alone; a
// distance of 1 by a word of the byte. Up to 31 bytes are written past the match's end.
inline void copy_match(uint8_t* to, unsigned length, unsigned distance) {
    const uint8_t* from = to - distance;
    uint8_t* const end = to + length;
    if (distance >= 16) {
        copy_word<16>(to, from);
        copy_word<16>(to + 16, from + 16);
        for (to += 32, from += 32; to < end; to += 16, from += 16) copy_word<16>(to, from);
    } else if (distance == 1) {
        uint8_t word[8];
        memset(word, from[0], sizeof word);
        do {
            memcpy(to, word, sizeof word);
            to += sizeof word;
        } while (to < end);
    } else {
        // Each word makes `distance` bytes final: it reads just what the word before
        // it wrote.
        do {
            copy_word<16>(to, from);
            to += distance;
            from += distance;
        } while (to < end);
    }
}

// The longest a word copy writes beyond a match. A careful symbol and a round's last
// one start before a window's end, so nothing is written further than a whole match
// past the run's end.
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
    const uint8_t* out_stop;    // a round starts only below this (see round_stop_bytes)
    uint32_t block_left;
};

// How far rounds may go on writing so that one may start anywhere below: while `room`
// (at least kRoundSymbols) keeps kRoundSymbols bytes and the block a round's symbols.
// Since every symbol makes at least a byte, the bytes made bound the symbols taken, so
// that one test of the write pointer stands for both.
uint64_t round_stop_bytes(uint64_t room, uint32_t block_left) {
    const uint64_t by_room = room - (kRoundSymbols - 1);
    // Before a round: at most block_left - 4 symbols taken, so a round's 4 left.
    const uint64_t by_block = block_left - (kRoundSymbols - 1);
    return by_room < by_block ? by_room : by_block;
}

struct FastTables {
    const uint32_t* main;
    unsigned main_shift;
    const uint64_t* position;
    const CodeTables& plain;
};

// How a compile of the loop takes each field: by the extraction instruction (BMI1), or
// by a shift and a mask.
enum class FieldBy : uint8_t { kShiftAndMask, kInstruction };

// The index in a table `mask` wide that an entry's field names (see fast_tables.h).
template <FieldBy kBy>
inline uint64_t field_index(uint64_t bits, uint64_t e, uint64_t mask) {
#if defined(__x86_64__)
    if constexpr (kBy == FieldBy::kInstruction) {
        uint64_t index;
        __asm__("bextr %2, %1, %0" : "=r"(index) : "r"(bits), "r"(e) : "cc");
        return index;
    }
#endif
    return (bits >> (e & (kReservoirBits - 1))) & mask;
}

// Decodes rounds of symbols while a whole round fits in the block, before out_stop and
// in the buffered data; false on bad data. Within a round nothing needs checking: it
// cannot pass the block's end, passes the member's end or a window's end only with its
// last symbol (see kRoundSymbols), and its refills stay within the member's data.
//
// Every round ends with the main entry of the bits ahead already looked up, so that
// the next round starts on it. After a refill all 64 bits of the reservoir are the
// stream's (those below `count` begin the next byte, not yet counted), and after a
// round's last refill at most 47 bits are taken (four literals of 11 bits, or a match
// of 16 + 16 + 15; a long literal code ends its round): at least 17 are left for the
// lookup, more than the table's width.
// After a match the lookup comes before the copy, whose stores may touch any memory
// and would otherwise hold it back.
//
// The next index is the field an entry names, taken from the bits before its code is
// consumed, so that the lookups do not wait for the shift (see fast_tables.h); a long
// code's is the top of the bits after it. Written out in each compile below.
template <FieldBy kBy>
inline __attribute__((always_inline)) bool run_rounds(FastRun& run, const FastTables& t) {
    uint64_t bits = run.bits;
    unsigned count = run.count;
    const uint8_t* next = run.next;
    uint8_t* out = run.out;
    // The block's symbols taken are not counted as they go: they are the bytes made less
    // what the matches make beyond one byte each, counted for the matches alone.
    uint8_t* const out_start = run.out;
    uint32_t beyond_one = 0;
    const uint8_t* const last_round = run.last_round;
    const uint8_t* const out_stop = run.out_stop;
    const uint32_t* const main = t.main;
    const unsigned main_shift = t.main_shift;
    const uint64_t* const position_table = t.position;
    // Only the low six bits of `count` count: a length is subtracted with the bits
    // above it.
    constexpr unsigned kCountMask = kReservoirBits - 1;
    // The whole bytes that fit below the bits held, 7 - held / 8, are (~held / 8) mod 8.
    const auto refill = [&] {
        bits |= load_big_endian64(next) >> (count & kCountMask);
        next += (~count / kByteBits) & (kRefillBytes - 1);
        count |= kRefilledBits;
    };
    const auto consume = [&](unsigned n) {
        bits <<= n;
        count -= n;
    };
    // The bits of a main entry's code, or of a position entry's code and extra bits.
    const auto consume_shifted = [&](uint64_t length_and_more) {
        bits <<= (length_and_more & kCountMask);
        count -= static_cast<unsigned>(length_and_more);
    };
    const uint64_t main_mask = (uint64_t{1} << (kReservoirBits - main_shift)) - 1;
    constexpr uint64_t kPositionMask = (1u << kAuxTableBits) - 1;
    const auto lookup = [&]() -> uint32_t { return main[bits >> main_shift]; };
    // The entry after a literal's or a position's code, which consume_shifted takes.
    const auto next_entry = [&](uint64_t e, uint64_t length_and_more) -> uint32_t {
        const uint64_t index = field_index<kBy>(bits, e, main_mask);
        bits <<= (length_and_more & kCountMask);
        count -= static_cast<unsigned>(length_and_more);
        return main[index];
    };
    const auto literal = [&](uint32_t e) -> uint32_t {
        *out++ = static_cast<uint8_t>(e >> kValueShift);
        return next_entry(e, e >> kCodeLengthShift);
    };
    const auto may_start_round = [&] { return next <= last_round && out < out_stop; };
    if (!may_start_round()) return true;
    refill();
    uint32_t e = lookup();
    for (;;) {
        // The entry stays valid across the refill: a refill only adds bits below those
        // held.
        refill();
        if (!(e & kNotLiteral)) {
            e = literal(e);
            if (!(e & kNotLiteral)) {
                e = literal(e);
                if (!(e & kNotLiteral)) {
                    e = literal(e);
                    if (!(e & kNotLiteral)) {
                        e = literal(e);
                        if (!may_start_round()) break;
                        continue;
                    }
                }
            }
            refill();
        }
        unsigned length;
        uint64_t p;
        if (e & kLongCode) {
            const uint16_t symbol = walk_long_code_here(t.plain, t.plain.main_table, kMainTableBits, kMainSymbols,
                                                        next16_of(bits));
            if (symbol == kBadSymbol) return false;
            consume(t.plain.main_lengths[symbol]);
            if (symbol < kLiteralCount) {
                *out++ = static_cast<uint8_t>(symbol);
                e = lookup();
                if (!may_start_round()) break;
                continue;
            }
            length = symbol - kMatchSymbolBase;
            beyond_one += length - 1;
            p = position_table[bits >> (kReservoirBits - kAuxTableBits)];
        } else {
            length = ((e >> kValueShift) & kValueMask) + kMinMatch;
            beyond_one += length - 1;
            const uint64_t index = field_index<kBy>(bits, e, kPositionMask);
            consume_shifted(e >> kCodeLengthShift);
            p = position_table[index];
        }

        unsigned distance;
        if (p & kLongPosition) {
            const uint16_t position_class = walk_long_code_here(t.plain, t.plain.aux_table, kAuxTableBits,
                                                                kPositionSymbols, next16_of(bits));
            if (position_class == kBadSymbol) return false;
            consume(t.plain.aux_lengths[position_class]);
            const unsigned extra = extra_bits_of(position_class);
            distance = base_of(position_class) + 1 + top_bits(bits, extra);
            consume(extra);
            e = lookup();
        } else {
            distance = distance_of(p, bits);
            e = next_entry(p, p >> kTotalLengthShift);
        }
        if (distance > kWindowSize) return false;
        copy_match(out, length, distance);
        out += length;
        if (!may_start_round()) break;
    }
    run.bits = bits;
    run.count = count & kCountMask;
    run.next = next;
    run.out = out;
    run.block_left -= static_cast<uint32_t>(out - out_start) - beyond_one;
    return true;
}

// The two compiles, each out of line so that the registers are all the loop's.
__attribute__((noinline)) bool run_fast_by_shifts(FastRun& run, const FastTables& t) {
    return run_rounds<FieldBy::kShiftAndMask>(run, t);
}
#if defined(__x86_64__)
__attribute__((noinline, target("bmi,bmi2"))) bool run_fast_by_fields(FastRun& run, const FastTables& t) {
    return run_rounds<FieldBy::kInstruction>(run, t);
}
#endif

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

bool field_extraction_available() {
#if defined(__x86_64__)
    unsigned a, b, c, d;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_BMI) && (b & bit_BMI2);
#else
    return false;
#endif
}

// The loop's branch targets are aligned (see the stub's build), this function's are not:
// it runs between runs of rounds, and the padding took 96 bytes of the stub. (Only GCC,
// which builds the stub, takes the attribute.)
#if defined(__clang__)
#define QOV_BRANCH_TARGETS_UNALIGNED
#else
#define QOV_BRANCH_TARGETS_UNALIGNED __attribute__((optimize("align-jumps=1")))
#endif
QOV_BRANCH_TARGETS_UNALIGNED Status MemberDecoder::decode(MemberInput& input, uint32_t original_size,
                                                          OutputSink& sink) {
    tables_.block_remaining = 0;
    bool (*const run_fast)(FastRun&, const FastTables&) =
#if defined(__x86_64__)
        by_fields_ ? run_fast_by_fields :
#endif
                   run_fast_by_shifts;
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
    // Only bits taken past the member's data can pass the limit.
    const auto beyond_bit_limit = [&] { return in.zero_bytes != 0 && in.consumed_bits() > bit_limit; };
    while (produced() < size) {
        if (beyond_bit_limit()) return Status::kBadData;
        // The block header reader refills as it goes from here.
        if (in.count < kRefillBelow) in.refill();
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
        const bool rounds_fit = room >= kRoundSymbols && block_left >= kRoundSymbols;
        if (!input.garble.on() && in_buffer >= kRoundInputBytes && rounds_fit) {
            FastRun run{in.bits, in.count, stream.buffered(), stream.buffered() + in_buffer - kRoundInputBytes,
                        out,     out + round_stop_bytes(room, block_left), block_left};
            // The block's bound comes long before the block's end (a match makes many
            // bytes, the bound counts one for each symbol left): the rounds start again at
            // once with the bound worked out anew (round_stop_bytes of the room and the
            // symbols left) while both leave a round and the buffered data one, rather than
            // by the way round the loop below, some 20-30 times a block.
            const uint8_t* const room_stop = out + (room - (kRoundSymbols - 1));
            for (;;) {
                if (!run_fast(run, fast)) return Status::kBadData;
                const int64_t by_room = room_stop - run.out;
                const int64_t by_block = int64_t{run.block_left} - (kRoundSymbols - 1);
                const int64_t stop = by_room < by_block ? by_room : by_block;
                if (stop <= 0 || run.next > run.last_round) break;
                run.out_stop = run.out + stop;
            }
            in.bits = run.bits;
            in.count = run.count;
            in.took_from_buffer(static_cast<unsigned>(run.next - stream.buffered()));
            out = run.out;
            block_left = run.block_left;
        } else {
            // Symbols one at a time, carefully: only one when it is the buffered data that
            // is short (a round may fit again after the next refill), otherwise on to the
            // end of the window's stretch, the member or the block, checking each symbol
            // as the loop's top does; so too when the member has less data left than a
            // round needs, as at the end of every member.
            const bool to_the_end = input.garble.on() || !rounds_fit || input.remaining < kRoundInputBytes;
            const uint8_t* const stop = out + room;
            do {
                // One refill for the whole symbol, which takes at most 47 bits.
                if (in.count < kSymbolBits) in.refill();
                unsigned symbol;
                const uint32_t e = fast.main[in.bits >> fast.main_shift];
                if (e & kLongCode) {
                    symbol = walk_long_code(tables_, tables_.main_table, kMainTableBits, kMainSymbols, in.peek16());
                    if (symbol == kBadSymbol) return Status::kBadData;
                    in.drop(tables_.main_lengths[symbol]);
                } else {
                    in.drop(code_length_of(e));
                    symbol = symbol_of(e);
                }
                --block_left;
                if (symbol < kLiteralCount) {
                    *out++ = static_cast<uint8_t>(symbol);
                } else {
                    const unsigned length = symbol - kMatchSymbolBase;
                    const uint64_t p = fast.position[in.bits >> (kReservoirBits - kAuxTableBits)];
                    unsigned distance;
                    if (p & kLongPosition) {
                        const uint16_t position_class =
                            walk_long_code(tables_, tables_.aux_table, kAuxTableBits, kPositionSymbols, in.peek16());
                        if (position_class == kBadSymbol) return Status::kBadData;
                        in.drop(tables_.aux_lengths[position_class]);
                        const unsigned extra = extra_bits_of(position_class);
                        distance = base_of(position_class) + 1 + top_bits(in.bits, extra);
                        in.drop(extra);
                    } else {
                        distance = distance_of(p, in.bits);
                        in.drop(total_length_of(p));
                    }
                    if (distance > kWindowSize) return Status::kBadData;
                    const uint8_t* from = out - distance;
                    for (unsigned k = 0; k < length; ++k) out[k] = from[k];
                    out += length;
                }
            } while (to_the_end && out < stop && block_left != 0 && !beyond_bit_limit());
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
