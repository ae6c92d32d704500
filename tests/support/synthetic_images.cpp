/*
 * Builds MZ and PE files in memory, predicts their length and can append a table shaped like a
 * signature. The offset helpers derive each header position from the layout, so pe_extent,
 * pe_image and sign_pe agree on where the fields lie. pe_image allocates pe_extent bytes, clears
 * the header areas and then stores the fields through put_le. sign_pe works on finished bytes, so
 * the layout's new_header and plus must match the file it is given.
 */
#include "support/synthetic_images.h"

#include <algorithm>

namespace qov::test {

namespace {
constexpr uint32_t kPage = 512;
constexpr uint32_t kPe32OptionalSize = 224;  // standard fields and 16 data directories
constexpr uint32_t kPe32PlusOptionalSize = 240;
constexpr uint32_t kSectionEntry = 40;

uint32_t optional_size(const PeLayout& l) {
    if (!l.optional_header) return 0;
    return l.plus ? kPe32PlusOptionalSize : kPe32OptionalSize;
}
// The 24 bytes are the 4-byte signature and the 20-byte file header. The default layout gives 0x80
// + 24 + 224 = 0x178; without an optional header the table moves up to 0x98.
uint32_t section_table(const PeLayout& l) { return l.new_header + 24 + optional_size(l); }
uint32_t optional_header(const PeLayout& l) { return l.new_header + 24; }
uint32_t directory_count_offset(const PeLayout& l) { return optional_header(l) + (l.plus ? 108 : 92); }
constexpr uint32_t kDirectories = 16;
constexpr uint32_t kSecurityDirectory = 4;
constexpr uint32_t kCertificateHeader = 8;
constexpr uint32_t kCertificateRevision = 0x0200;
constexpr uint32_t kCertificateTypePkcs = 0x0002;
}  // namespace

uint64_t pe_checksum_offset(const PeLayout& l) { return optional_header(l) + 64; }
uint64_t pe_security_entry_offset(const PeLayout& l) { return directory_count_offset(l) + 4 + kSecurityDirectory * 8; }

uint64_t sign_pe(std::vector<uint8_t>& file, const PeLayout& l, uint32_t certificate_size, uint8_t seed) {
    put_le(file, directory_count_offset(l), kDirectories, 4);
    put_le(file, pe_checksum_offset(l), 0x00012345u + seed, 4);
    while (file.size() % 8) file.push_back(0);
    // Taken after the padding, so the table starts on a multiple of 8. The three stores below grow
    // the file by exactly 8 bytes, which lets push_back continue at offset 8 of the table.
    const uint64_t at = file.size();
    put_le(file, at, certificate_size, 4);
    put_le(file, at + 4, kCertificateRevision, 2);
    put_le(file, at + 6, kCertificateTypePkcs, 2);
    for (uint32_t k = kCertificateHeader; k < certificate_size; ++k) file.push_back(static_cast<uint8_t>(seed + k * 7));
    put_le(file, pe_security_entry_offset(l), at, 4);
    put_le(file, pe_security_entry_offset(l) + 4, certificate_size, 4);
    return at;
}

void put_le(std::vector<uint8_t>& bytes, size_t at, uint64_t value, unsigned width) {
    if (bytes.size() < at + width) bytes.resize(at + width, 0);
    for (unsigned k = 0; k < width; ++k) bytes[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

std::vector<uint8_t> mz_image(uint32_t size) {
    std::vector<uint8_t> image(size, 0x90);
    image[0] = 'M';
    image[1] = 'Z';
    // Bytes in the last page, then the page count: 1000 gives 488 and 2, one full page and 488
    // bytes.
    put_le(image, 2, size % kPage, 2);
    put_le(image, 4, size / kPage + 1, 2);
    for (size_t k = 6; k < 0x40 && k < size; ++k) image[k] = 0;
    return image;
}

uint64_t pe_extent(const PeLayout& l) {
    // Starting from the end of the section table keeps the header writes of pe_image inside the
    // image. The default layout ends at 0x600 + 0x400 = 0xA00.
    uint64_t end = section_table(l) + uint64_t{kSectionEntry} * l.sections.size();
    if (l.optional_header) end = std::max<uint64_t>(end, l.size_of_headers);
    for (const PeSection& s : l.sections)
        if (s.raw_size) end = std::max<uint64_t>(end, uint64_t{s.raw_pointer} + s.raw_size);
    return end;
}

std::vector<uint8_t> pe_image(const PeLayout& l, uint8_t filler) {
    std::vector<uint8_t> image(pe_extent(l), filler);
    std::fill(image.begin(), image.begin() + 0x40, 0);
    image[0] = 'M';
    image[1] = 'Z';
    put_le(image, 2, l.dos_size % kPage, 2);
    put_le(image, 4, l.dos_size / kPage + 1, 2);
    put_le(image, 0x3C, l.new_header, 4);
    const uint32_t pe = l.new_header;
    // Header fields not set below read as zero instead of filler.
    std::fill(image.begin() + pe, image.begin() + section_table(l), 0);
    image[pe] = 'P';
    image[pe + 1] = 'E';
    put_le(image, pe + 4, l.plus ? 0x8664 : 0x14C, 2);  // machine
    put_le(image, pe + 6, l.sections.size(), 2);
    put_le(image, pe + 20, optional_size(l), 2);
    if (l.optional_header) {
        put_le(image, pe + 24, l.plus ? 0x20B : 0x10B, 2);
        put_le(image, pe + 24 + 60, l.size_of_headers, 4);
    }
    for (size_t k = 0; k < l.sections.size(); ++k) {
        const size_t entry = section_table(l) + k * kSectionEntry;
        std::fill(image.begin() + entry, image.begin() + entry + kSectionEntry, 0);
        image[entry] = '.';
        image[entry + 1] = static_cast<uint8_t>('a' + k);
        put_le(image, entry + 16, l.sections[k].raw_size, 4);
        put_le(image, entry + 20, l.sections[k].raw_pointer, 4);
    }
    return image;
}

}  // namespace qov::test
