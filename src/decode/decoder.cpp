// Decoder loop: each main-code symbol is a literal byte or a match that copies 3 to
// 256 bytes from earlier in the window. The window is a ring and also the output
// buffer: every time it fills up it goes to the output sink whole, and whatever is in
// it at the end goes after it. Decoding stops between symbols once the member's
// original size has been produced, so a final match that runs past it is written whole.
//
// The window is never cleared: a match at the start of a member may copy what an
// earlier member left in it.
//
// This is the plain form of the loop, symbol by symbol through the bit input; the run
// uses the faster loop of fast_decoder.cpp, which is tested against this one.
#include "decode/decoder.h"

#include "archive/header.h"
#include "decode/bit_input.h"
#include "decode/code_tables.h"
#include "extract/member_data.h"
#include "run/progress.h"

namespace qov {

uint8_t window[kWindowSize];

namespace {

constexpr unsigned kLiteralCount = 256;
// Match symbols 256 to 509 stand for lengths 3 to 256.
constexpr unsigned kMatchLengthBias = 253;

// Window bookkeeping of the member being decoded. The byte count is wider than any
// member size (up to 4 GiB - 1), so a final match that overruns cannot wrap it.
struct WindowState {
    uint16_t write_position;  // r: where the next byte goes
    uint64_t produced;        // bytes produced, a match counted in full at once
};

WindowState out;

void report_progress() { show_progress(static_cast<int32_t>(static_cast<uint32_t>(out.produced))); }

// Stores one produced byte; a full window goes to the sink before the next byte.
inline void put_byte(uint8_t byte) {
    window[out.write_position++] = byte;
    if (out.write_position >= kWindowSize) {
        out.write_position = 0;
        report_progress();
        sink_write(window, kWindowSize);
    }
}

// Copies a match one byte at a time from position + 1 places behind the write
// position, so a match longer than its distance repeats what it has just written.
void copy_match(unsigned length, uint16_t position) {
    if (position >= kWindowSize) report_bad_data();  // beyond the window's reach
    int source = out.write_position - position - 1;
    if (source < 0) source += kWindowSize;
    uint16_t i = static_cast<uint16_t>(source);
    for (; length > 0; --length) {
        put_byte(window[i]);
        if (++i >= kWindowSize) i = 0;
    }
}

}  // namespace

void reset_decoder() {
    block_remaining = 0;
    start_bit_input();
}

void decode_member_reference() {
    reset_decoder();
    out = WindowState{};
    report_progress();
    while (out.produced < header.original_size) {
        const uint16_t symbol = decode_main_symbol();
        if (symbol < kLiteralCount) {
            ++out.produced;
            put_byte(static_cast<uint8_t>(symbol));
            continue;
        }
        const unsigned length = symbol - kMatchLengthBias;
        out.produced += length;
        copy_match(length, decode_position());
    }
    if (out.write_position != 0) sink_write(window, out.write_position);
}

}  // namespace qov
