/*
 * Checks how the size of an executable at the front of a file is worked out, and how far behind it
 * the search for an archive may go. DOS, ELF and PE images are built or loaded as bytes, attached
 * as an in-memory archive and measured through its stream. The size must come from the headers
 * alone, so several cases append filler that must not count. For ELF and PE the scan limit is
 * counted from the image's end, while under the DOS rule it is a fixed bound.
 */
#include "archive/image_size.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "support/memory_archive.h"
#include "support/synthetic_images.h"

namespace qov {
namespace {

// Makes a bare 64-byte DOS header with both words stored low byte first. The rest stays zero,
// including the four bytes at 0x3C where a PE header's offset would stand.
std::vector<uint8_t> mz_image(uint16_t last_page, uint16_t pages) {
    std::vector<uint8_t> bytes(64, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[2] = last_page & 0xFF;
    bytes[3] = last_page >> 8;
    bytes[4] = pages & 0xFF;
    bytes[5] = pages >> 8;
    return bytes;
}

// A file that cannot be opened gives an empty vector, so the caller has to check the size.
std::vector<uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class ImageSizeTest : public ::testing::Test {
protected:
    // The stream belongs to archive_, so the returned reference ends with the next attach.
    ArchiveStream& attach(std::vector<uint8_t> bytes) {
        archive_ = std::make_unique<test::MemoryArchive>(std::move(bytes));
        return archive_->reader.stream;
    }
    std::unique_ptr<test::MemoryArchive> archive_;
};

// The size is (pages - 1) * 512 + last_page, cut to 16 bits. For 200 pages, 101888 becomes 36352;
// for 0 pages and 5 bytes, -507 becomes 65029.
TEST_F(ImageSizeTest, MzPagesGiveTheSizeAsA16BitQuantity) {
    struct Case {
        uint16_t last_page, pages;
        uint32_t size;
    } cases[] = {
        {100, 3, 2 * 512 + 100},
        {0, 3, 2 * 512},            // a last page of 0 adds nothing
        {511, 1, 511},
        {0, 200, (199 * 512) & 0xFFFF},  // wraps at 16 bits
        {5, 0, (0xFFFFFE00u + 5) & 0xFFFF},
    };
    for (const Case& c : cases) {
        ArchiveStream& stream = attach(mz_image(c.last_page, c.pages));
        uint32_t size = 0;
        EXPECT_TRUE(load_image_size(stream, size));
        EXPECT_EQ(size, c.size);
        ImageExtent extent;
        ASSERT_TRUE(find_image_extent(stream, extent));
        EXPECT_EQ(extent.size, c.size);
        EXPECT_EQ(extent.scan_limit, kScanReach);  // an absolute bound behind a DOS image
    }
}

TEST_F(ImageSizeTest, ElfStubAsLinkedIsItsFileSizeWhateverFollowsIt) {
    std::vector<uint8_t> stub = read_file(QOVSFX_PATH);
    // Stops here if the stub could not be read, since an empty image would make the comparisons
    // below meaningless.
    ASSERT_GT(stub.size(), 1000u);
    std::vector<uint8_t> joined = stub;
    joined.insert(joined.end(), 5000, 0x60);
    ImageExtent extent;
    ASSERT_TRUE(find_image_extent(attach(joined), extent));
    EXPECT_EQ(extent.size, stub.size());
    EXPECT_EQ(extent.scan_limit, stub.size() + kScanReach);
}

TEST_F(ImageSizeTest, ElfSizeIsTheFurthestExtentOfHeadersSegmentsAndSections) {
    // A 64-bit little-endian ELF header with one segment and two sections, one of them
    // NOBITS (its size must not count).
    std::vector<uint8_t> elf(0x200, 0);
    // Stores the low byte first: put(0x3A, 64, 2) writes 0x40 and then 0x00.
    auto put = [&](size_t at, uint64_t v, unsigned width) {
        for (unsigned k = 0; k < width; ++k) elf[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    elf[0] = 0x7F; elf[1] = 'E'; elf[2] = 'L'; elf[3] = 'F'; elf[4] = 2; elf[5] = 1;
    put(0x20, 0x40, 8);   // program headers at 0x40
    put(0x28, 0x100, 8);  // section headers at 0x100
    put(0x34, 64, 2);     // header size
    put(0x36, 56, 2);     // one program header of 56 bytes
    put(0x38, 1, 2);
    put(0x3A, 64, 2);     // two section headers of 64 bytes: table ends at 0x180
    put(0x3C, 2, 2);
    put(0x40 + 0x08, 0x10, 8);  // segment from 0x10, 0x150 bytes: ends at 0x160
    put(0x40 + 0x20, 0x150, 8);
    put(0x100 + 0x04, 8, 4);  // section 0: NOBITS, "ends" at 0x5000 but takes no file space
    put(0x100 + 0x18, 0x1000, 8);
    put(0x100 + 0x20, 0x4000, 8);
    put(0x140 + 0x04, 1, 4);  // section 1: data ending at 0x1F0
    put(0x140 + 0x18, 0x1E0, 8);
    put(0x140 + 0x20, 0x10, 8);
    // Section 1 wins with 0x1F0 over the segment's end at 0x160 and the section table's at 0x180;
    // counting section 0 would give 0x5000.
    EXPECT_EQ(elf_image_size(attach(elf)), 0x1F0u);
}

TEST_F(ImageSizeTest, PeSizeIsTheFurthestHeaderOrSectionWithRawData) {
    using test::PeLayout;
    // Sizes are the largest end found: a section at 0x400 with 0x200 bytes gives 0x600, while
    // headers of 0x2000 outweigh a section ending at 0x500. Without optional header and sections,
    // the 4-byte signature and 20-byte file header behind 0x80 remain.
    struct Case {
        const char* what;
        PeLayout layout;
        uint64_t size;
    } cases[] = {
        {"PE32, two sections", {}, 0xA00},
        {"PE32+", {.plus = true}, 0xA00},
        {"a section without raw data takes no file space",
         {.sections = {{0x400, 0x200}, {0x90000, 0}}}, 0x600},
        {"headers beyond the sections", {.size_of_headers = 0x2000, .sections = {{0x400, 0x100}}}, 0x2000},
        {"no optional header: the section table's end", {.optional_header = false, .sections = {}}, 0x80 + 24},
        {"a large image, past the DOS bound", {.sections = {{0x400, 40000}}}, 0x400 + 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ties the helper's own reckoning to the number written in the table, so that a wrong
        // layout is not blamed on the reader.
        ASSERT_EQ(test::pe_extent(c.layout), c.size);
        std::vector<uint8_t> image = test::pe_image(c.layout);
        image.insert(image.end(), 3000, 0x60);  // what follows the image does not count
        ArchiveStream& stream = attach(image);
        EXPECT_EQ(pe_image_size(stream), c.size);
        ImageExtent extent;
        ASSERT_TRUE(find_image_extent(stream, extent));
        EXPECT_EQ(extent.size, c.size);
        EXPECT_EQ(extent.scan_limit, c.size + kScanReach);
    }
}

// Each case spoils one thing in a fresh PE image, whose DOS fields say 700 bytes. The PE size must
// then be 0, meaning no PE image, and the DOS size takes over, even when the MZ magic itself is
// gone.
TEST_F(ImageSizeTest, MzHeaderWithoutThePeSignatureKeepsTheDosRule) {
    test::PeLayout layout;
    layout.dos_size = 700;
    struct Case {
        const char* what;
        void (*spoil)(std::vector<uint8_t>&);
    } cases[] = {
        {"e_lfanew past the end of the file", [](std::vector<uint8_t>& b) { test::put_le(b, 0x3C, 0x7FFFFFF0, 4); }},
        {"another signature", [](std::vector<uint8_t>& b) { b[0x81] = 'X'; }},
        {"no MZ magic", [](std::vector<uint8_t>& b) { b[0] = 'N'; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> image = test::pe_image(layout);
        c.spoil(image);
        ArchiveStream& stream = attach(image);
        EXPECT_EQ(pe_image_size(stream), 0u);
        ImageExtent extent;
        ASSERT_TRUE(find_image_extent(stream, extent));
        EXPECT_EQ(extent.size, 700u);
        EXPECT_EQ(extent.scan_limit, kScanReach);
    }
}

}  // namespace
}  // namespace qov
