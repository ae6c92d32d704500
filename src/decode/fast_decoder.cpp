// The fast decoder loop. It decodes exactly what decode_reference does, but keeps the
// bits ahead in the reservoir (held in registers), decodes a short code with one
// lookup in a table that packs each symbol's code length beside it, and copies a
// match that neither wraps nor fills the window in one tight loop. Block headers are
// read straight from the reservoir by the same reader the plain loop uses.
#include "decode/decoder.h"
#include "decode/reservoir.h"

namespace qov {

namespace {

// A packed entry: bits 0-9 the entry (symbol or tree node), bits 10-14 the length of a
// symbol's code.
constexpr unsigned kEntryBits = 10;
constexpr uint16_t kEntryMask = (1u << kEntryBits) - 1;

void pack_table(const uint16_t* table, unsigned size, unsigned symbol_count, const uint8_t* lengths,
                uint16_t* packed) {
    for (unsigned k = 0; k < size; ++k) {
        const uint16_t entry = table[k];
        packed[k] = entry < symbol_count ? static_cast<uint16_t>(entry | (lengths[entry] << kEntryBits)) : entry;
    }
}

// One symbol; bits beyond the table walk the tree, as in the plain loop.
template <unsigned TableBits>
inline uint16_t decode_symbol(Reservoir& in, const CodeTables& t, const uint16_t* packed, unsigned symbol_count,
                              const uint8_t* lengths) {
    const uint16_t bits = in.peek16();
    const uint16_t entry = packed[bits >> (kBitBufferBits - TableBits)];
    uint16_t j = entry & kEntryMask;
    if (j < symbol_count) {
        in.consume(entry >> kEntryBits);
        return j;
    }
    for (unsigned probe = 1u << (kBitBufferBits - 1 - TableBits); j >= symbol_count; probe >>= 1) {
        if (probe == 0) return kBadSymbol;
        j = (bits & probe) ? t.child1[j] : t.child0[j];
    }
    in.consume(lengths[j]);
    return j;
}

}  // namespace

void MemberDecoder::pack_tables() {
    pack_table(tables_.main_table, kMainTableSize, kMainSymbols, tables_.main_lengths, packed_main_);
    pack_table(tables_.aux_table, kAuxTableSize, kPositionSymbols, tables_.aux_lengths, packed_aux_);
}

Status MemberDecoder::decode(MemberInput& input, uint32_t original_size, OutputSink& sink) {
    tables_.block_remaining = 0;
    Reservoir in;
    in.begin(input);
    Status s = sink.progress(0, in.remaining_for_bit_input());
    if (!ok(s)) return s;

    const uint64_t size = original_size;
    uint64_t produced = 0;
    unsigned r = 0;  // write position in the window
    // A full window goes to the sink, with the progress call before it. The reservoir's
    // address is never taken in the loop, so that it can stay in registers: the block
    // header is read from a copy.
    auto flush_window = [this, &sink](uint64_t produced_now, uint32_t remaining) {
        const Status f = sink.progress(static_cast<uint32_t>(produced_now), remaining);
        return ok(f) ? sink.write(window, kWindowSize) : f;
    };
    while (produced < size) {
        if (tables_.block_remaining == 0) {
            Reservoir header_in = in;
            s = read_block_header(header_in, tables_);
            in = header_in;
            if (!ok(s)) return s;
            pack_tables();
        }
        --tables_.block_remaining;
        const uint16_t symbol = decode_symbol<kMainTableBits>(in, tables_, packed_main_, kMainSymbols,
                                                              tables_.main_lengths);
        if (symbol < kLiteralCount) {
            ++produced;
            window[r++] = static_cast<uint8_t>(symbol);
            if (r == kWindowSize) {
                r = 0;
                s = flush_window(produced, in.remaining_for_bit_input());
                if (!ok(s)) return s;
            }
            continue;
        }
        if (symbol == kBadSymbol) return Status::kBadData;
        unsigned length = symbol - kMatchSymbolBase;
        produced += length;
        const unsigned position_class =
            decode_symbol<kAuxTableBits>(in, tables_, packed_aux_, kPositionSymbols, tables_.aux_lengths);
        if (position_class == kBadSymbol) return Status::kBadData;
        unsigned position = 0;
        if (position_class != 0) {
            const unsigned extra_bits = position_class - 1;
            position = (1u << extra_bits) + in.take(extra_bits);
        }
        if (position >= kWindowSize) return Status::kBadData;
        unsigned i = r > position ? r - position - 1 : r + kWindowSize - position - 1;
        if (r + length < kWindowSize && i + length <= kWindowSize) {
            // Byte by byte, forwards: a match longer than its distance repeats itself.
            for (unsigned k = 0; k < length; ++k) window[r + k] = window[i + k];
            r += length;
            continue;
        }
        for (; length > 0; --length) {
            window[r++] = window[i];
            if (++i == kWindowSize) i = 0;
            if (r == kWindowSize) {
                r = 0;
                s = flush_window(produced, in.remaining_for_bit_input());
                if (!ok(s)) return s;
            }
        }
    }
    in.give_back_unused();
    if (r != 0) s = sink.write(window, r);
    return s;
}

}  // namespace qov
