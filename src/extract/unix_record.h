// The Unix record as extraction applies it: the pure rules (which permission bits a
// member gets, whether a link stays inside the install directory) and the capture of
// a link's target text during its data pass. The Extractor's calls that use them are
// in unix_record.cpp.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "format/crc32.h"
#include "format/unix_record.h"

namespace qov {

// The longest link target taken, in bytes (the system's own limit less its terminator).
constexpr size_t kMaxLinkTarget = 4095;

// The permission bits a member gets: read, write and search bits as stored for the
// superuser, less the creation mask for anyone else; set-user-ID, set-group-ID and
// sticky never.
unsigned applied_mode(const UnixRecord& record, bool privileged, unsigned creation_mask);

// True when a link at `link_path` (below the install directory, stored separators '\'
// or '/'; no ".." component) with the target text `target` stays inside the install
// directory: the target is not empty and not absolute, has ".." components only at
// its front (before any other component), and no more of them than the link's own
// directory lies deep. "." and empty components count for nothing.
bool link_stays_inside(const char* link_path, const char* target);

// True when the path has a component other than "." (it names something below the
// directory it starts in).
bool has_normal_component(const char* path);

// A link's target text, taken from the data pass, with its own CRC-32.
struct LinkCapture {
    char text[kMaxLinkTarget + 1];
    size_t length;
    bool overflow;  // more bytes came than the text holds
    bool has_zero;  // a zero byte inside: the text can't be a target
    Crc32 crc;

    void reset();
    void take(const uint8_t* data, size_t n);
};

}  // namespace qov
