// The size of the executable image that the trailer and the archive follow, how far
// behind it the archive may begin, and the bytes its CRC-32 leaves out. DOS images
// give their size in their MZ header; ELF images, and Windows PE images (an MZ header
// whose e_lfanew points at "PE\0\0"), by the extents their headers describe. A PE
// image may be signed: signing writes the checksum field and the security directory
// entry of its headers and adds the certificate table, behind the sections (a signed
// stub) or at the end of the file (a signed installer, behind the archive). The image
// CRC-32 leaves out the two fields, and a certificate table right behind the sections
// belongs to the image, but not to its CRC-32. The stream holds the whole file from
// offset 0.
#pragma once
#include <stdint.h>

#include "archive/archive_stream.h"
#include "format/archive_layout.h"

namespace qov {

// Bytes of the image that its CRC-32 does not cover.
struct ImageGap {
    uint64_t offset = 0;
    uint64_t size = 0;
};
constexpr unsigned kMaxImageGaps = 3;

struct ImageExtent {
    uint64_t size = 0;        // N: the image's bytes, 0 to N - 1
    uint64_t scan_limit = 0;  // the archive's header must start below this offset
    ImageGap gaps[kMaxImageGaps];  // in ascending order, within the image
    unsigned gap_count = 0;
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
// table) and of its sections' raw data, or the end of a certificate table that starts
// there (within the 8-byte alignment the table keeps). 0 when the stream does not hold
// an MZ header whose e_lfanew points at the PE signature. With `extent`, the size and
// the gaps go there too.
uint64_t pe_image_size(ArchiveStream& stream, ImageExtent* extent = nullptr);
// The CRC-32 of the image's bytes outside its gaps; what the file holds of them where
// it is shorter.
uint32_t image_crc(ArchiveStream& stream, const ImageExtent& extent);

}  // namespace qov
