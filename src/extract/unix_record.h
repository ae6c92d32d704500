// The Unix record as extraction applies it: the pure rules (which permission bits a
// member gets, whether a link stays inside the install directory) and the capture of
// a link's target text during its data pass. The Extractor's calls that use them are
// in unix_record.cpp.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "format/unix_record.h"

namespace qov {

// The longest link target taken, in bytes (the system's own limit less its terminator).
constexpr size_t kMaxLinkTarget = 4095;

// The permission bits a member gets: read, write and search bits as stored, less the
// creation mask (none for the superuser, the umask for anyone else: see
// FileSystem::creation_mask); set-user-ID, set-group-ID and sticky never.
unsigned applied_mode(const UnixRecord& record, unsigned creation_mask);

// True when a link at `link_path` (below the install directory, stored separators '\'
// or '/'; no ".." component) with the target text `target` stays inside the install
// directory: the target is not empty and not absolute, has ".." components only at
// its front (before any other component), and no more of them than the link's own
// directory lies deep. "." and empty components count for nothing.
bool link_stays_inside(const char* link_path, const char* target);

// A link's target text, taken from the data pass (whose CRC-32 verdict it shares).
struct LinkCapture {
    char text[kMaxLinkTarget + 1];
    size_t length;
    bool overflow;  // more bytes came than the text holds (a zero byte inside shows as
                    // a text shorter than `length`: either can't be a target)

    void reset() {
        length = 0;
        overflow = false;
        text[0] = 0;
    }
    void take(const uint8_t* data, size_t n);
};

}  // namespace qov
