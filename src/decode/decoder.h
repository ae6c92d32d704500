// The decoder of one member's compressed data: LZ77 over a 26624-byte window whose
// full contents, and the rest at the end, go to the output sink.
//
// The decoder is an object because its window outlives a member: it is never cleared,
// so a match at the start of a member may copy what an earlier member left in it (the
// stored copy borrows the window as its transfer buffer and leaves its bytes there
// too). The tables are remade by every block header; what an all-zero length list
// keeps of them carries over from one member to the next.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "decode/code_tables.h"
#include "decode/member_input.h"
#include "format/stream_format.h"

namespace qov {

// Past the end of its data a member's stream reads as zero bits. A well-formed stream
// ends within its own bytes; one whose codes have used more bits than its data holds,
// plus this slack, is bad data (a member of no data that claims gigabytes would
// otherwise decode zero bits for as long as it claims).
constexpr unsigned kOverrunSlackBits = 32;

// The fast loop decodes into a run of this many windows behind the window itself.
constexpr size_t kRunWindows = 4;
// Room behind the run for a match that passes its end and for word copies that write
// a little beyond a match.
constexpr size_t kRunSlack = 512;

// Whether this processor has the bit-field extraction and the shifts by any register
// (BMI1 and BMI2 on x86-64) for which one compile of the fast loop is made; the other
// runs anywhere (see fast_decoder.cpp).
bool field_extraction_available();

class MemberDecoder {
public:
    // The window between members: the ring as the plain loop leaves it. It is the front
    // of a longer buffer, in which the fast loop decodes (see fast_decoder.cpp).
    uint8_t* const window = buffer_;

    // Decodes the member's data into the sink until original_size bytes are produced
    // (the fast loop). kBadData for a stream that cannot be decoded or that has used
    // more than kOverrunSlackBits bits beyond its data before a symbol; a failing
    // status of the sink ends the member with that status.
    Status decode(MemberInput& in, uint32_t original_size, OutputSink& sink);
    // The same, symbol by symbol through the bit input: the reference the fast loop is
    // tested against. Both leave the same bytes, progress calls, window, remaining
    // data count and stream position behind.
    Status decode_reference(MemberInput& in, uint32_t original_size, OutputSink& sink);

    // The fast loop's compile: the one for BMI1 and BMI2 where the processor has them
    // (the default), or the one for any processor (the tests take both on one machine).
    void use_field_extraction(bool on) { by_fields_ = on && field_extraction_available(); }
    bool uses_field_extraction() const { return by_fields_; }

private:
    // The fast loop's tables of the current block, built from the code lengths by
    // every block header (see fast_tables.h); the main table is as wide as the
    // block's longest code, up to kFastMainBits. Of the plain main table only the
    // entries and trees of longer codes are built, and only when the block has them.
    void build_fast_tables();
    // Builds the plain main table that the fast loop left to its own table, as the
    // plain loop would have built it: before the plain loop runs.
    void build_deferred_main_table();

    uint8_t buffer_[kWindowSize + kRunWindows * kWindowSize + kRunSlack] = {};
    CodeTables tables_ = {};
    uint32_t fast_main_[kMainTableSize] = {};
    uint64_t fast_position_[kAuxTableSize] = {};
    unsigned fast_main_bits_ = 1;
    bool by_fields_ = field_extraction_available();
};

}  // namespace qov
