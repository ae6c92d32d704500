// Solid chains as extraction keeps account of them. A chained member (its Unix record
// says so) was compressed with the window as the members before it in its chain left
// it; its chain begins at the nearest member before it that is not chained. Every
// member writes into the window from its position 0, so the window is right for a
// chained member only when every earlier member of its chain went through it, in
// order, and came out right.
//
// A member the run leaves out (not selected, refused, skipped, answered No) is
// passed over at first; only when a later chained member is to be decoded are the
// members passed over since then decoded into the window, written nowhere and not
// reported. A member of the chain that can't be decoded (garbled without the
// password, bad data, a CRC error) ends the chain: its later members fail.
#pragma once
#include <stdint.h>

namespace qov {

struct SolidChain {
    bool intact = false;      // every member of the chain so far came out right
    bool behind = false;      // members of the chain were passed over undecoded
    uint64_t behind_at = 0;   // the header of the first of them
    bool decoded = false;     // the current member's data went through the window
};

}  // namespace qov
