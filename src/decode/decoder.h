// The decoder loop: LZ77 over a 26624-byte window whose full contents, and the rest at
// the end, go to the output sink.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qov {

constexpr size_t kWindowSize = 26624;

// The window; the stored copy borrows it as its transfer buffer.
extern uint8_t window[kWindowSize];

// Starts a compressed member: no block read yet, bit input at the member's first byte.
void reset_decoder();
// Decodes the current member's compressed data into the output sink (the fast loop).
void decode_member();
// The same, symbol by symbol through the bit input: the reference the fast loop is
// tested against. Both leave the same bytes, progress calls, remaining data count and
// stream position behind.
void decode_member_reference();

}  // namespace qov
