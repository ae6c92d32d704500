// Image size of the program's own file, by the format of its executable image.
#include "archive/image_size.h"

#include <string.h>

#include "archive/archive_stream.h"
#include "format/crc32.h"

namespace qov {

namespace {

constexpr uint64_t kMzLastPageOffset = 2;
constexpr uint32_t kMzPageSize = 512;
constexpr uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr uint8_t kElfClass32 = 1;
constexpr uint8_t kElfClass64 = 2;
constexpr uint8_t kElfDataBigEndian = 2;
constexpr uint32_t kSectionNoBits = 8;

// The PE fields that give the extent of the headers and of the sections' raw data.
constexpr uint8_t kMzMagic[2] = {'M', 'Z'};
constexpr uint8_t kPeSignature[4] = {'P', 'E', 0, 0};
constexpr uint64_t kMzNewHeaderOffset = 0x3C;  // e_lfanew
constexpr uint64_t kPeFileHeaderSize = 4 + 20;  // signature and COFF file header
constexpr uint64_t kPeSectionCount = 4 + 2;     // from the signature
constexpr uint64_t kPeOptionalHeaderSize = 4 + 16;
constexpr uint64_t kPeSizeOfHeaders = 60;  // in the optional header, both classes
constexpr uint64_t kPeSectionEntrySize = 40;
constexpr uint64_t kPeRawDataSize = 16;  // in a section table entry
constexpr uint64_t kPeRawDataPointer = 20;
// What signing writes: the checksum field, and the security entry (the certificate
// table's file offset and size), the fifth data directory.
constexpr uint64_t kPeMagic = 0;
constexpr uint64_t kPe32PlusMagic = 0x20B;
constexpr uint64_t kPeCheckSum = 64;
constexpr uint64_t kPeCheckSumSize = 4;
// The directory count and the entries behind it sit 16 bytes further on in PE32+ than in PE32;
// both offsets run from the start of the optional header.
constexpr uint64_t kPe32DirectoryCount = 92;
constexpr uint64_t kPe32PlusDirectoryCount = 108;
constexpr uint64_t kPeDirectoryEntrySize = 8;
constexpr uint64_t kPeSecurityDirectory = 4;
constexpr uint64_t kPeCertificateAlignment = 8;
constexpr size_t kImagePieceSize = 256;

// Reads fields of the image's own headers; bytes past the end of the file read as 0.
class ImageReader {
public:
    ImageReader(ArchiveStream& stream, bool big_endian) : stream_(stream), big_endian_(big_endian) {}
    // Seeks before each read, so fields may be asked for in any order, but the shared stream is
    // left behind the last one. Width is at most 8. The bytes 12 34 give 0x1234 in big-endian
    // order and 0x3412 in little-endian order.
    uint64_t value(uint64_t offset, unsigned width) const {
        uint8_t bytes[8] = {};
        stream_.seek(offset);
        stream_.read(bytes, width);
        uint64_t v = 0;
        for (unsigned k = 0; k < width; ++k) {
            unsigned shift = big_endian_ ? 8 * (width - 1 - k) : 8 * k;
            v |= static_cast<uint64_t>(bytes[k]) << shift;
        }
        return v;
    }

private:
    ArchiveStream& stream_;
    bool big_endian_;
};

// Offsets and widths of the ELF header fields that locate the tables, and of the
// table entries' fields, for the two classes.
struct ElfLayout {
    unsigned address;  // width of offsets and sizes
    uint64_t ph_offset, sh_offset, eh_size, ph_entry_size, ph_count, sh_entry_size, sh_count;
    uint64_t seg_offset, seg_file_size;
    uint64_t sec_type, sec_offset, sec_size;
};

// The values are positional: they must stay in the order of ElfLayout's fields, the address width
// first.
constexpr ElfLayout kElf32 = {4, 0x1C, 0x20, 0x28, 0x2A, 0x2C, 0x2E, 0x30, 0x04, 0x10, 0x04, 0x10, 0x14};
constexpr ElfLayout kElf64 = {8, 0x20, 0x28, 0x34, 0x36, 0x38, 0x3A, 0x3C, 0x08, 0x20, 0x04, 0x18, 0x20};

uint64_t max64(uint64_t a, uint64_t b) { return a > b ? a : b; }

}  // namespace

bool load_image_size(ArchiveStream& stream, uint32_t& size) {
    stream.seek(kMzLastPageOffset);
    const uint32_t last_page = stream.read_word();
    const uint32_t pages = stream.read_word();
    // The mask keeps 16 bits, so larger sizes wrap: 3 pages with 100 bytes in the last give 2 *
    // 512 + 100 = 1124, while 130 pages with 16 give 66064, kept as 528.
    size = ((pages - 1) * kMzPageSize + last_page) & 0xFFFF;
    return !stream.failed();
}

uint64_t elf_image_size(ArchiveStream& stream) {
    uint8_t ident[6] = {};
    stream.seek(0);
    // Plain reads are used here, so a file too short for the mark gives 0 without setting the
    // stream's failure flag, which load_image_size tests later.
    if (stream.read(ident, sizeof ident) != sizeof ident || memcmp(ident, kElfMagic, 4) != 0) return 0;
    if (ident[4] != kElfClass32 && ident[4] != kElfClass64) return 0;
    const ElfLayout& l = ident[4] == kElfClass64 ? kElf64 : kElf32;
    const ImageReader r(stream, ident[5] == kElfDataBigEndian);

    const uint64_t ph_offset = r.value(l.ph_offset, l.address);
    const uint64_t sh_offset = r.value(l.sh_offset, l.address);
    const uint64_t ph_entry = r.value(l.ph_entry_size, 2), ph_count = r.value(l.ph_count, 2);
    const uint64_t sh_entry = r.value(l.sh_entry_size, 2), sh_count = r.value(l.sh_count, 2);

    uint64_t end = r.value(l.eh_size, 2);
    // A table with no entries is passed over, so that whatever its offset field holds can't
    // stretch the image.
    if (ph_count) end = max64(end, ph_offset + ph_entry * ph_count);
    if (sh_count) end = max64(end, sh_offset + sh_entry * sh_count);
    for (uint64_t k = 0; k < ph_count; ++k) {
        const uint64_t entry = ph_offset + k * ph_entry;
        end = max64(end, r.value(entry + l.seg_offset, l.address) + r.value(entry + l.seg_file_size, l.address));
    }
    for (uint64_t k = 0; k < sh_count; ++k) {
        const uint64_t entry = sh_offset + k * sh_entry;
        // A NOBITS section has a size but takes no bytes in the file; counting it would put the
        // end too far on.
        if (r.value(entry + l.sec_type, 4) == kSectionNoBits) continue;
        end = max64(end, r.value(entry + l.sec_offset, l.address) + r.value(entry + l.sec_size, l.address));
    }
    return end;
}

// Gives 0 before touching the extent when either signature is absent, so the caller can still fall
// back on the MZ page counts. The gaps are added in ascending file order, which image_crc relies
// on.
uint64_t pe_image_size(ArchiveStream& stream, ImageExtent* extent) {
    uint8_t magic[4] = {};
    stream.seek(0);
    if (stream.read(magic, 2) != 2 || memcmp(magic, kMzMagic, 2) != 0) return 0;
    const ImageReader r(stream, false);
    const uint64_t pe = r.value(kMzNewHeaderOffset, 4);
    stream.seek(pe);
    if (stream.read(magic, 4) != 4 || memcmp(magic, kPeSignature, 4) != 0) return 0;

    const uint64_t sections = r.value(pe + kPeSectionCount, 2);
    const uint64_t optional_size = r.value(pe + kPeOptionalHeaderSize, 2);
    const uint64_t optional = pe + kPeFileHeaderSize;
    const uint64_t table = optional + optional_size;
    uint64_t end = table + sections * kPeSectionEntrySize;
    // The field is read only when the optional header is long enough to hold it; otherwise the
    // bytes there would belong to the section table.
    if (optional_size >= kPeSizeOfHeaders + 4) end = max64(end, r.value(optional + kPeSizeOfHeaders, 4));
    for (uint64_t k = 0; k < sections; ++k) {
        const uint64_t entry = table + k * kPeSectionEntrySize;
        const uint64_t size = r.value(entry + kPeRawDataSize, 4);
        // A section without raw data is ignored, whatever its pointer says.
        if (size) end = max64(end, r.value(entry + kPeRawDataPointer, 4) + size);
    }

    ImageExtent found;
    const bool plus = r.value(optional + kPeMagic, 2) == kPe32PlusMagic;
    const uint64_t count_field = optional + (plus ? kPe32PlusDirectoryCount : kPe32DirectoryCount);
    // The entries start behind the 4-byte count, so the security entry is at 92 + 4 + 4 * 8 = 128
    // in a PE32 optional header and at 144 in a PE32+ one.
    const uint64_t security = count_field + 4 + kPeSecurityDirectory * kPeDirectoryEntrySize;
    if (optional_size >= kPeCheckSum + kPeCheckSumSize)
        found.gaps[found.gap_count++] = {optional + kPeCheckSum, kPeCheckSumSize};
    // The entry must lie wholly inside the optional header and the count must reach it, that is,
    // be at least 5.
    const bool has_security = security + kPeDirectoryEntrySize <= optional + optional_size &&
                              r.value(count_field, 4) > kPeSecurityDirectory;
    if (has_security) {
        found.gaps[found.gap_count++] = {security, kPeDirectoryEntrySize};
        const uint64_t certificates = r.value(security, 4);
        const uint64_t certificates_size = r.value(security + 4, 4);
        // Only a table that starts 0 to 7 bytes behind the sections joins the image; one further
        // on, such as behind the archive, leaves the end alone.
        if (certificates_size && certificates >= end && certificates - end < kPeCertificateAlignment) {
            // The gap starts at the old end, so it takes in the alignment padding and must be
            // noted before the end moves. With the end at 1004 and a table of 512 bytes at 1008,
            // the gap is 516 bytes from 1004 and the new end is 1520.
            found.gaps[found.gap_count++] = {end, certificates + certificates_size - end};
            end = certificates + certificates_size;
        }
    }
    found.size = end;
    if (extent) {
        found.scan_limit = end + kScanReach;
        *extent = found;
    }
    return end;
}

// Sums the runs between the gaps, the last pass taking the run up to the image's end. With size
// 1520 and gaps of 4 bytes at 216, 8 at 280 and 516 at 1004, it reads 0 to 215, 220 to 279 and 288
// to 1003, then stops because the position has reached the size.
uint32_t image_crc(ArchiveStream& stream, const ImageExtent& extent) {
    uint8_t piece[kImagePieceSize];
    Crc32 crc;
    uint64_t at = 0;
    for (unsigned g = 0; g <= extent.gap_count && at < extent.size; ++g) {
        const uint64_t stop = g < extent.gap_count ? extent.gaps[g].offset : extent.size;
        stream.seek(at);
        // A gap that starts at or before the position leaves nothing due; without the test the
        // unsigned difference would wrap to a huge count.
        for (uint64_t due = stop > at ? stop - at : 0; due > 0;) {
            const size_t want = due < kImagePieceSize ? static_cast<size_t>(due) : kImagePieceSize;
            const size_t got = stream.read_block(piece, want, crc);
            // The file ended early: the sum of what was read is the result, and the loop can't
            // spin on empty reads.
            if (got == 0) return crc.result();
            due -= got;
        }
        // Taking the larger offset keeps the position from moving back into bytes already passed.
        if (g < extent.gap_count) at = max64(at, extent.gaps[g].offset + extent.gaps[g].size);
    }
    return crc.result();
}

bool find_image_extent(ArchiveStream& stream, ImageExtent& extent) {
    extent = {};
    if (const uint64_t elf = elf_image_size(stream)) {
        extent.size = elf;
        extent.scan_limit = elf + kScanReach;
        return true;
    }
    // PE is tried before the page counts because a PE file starts with an MZ header too, and would
    // otherwise be measured by that header alone.
    if (pe_image_size(stream, &extent)) return true;
    uint32_t size = 0;
    if (!load_image_size(stream, size)) return false;
    extent.size = size;
    // Here the limit is counted from offset 0, not from the image's end as it is for ELF and PE.
    extent.scan_limit = kScanReach;
    return true;
}

}  // namespace qov
