// Password unscrambling ("garble"): the key stream is the password's bytes in a cycle,
// each plus the member's garble modifier modulo 256, started afresh for every member.
#pragma once
#include <stdint.h>

namespace qov {

class Garble {
public:
    // Starts the key stream of a member: on or off, from the password's first byte.
    void start(bool on, const char* password, uint8_t modifier);
    bool on() const { return on_; }
    // The next key byte; advances the cursor, wrapping at the password's end.
    uint8_t next_key();
    // Moves the cursor back by `count` key bytes, as if they had not been used.
    void rewind(uint64_t count);
    // The next password byte to use.
    const char* cursor() const { return cursor_; }
    // Unscrambles bytes in place.
    void apply(uint8_t* data, uint64_t length);

private:
    const char* password_ = "";
    const char* cursor_ = "";
    uint8_t modifier_ = 0;
    bool on_ = false;
};

}  // namespace qov
