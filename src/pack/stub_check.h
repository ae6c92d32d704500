// The stub that goes in front of a self-extractor: it must be an executable image that
// the extractor's image rules take (ELF, Windows PE or DOS MZ), and nothing but that
// image, since the trailer and the archive follow the image's last byte.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace qov::pack {

// False, with a reason in `error` (behind the stub's name), when the bytes are no such
// image, or hold more or less than the image.
bool check_stub(std::span<const uint8_t> stub, std::string& error);

}  // namespace qov::pack
