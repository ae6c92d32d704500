// Password unscrambling ("garble"): the key stream is the password's bytes in a cycle,
// each plus the member's garble modifier modulo 256, started afresh for every member.
#pragma once
#include <cstdint>

namespace qov {

// The next password byte to use.
extern const char* password_cursor;

// Puts the cursor back on the first password byte (start of every member's data).
void reset_password_cursor();
// The next key byte; advances the cursor, wrapping at the password's end.
uint8_t next_key_byte(uint8_t garble_modifier);
// Moves the cursor back by `count` key bytes, as if they had not been used.
void rewind_password_cursor(uint64_t count);

}  // namespace qov
