// Decoder loop.
#include "decode/decoder.h"

namespace qov {

uint8_t window[kWindowSize];

void decode_member() {}

}  // namespace qov
