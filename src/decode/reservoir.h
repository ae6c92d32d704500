// The fast loop's bit state: the bits ahead in a 64-bit reservoir, so that a symbol
// costs one table lookup and one shift, refilled eight bytes at a time straight from
// the stream's buffer.
//
// The reservoir runs further ahead in the member's data than the 16-bit bit input
// does. Where that could be seen (the progress calls show the count of data bytes not
// yet taken, and at the end of the member the stream must stand behind the bytes the
// bit input would have taken), bytes_taken_by_bit_input gives the bit input's count.
//
// The bits consumed so far are not counted one by one: they are the bytes put in
// (member data and the zero bytes past its end) times eight, less the bits still held.
// The fast loop moves a pointer through the stream's buffer itself and hands the bytes
// it took back with took_from_buffer.
#pragma once
#include <stdint.h>
#include <string.h>

#include "decode/bit_input.h"
#include "decode/member_input.h"

namespace qov {

constexpr unsigned kReservoirBits = 64;
constexpr unsigned kRefillBelow = 32;  // at least 32 bits ahead after every consume

// Eight stream bytes as a number, the first one on top.
inline uint64_t load_big_endian64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

struct Reservoir {
    MemberInput* in;
    uint32_t member_size;  // the member's data bytes
    uint64_t start;        // stream offset of the first data byte
    uint64_t bits;         // the next `count` bits of the stream, left-aligned
    unsigned count;
    uint64_t zero_bytes;   // bytes of zero bits put in past the member's data

    void begin(MemberInput& input) {
        in = &input;
        member_size = input.remaining;
        start = input.stream->tell();
        bits = 0;
        count = 0;
        zero_bytes = 0;
        refill();
    }

    // Bits the codes have used since the member's start.
    uint64_t consumed_bits() const {
        return uint64_t{kByteBits} * (member_size - in->remaining + zero_bytes) - count;
    }
    // Data bytes the bit input would have fetched by now (it holds 16 bits ahead).
    uint32_t bytes_taken_by_bit_input() const {
        const uint64_t whole = (consumed_bits() + kBitBufferBits + 7) / 8;
        return static_cast<uint32_t>(whole < member_size ? whole : member_size);
    }
    uint32_t remaining_for_bit_input() const { return member_size - bytes_taken_by_bit_input(); }

    // The fast loop took n bytes of the stream's buffer (member data, not garbled).
    void took_from_buffer(unsigned n) {
        in->stream->consume(n);
        in->remaining -= n;
    }

    void refill() {
        ArchiveStream& s = *in->stream;
        if (!in->garble.on() && in->remaining >= 8 && s.buffered_count() >= 8) {
            // Eight bytes at once; the bytes beyond the whole ones taken stay below
            // `count` and are the same bytes that the next refill puts there.
            bits |= load_big_endian64(s.buffered()) >> count;
            const unsigned whole = (kReservoirBits - 1 - count) / 8;
            took_from_buffer(whole);
            count += whole * 8;
            return;
        }
        // Below 64 bits, as after the eight-byte refill: the fast loop's refill shifts
        // by `count`.
        while (count < kReservoirBits - 8) {
            if (in->remaining == 0) ++zero_bytes;
            bits |= uint64_t{in->fetch_byte()} << (kReservoirBits - 8 - count);
            count += 8;
        }
    }

    uint16_t peek16() const { return static_cast<uint16_t>(bits >> (kReservoirBits - kBitBufferBits)); }

    // Inline in the block header reader too, which is built small and would otherwise
    // call it for every code and field it reads.
    __attribute__((always_inline)) void consume(unsigned n) {
        bits <<= n;
        count -= n;
        if (count < kRefillBelow) refill();
    }

    // Consumes without a refill, for a reader that refills once for several codes
    // (a refill leaves at least 56 bits).
    void drop(unsigned n) {
        bits <<= n;
        count -= n;
    }

    unsigned take(unsigned n) {
        if (n == 0) return 0;
        const unsigned value = static_cast<unsigned>(bits >> (kReservoirBits - n));
        consume(n);
        return value;
    }

    // At the end of the member: the bytes fetched beyond what the bit input would have
    // taken go back to the stream, and their key bytes to the password. A fetch past
    // the end of the file does not move the stream, so neither does giving it back.
    void give_back_unused() {
        const uint32_t wanted = bytes_taken_by_bit_input();
        const uint32_t fetched = member_size - in->remaining;
        if (in->garble.on()) in->garble.rewind(fetched - wanted);
        in->remaining = member_size - wanted;
        const uint64_t here = in->stream->tell();
        in->stream->seek(start + wanted < here ? start + wanted : here);
    }
};

}  // namespace qov
