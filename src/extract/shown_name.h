// ShownName: a name or path from the archive as it may reach the terminal. Each
// control byte (below the blank, and DEL) is shown as '?', so that a stored name can
// neither move the cursor, rewrite the line, forge a line of its own nor send the
// terminal a command; the name used on disk is not touched. A name longer than a path
// is shown cut.
#pragma once
#include <stddef.h>

#include "extract/fs/fs.h"

namespace qov {

class ShownName {
public:
    explicit ShownName(const char* name, size_t length = kPathSize) {
        size_t n = 0;
        for (; n + 1 < sizeof text_ && n < length && name[n]; ++n) {
            const unsigned char c = static_cast<unsigned char>(name[n]);
            text_[n] = (c < kBlank || c == kDelete) ? '?' : static_cast<char>(c);
        }
        text_[n] = 0;
    }
    const char* text() const { return text_; }

private:
    static constexpr unsigned char kBlank = 0x20;
    static constexpr unsigned char kDelete = 0x7F;
    char text_[kPathSize];
};

}  // namespace qov
