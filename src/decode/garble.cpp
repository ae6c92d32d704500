// Password unscrambling: the key stream.
#include "decode/garble.h"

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

}  // namespace qov
