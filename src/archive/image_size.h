// The size of the executable image that the trailer and the archive follow, and how
// far behind it the archive may begin. DOS images give their size in their MZ header;
// ELF images, and Windows PE images (an MZ header whose e_lfanew points at "PE\0\0"),
// by the extents their headers describe. The stream holds the whole file from offset 0.
#pragma once
#include <stdint.h>

#include "archive/archive_stream.h"
#include "format/archive_layout.h"

namespace qov {

struct ImageExtent {
    uint64_t size;        // N: the image's bytes, 0 to N - 1
    uint64_t scan_limit;  // the archive's header must start below this offset
};

// Reads the image's headers from the stream (which it leaves anywhere); false when the
// file ends inside the MZ header's page counts.
bool find_image_extent(ArchiveStream& stream, ImageExtent& extent);
// N from the MZ header's page counts, as a 16-bit quantity; false at the end of the file.
bool load_image_size(ArchiveStream& stream, uint32_t& size);
// N of an ELF image: the largest end offset of its headers, header tables, segments
// and (non-NOBITS) sections. 0 when the stream does not hold an ELF image.
uint64_t elf_image_size(ArchiveStream& stream);
// N of a PE image: the largest end offset of its headers (SizeOfHeaders, the section
// table) and of its sections' raw data. 0 when the stream does not hold an MZ header
// whose e_lfanew points at the PE signature.
uint64_t pe_image_size(ArchiveStream& stream);

}  // namespace qov
