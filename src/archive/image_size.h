// The size of the program's own executable image, which the trailer and the archive
// follow, and how far behind it the archive may begin. DOS images give their size in
// their MZ header; ELF images by the extents their headers describe.
#pragma once
#include <cstdint>

namespace qov {

// The archive must begin below this offset behind a DOS image (an absolute bound),
// and below the image size plus this much behind an ELF image.
constexpr uint64_t kScanReach = 30000;

struct ImageExtent {
    uint64_t size;        // N: the image's bytes, 0 to N - 1
    uint64_t scan_limit;  // the archive's header must start below this offset
};

// Reads the image's headers from the archive stream (which it leaves anywhere).
ImageExtent find_image_extent();
// N from the MZ header's page counts, as a 16-bit quantity.
uint32_t load_image_size();
// N of an ELF image: the largest end offset of its headers, header tables, segments
// and (non-NOBITS) sections. 0 when the stream does not hold an ELF image.
uint64_t elf_image_size();

}  // namespace qov
