// Password unscrambling: the key stream.
#include "decode/garble.h"

#include <string.h>

namespace qov {

void Garble::start(bool on, const char* password, uint8_t modifier) {
    on_ = on;
    password_ = password ? password : "";
    cursor_ = password_;
    modifier_ = modifier;
}

uint8_t Garble::next_key() {
    const uint8_t key = static_cast<uint8_t>(modifier_ + static_cast<uint8_t>(*cursor_));
    if (*cursor_) ++cursor_;
    // Wrapping right after the step keeps cursor() on the byte that the next call will use.
    if (*cursor_ == 0) cursor_ = password_;
    return key;
}

void Garble::rewind(uint64_t count) {
    const size_t length = strlen(password_);
    if (length == 0) return;
    const size_t at = static_cast<size_t>(cursor_ - password_);
    // Adding the length first keeps the unsigned difference from wrapping: with length 5, position
    // 1 and count 8, (1 + 5 - 3) % 5 gives 3.
    cursor_ = password_ + (at + length - count % length) % length;
}

void Garble::apply(uint8_t* data, uint64_t length) {
    for (uint64_t k = 0; k < length; ++k) data[k] ^= next_key();
}

}  // namespace qov
