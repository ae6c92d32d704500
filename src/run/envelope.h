// The security envelope hook: called once, after the dialogues and before any member is
// read, for an archive whose main header announces an envelope.
#pragma once
#include <stdint.h>

#include "archive/archive_stream.h"

namespace qov {

// 0 when no damage is found. Leaves the stream where it found it.
int verify_envelope(ArchiveStream& stream, uint32_t envelope_pos);

}  // namespace qov
