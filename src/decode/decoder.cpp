// The plain decoder loop: each main-code symbol is a literal byte or a match that
// copies 3 to 256 bytes from earlier in the window. The window is a ring and also the
// output buffer: every time it fills up it goes to the output sink whole, and
// whatever is in it at the end goes after it. Decoding stops between symbols once the
// member's original size has been produced, so a final match that runs past it is
// written whole.
//
// This is the reference form of the loop, symbol by symbol through the bit input; the
// run uses the faster loop of fast_decoder.cpp, which is tested against this one.
#include "decode/bit_input.h"
#include "decode/decoder.h"

namespace qov {

namespace {

// Window bookkeeping of the member being decoded. The byte count is wider than any
// member size (up to 4 GiB - 1), so a final match that overruns cannot wrap it.
struct WindowWriter {
    uint8_t* window;
    OutputSink& sink;
    const BitInput& bits;
    uint16_t write_position = 0;  // r: where the next byte goes
    uint64_t produced = 0;        // bytes produced, a match counted in full at once

    Status report_progress() {
        const uint32_t remaining = bits.in->remaining;
        return sink.progress(static_cast<uint32_t>(produced), remaining);
    }

    // Stores one produced byte; a full window goes to the sink before the next byte.
    Status put_byte(uint8_t byte) {
        window[write_position++] = byte;
        if (write_position < kWindowSize) return Status::kOk;
        write_position = 0;
        Status s = report_progress();
        if (ok(s)) s = sink.write(window, kWindowSize);
        return s;
    }

    // Copies a match one byte at a time from position + 1 places behind the write
    // position, so a match longer than its distance repeats what it has just written.
    Status copy_match(unsigned length, uint16_t position) {
        if (position >= kWindowSize) return Status::kBadData;  // beyond the window's reach
        int source = write_position - position - 1;
        if (source < 0) source += kWindowSize;
        uint16_t i = static_cast<uint16_t>(source);
        for (; length > 0; --length) {
            const Status s = put_byte(window[i]);
            if (!ok(s)) return s;
            if (++i >= kWindowSize) i = 0;
        }
        return Status::kOk;
    }
};

}  // namespace

Status MemberDecoder::decode_reference(MemberInput& in, uint32_t original_size, OutputSink& sink) {
    build_deferred_main_table();
    tables_.block_remaining = 0;
    // The codes may use the member's data and kOverrunSlackBits of zero bits behind it.
    const uint64_t bit_limit = uint64_t{kByteBits} * in.remaining + kOverrunSlackBits;
    BitInput bits;
    bits.start(in);
    WindowWriter out{window, sink, bits};
    Status s = out.report_progress();
    while (ok(s) && out.produced < original_size) {
        if (bits.bits_taken - kBitBufferBits > bit_limit) return Status::kBadData;
        const uint16_t symbol = decode_main_symbol(bits, tables_);
        if (symbol < kLiteralCount) {
            ++out.produced;
            s = out.put_byte(static_cast<uint8_t>(symbol));
            continue;
        }
        if (symbol == kBadSymbol) return Status::kBadData;
        const unsigned length = symbol - kMatchSymbolBase;
        out.produced += length;
        const uint16_t position = decode_position(bits, tables_);
        s = out.copy_match(length, position);
    }
    if (ok(s) && out.write_position != 0) s = sink.write(window, out.write_position);
    return s;
}

}  // namespace qov
