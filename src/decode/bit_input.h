// Bit input: turns the member's compressed data bytes into one stream of bits, each
// byte taken from its most significant bit down. The decoder sees the next 16 bits in
// `bit_buffer`, drops bits with fill_bits and takes them with get_bits.
//
// Bytes come from the archive stream's own buffer and are counted down in the member's
// `compressed_size`; once that reaches 0 the stream is left alone and zero bits follow.
// A garbled member's bytes are unscrambled with the password key stream as they arrive.
#pragma once
#include <cstdint>

#include "archive/archive_stream.h"
#include "archive/header.h"
#include "decode/garble.h"

namespace qov {

constexpr unsigned kBitBufferBits = 16;
constexpr unsigned kByteBits = 8;

// The bit-input part of the decoder's state.
struct DecoderState {
    // The next 16 bits of the stream, the next one to be consumed on top; zero bits
    // stand for whatever lies past the end of the member's data.
    uint16_t bit_buffer;
    // The byte fetched last, already unscrambled.
    uint8_t hold_byte;
    // Low-order bits of hold_byte not yet moved into bit_buffer (0 to 8).
    uint8_t hold_count;
    // Bits moved into bit_buffer since the member's start, the first 16 included: the
    // input has then fetched this many bits rounded up to whole bytes (as far as the
    // member's data goes). The fast decoder loop keeps its place by it.
    uint64_t bits_taken;
};

extern DecoderState decoder_state;

// The next data byte of the member, unscrambled; 0 once the member's data is used up.
// A byte past the end of the file reads as 255 and still counts.
inline uint8_t fetch_byte() {
    if (header.compressed_size == 0) return 0;
    --header.compressed_size;
    uint8_t byte = static_cast<uint8_t>(stream_getc());
    if (header.garbled) byte ^= next_key_byte(header.garble_modifier);
    return byte;
}

// Drops the n (0 to 16) top bits of bit_buffer and moves the next n bits in below.
inline void fill_bits(unsigned n) {
    DecoderState& s = decoder_state;
    s.bits_taken += n;
    // Widened first: a shift by all 16 places must leave nothing.
    s.bit_buffer = static_cast<uint16_t>(uint32_t{s.bit_buffer} << n);
    while (n > s.hold_count) {
        n -= s.hold_count;
        s.bit_buffer |= static_cast<uint16_t>(uint32_t{s.hold_byte} << n);
        s.hold_byte = fetch_byte();
        s.hold_count = kByteBits;
    }
    s.hold_count = static_cast<uint8_t>(s.hold_count - n);
    s.bit_buffer |= static_cast<uint16_t>(s.hold_byte >> s.hold_count);
}

// Takes the next n (0 to 16) bits of the stream as an unsigned number.
inline uint16_t get_bits(unsigned n) {
    uint16_t bits = static_cast<uint16_t>(uint32_t{decoder_state.bit_buffer} >> (kBitBufferBits - n));
    fill_bits(n);
    return bits;
}

// Starts the bit input on the current member: bit_buffer then holds its first two
// data bytes, the first one in the high half.
void start_bit_input();

}  // namespace qov
