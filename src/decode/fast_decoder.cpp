// The fast decoder loop. It decodes exactly what decode_member_reference does, but keeps
// the bits ahead in a 64-bit reservoir held in registers, so that a symbol costs one
// table lookup and one shift, refills eight bytes at a time straight from the stream's
// buffer, and copies a match that neither wraps nor fills the window in one tight loop.
//
// The reservoir runs further ahead in the member's data than the 16-bit bit input does.
// Where that could be seen, the loop puts things back as the bit input would have them:
// before a block header (which the bit input reads), at every progress call (which
// shows the count of data bytes not yet taken), and at the end of the member (the
// stream must stand behind the bytes the bit input would have taken).
#include <algorithm>
#include <cstring>

#include "archive/archive_stream.h"
#include "archive/header.h"
#include "decode/bit_input.h"
#include "decode/code_tables.h"
#include "decode/decoder.h"
#include "decode/garble.h"
#include "extract/member_data.h"
#include "run/progress.h"

namespace qov {

namespace {

constexpr unsigned kLiteralCount = 256;
constexpr unsigned kMatchLengthBias = 253;
constexpr unsigned kReservoirBits = 64;
constexpr unsigned kRefillBelow = 32;  // at least 32 bits ahead after every consume

// The member's data as the loop found it at the start.
struct MemberData {
    uint32_t size;   // compressed_size at the start
    uint64_t start;  // stream offset of the first data byte
};

MemberData member;

// The loop's bit state. It lives in a local variable of decode_member, so that the
// compiler can keep it in registers; it meets memory only around the rare calls.
struct Reservoir {
    uint64_t bits;        // the next `count` bits of the stream, left-aligned
    unsigned count;
    uint64_t bits_taken;  // as the bit input counts them (see DecoderState)

    // Data bytes the bit input would have fetched by now.
    uint32_t bytes_taken_by_bit_input() const {
        return static_cast<uint32_t>(std::min<uint64_t>(member.size, (bits_taken + 7) / 8));
    }

    void refill() {
        ArchiveStream& s = archive_stream;
        if (!header.garbled && header.compressed_size >= 8 && s.length - s.position >= 8) {
            // Eight bytes at once; the bytes beyond the whole ones taken stay below
            // `count` and are the same bytes that the next refill puts there.
            uint64_t next;
            std::memcpy(&next, s.buffer + s.position, 8);
            bits |= __builtin_bswap64(next) >> count;
            const unsigned whole = (kReservoirBits - 1 - count) / 8;
            s.position += whole;
            header.compressed_size -= whole;
            count += whole * 8;
            return;
        }
        while (count <= kReservoirBits - 8) {
            bits |= uint64_t{fetch_byte()} << (kReservoirBits - 8 - count);
            count += 8;
        }
    }

    uint16_t peek16() const { return static_cast<uint16_t>(bits >> (kReservoirBits - kBitBufferBits)); }

    void consume(unsigned n) {
        bits <<= n;
        count -= n;
        bits_taken += n;
        if (count < kRefillBelow) refill();
    }

    unsigned take(unsigned n) {
        if (n == 0) return 0;
        const unsigned value = static_cast<unsigned>(bits >> (kReservoirBits - n));
        consume(n);
        return value;
    }

    // From the bit input's state (at the start, and after a block header).
    void load_from_bit_input() {
        const DecoderState& d = decoder_state;
        const unsigned hold_mask = (1u << d.hold_count) - 1;
        bits = (uint64_t{d.bit_buffer} << (kReservoirBits - kBitBufferBits)) |
               (uint64_t{d.hold_byte & hold_mask} << (kReservoirBits - kBitBufferBits - d.hold_count));
        count = kBitBufferBits + d.hold_count;
        bits_taken = d.bits_taken;
        refill();
    }

    // Into the bit input's state: the bytes fetched beyond what the bit input would
    // hold go back to the stream, and their key bytes to the password.
    void store_to_bit_input() const {
        const uint32_t wanted = bytes_taken_by_bit_input();
        const uint32_t fetched = member.size - header.compressed_size;
        if (header.garbled) rewind_password_cursor(fetched - wanted);
        header.compressed_size = member.size - wanted;
        stream_seek(member.start + wanted);

        DecoderState& d = decoder_state;
        d.bit_buffer = peek16();
        d.hold_count = static_cast<uint8_t>((8 - bits_taken % 8) % 8);
        d.hold_byte = static_cast<uint8_t>((bits >> (kReservoirBits - kBitBufferBits - d.hold_count)) &
                                           ((1u << d.hold_count) - 1));
        d.bits_taken = bits_taken;
    }
};

// The tables of the current block with each symbol's code length packed beside it, so
// that a short code costs one lookup: bits 0-9 the entry (symbol or tree node), bits
// 10-14 the length of a symbol's code. Remade after every block header.
constexpr unsigned kEntryBits = 10;
constexpr uint16_t kEntryMask = (1u << kEntryBits) - 1;
uint16_t packed_main[kMainTableSize];
uint16_t packed_aux[kAuxTableSize];

void pack_table(const uint16_t* table, unsigned size, unsigned symbol_count, const uint8_t* lengths,
                uint16_t* packed) {
    for (unsigned k = 0; k < size; ++k) {
        const uint16_t entry = table[k];
        packed[k] = entry < symbol_count ? static_cast<uint16_t>(entry | (lengths[entry] << kEntryBits)) : entry;
    }
}

void pack_tables() {
    pack_table(main_table, kMainTableSize, kMainSymbols, main_lengths, packed_main);
    pack_table(aux_table, kAuxTableSize, kPositionSymbols, aux_lengths, packed_aux);
}

// One symbol; bits beyond the table walk the tree, as in the plain loop.
template <unsigned TableBits>
inline uint16_t decode_symbol(Reservoir& in, const uint16_t* packed, unsigned symbol_count,
                              const uint8_t* lengths) {
    const uint16_t bits = in.peek16();
    const uint16_t entry = packed[bits >> (kBitBufferBits - TableBits)];
    uint16_t j = entry & kEntryMask;
    if (j < symbol_count) {
        in.consume(entry >> kEntryBits);
        return j;
    }
    for (unsigned probe = 1u << (kBitBufferBits - 1 - TableBits); j >= symbol_count; probe >>= 1) {
        if (probe == 0) report_bad_data();
        j = (bits & probe) ? child1[j] : child0[j];
    }
    in.consume(lengths[j]);
    return j;
}

inline unsigned decode_match_position(Reservoir& in) {
    const unsigned position_class = decode_symbol<kAuxTableBits>(in, packed_aux, kPositionSymbols, aux_lengths);
    if (position_class == 0) return 0;
    const unsigned extra_bits = position_class - 1;
    return (1u << extra_bits) + in.take(extra_bits);
}

// A full window goes to the sink, with the progress call before it; the count of data
// bytes not yet taken is shown as the bit input would have it.
void flush_window(uint32_t bytes_taken_by_bit_input, uint64_t produced) {
    const uint32_t fetched_count = header.compressed_size;
    header.compressed_size = member.size - bytes_taken_by_bit_input;
    show_progress(static_cast<int32_t>(static_cast<uint32_t>(produced)));
    sink_write(window, kWindowSize);
    header.compressed_size = fetched_count;
}

}  // namespace

void decode_member() {
    member = {header.compressed_size, stream_tell()};
    reset_decoder();
    Reservoir in;
    in.load_from_bit_input();
    show_progress(0);

    const uint64_t size = header.original_size;
    uint64_t produced = 0;
    unsigned r = 0;  // write position in the window
    auto put_byte = [&](uint8_t byte) {
        window[r++] = byte;
        if (r == kWindowSize) {
            r = 0;
            flush_window(in.bytes_taken_by_bit_input(), produced);
        }
    };
    while (produced < size) {
        if (block_remaining == 0) {
            in.store_to_bit_input();
            read_block_header();
            pack_tables();
            in.load_from_bit_input();
        }
        --block_remaining;
        const uint16_t symbol = decode_symbol<kMainTableBits>(in, packed_main, kMainSymbols, main_lengths);
        if (symbol < kLiteralCount) {
            ++produced;
            put_byte(static_cast<uint8_t>(symbol));
            continue;
        }
        unsigned length = symbol - kMatchLengthBias;
        produced += length;
        const unsigned position = decode_match_position(in);
        if (position >= kWindowSize) report_bad_data();
        unsigned i = r > position ? r - position - 1 : r + kWindowSize - position - 1;
        if (r + length < kWindowSize && i + length <= kWindowSize) {
            // Byte by byte, forwards: a match longer than its distance repeats itself.
            for (unsigned k = 0; k < length; ++k) window[r + k] = window[i + k];
            r += length;
            continue;
        }
        for (; length > 0; --length) {
            put_byte(window[i]);
            if (++i == kWindowSize) i = 0;
        }
    }
    in.store_to_bit_input();
    if (r != 0) sink_write(window, r);
}

}  // namespace qov
