// The decoder of one member's compressed data: LZ77 over a 26624-byte window whose
// full contents, and the rest at the end, go to the output sink.
//
// The decoder is an object because its window outlives a member: it is never cleared,
// so a match at the start of a member may copy what an earlier member left in it (the
// stored copy borrows the window as its transfer buffer and leaves its bytes there
// too). The tables are remade by every block header.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "decode/code_tables.h"
#include "decode/member_input.h"
#include "format/stream_format.h"

namespace qov {

class MemberDecoder {
public:
    uint8_t window[kWindowSize] = {};

    // Decodes the member's data into the sink until original_size bytes are produced
    // (the fast loop). kBadData for a stream that cannot be decoded; a failing status
    // of the sink ends the member with that status.
    Status decode(MemberInput& in, uint32_t original_size, OutputSink& sink);
    // The same, symbol by symbol through the bit input: the reference the fast loop is
    // tested against. Both leave the same bytes, progress calls, window, remaining
    // data count and stream position behind.
    Status decode_reference(MemberInput& in, uint32_t original_size, OutputSink& sink);

private:
    // The current block's tables with each symbol's code length packed beside it (see
    // fast_decoder.cpp), remade after every block header.
    void pack_tables();

    CodeTables tables_ = {};
    uint16_t packed_main_[kMainTableSize] = {};
    uint16_t packed_aux_[kAuxTableSize] = {};
};

}  // namespace qov
