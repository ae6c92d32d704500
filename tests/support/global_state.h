// Puts the extractor's program-wide records back to their state at start-up, so that
// unit tests of the pure pieces do not see each other's settings.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

namespace qov::testing {

void reset_global_state();
// Attaches the archive stream to a copy of the bytes (kept alive by the returned file).
std::FILE* attach_stream_bytes(const std::vector<uint8_t>& bytes);

}  // namespace qov::testing
