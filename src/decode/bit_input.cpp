// Bit input: the state and the start of a member. The per-bit work (fetch_byte,
// fill_bits, get_bits) is inline in the header, on the decoder's hot path.
#include "decode/bit_input.h"

namespace qov {

DecoderState decoder_state;

void start_bit_input() {
    decoder_state = DecoderState{};
    fill_bits(kBitBufferBits);
}

}  // namespace qov
