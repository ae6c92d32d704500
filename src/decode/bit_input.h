// Bit input: turns the member's compressed data bytes into one stream of bits, each
// byte taken from its most significant bit down. The decoder sees the next 16 bits in
// `bit_buffer`, drops bits with fill_bits and takes them with get_bits.
//
// Bytes come from the member input and are counted down in its `remaining`; once that
// reaches 0 the stream is left alone and zero bits follow.
#pragma once
#include <stdint.h>

#include "decode/member_input.h"

namespace qov {

constexpr unsigned kBitBufferBits = 16;
constexpr unsigned kByteBits = 8;

struct BitInput {
    MemberInput* in = nullptr;
    // The next 16 bits of the stream, the next one to be consumed on top; zero bits
    // stand for whatever lies past the end of the member's data.
    uint16_t bit_buffer = 0;
    // The byte fetched last, already unscrambled.
    uint8_t hold_byte = 0;
    // Low-order bits of hold_byte not yet moved into bit_buffer (0 to 8).
    uint8_t hold_count = 0;
    // Bits moved into bit_buffer since the member's start, the first 16 included.
    uint64_t bits_taken = 0;

    // Starts on the member: bit_buffer then holds its first two data bytes, the first
    // one in the high half.
    void start(MemberInput& input) {
        *this = BitInput{};
        in = &input;
        fill_bits(kBitBufferBits);
    }

    // Drops the n (0 to 16) top bits of bit_buffer and moves the next n bits in below.
    void fill_bits(unsigned n) {
        bits_taken += n;
        // Widened first: a shift by all 16 places must leave nothing.
        bit_buffer = static_cast<uint16_t>(uint32_t{bit_buffer} << n);
        while (n > hold_count) {
            n -= hold_count;
            bit_buffer |= static_cast<uint16_t>(uint32_t{hold_byte} << n);
            hold_byte = in->fetch_byte();
            hold_count = kByteBits;
        }
        hold_count = static_cast<uint8_t>(hold_count - n);
        bit_buffer |= static_cast<uint16_t>(hold_byte >> hold_count);
    }

    // Takes the next n (0 to 16) bits of the stream as an unsigned number.
    uint16_t get_bits(unsigned n) {
        const uint16_t bits = static_cast<uint16_t>(uint32_t{bit_buffer} >> (kBitBufferBits - n));
        fill_bits(n);
        return bits;
    }

    // The interface the block-header reader shares with the fast loop's reservoir.
    uint16_t peek16() const { return bit_buffer; }
    void consume(unsigned n) { fill_bits(n); }
    unsigned take(unsigned n) { return get_bits(n); }
};

}  // namespace qov
