// Password unscrambling: the key stream.
#include "decode/garble.h"

#include <cstring>

#include "run/options.h"

namespace qov {

const char* password_cursor = "";

void reset_password_cursor() { password_cursor = options.password ? options.password : ""; }

uint8_t next_key_byte(uint8_t garble_modifier) {
    uint8_t key = static_cast<uint8_t>(garble_modifier + static_cast<uint8_t>(*password_cursor));
    if (*password_cursor) ++password_cursor;
    if (*password_cursor == 0) reset_password_cursor();
    return key;
}

void rewind_password_cursor(uint64_t count) {
    const char* first = options.password ? options.password : "";
    const size_t length = std::strlen(first);
    if (length == 0) return;
    const size_t at = static_cast<size_t>(password_cursor - first);
    password_cursor = first + (at + length - count % length) % length;
}

}  // namespace qov
