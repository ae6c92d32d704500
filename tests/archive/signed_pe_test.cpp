// A signed Windows installer: signing a PE file writes its checksum field and its
// security entry and adds a certificate table, either to the stub before it is packed
// (the table then lies right behind the sections, and the archive behind the table)
// or to the finished installer (the table lies behind the archive). Either way the
// image check holds and the archive is found, and a change anywhere else in the image
// still fails the check.
#include <gtest/gtest.h>

#include "archive/image_size.h"
#include "e2e/e2e_support.h"
#include "pack/sfx.h"
#include "pack/stub_check.h"
#include "support/memory_archive.h"
#include "support/synthetic_images.h"

namespace qov {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCertificateSize = 6000;

Bytes a_small_archive() { return e2e::archive_of({e2e::stored("README.TXT", "signed\n")}); }

// Locates the archive with the image check on: the status, and where it starts.
Status locate(const Bytes& file, uint64_t& start) {
    test::MemoryArchive archive(file);
    const Status s = archive.reader.locate({});
    start = archive.reader.info.archive_start;
    if (s == Status::kOk) {
        bool at_end = true;
        EXPECT_EQ(archive.reader.read_header(true, at_end), Status::kOk);
        EXPECT_FALSE(at_end);
    }
    return s;
}

test::PeLayout layout_of(bool plus) {
    test::PeLayout layout;
    layout.plus = plus;
    return layout;
}

TEST(SignedPe, AStubSignedBeforePackingCarriesItsCertificateAndTheArchiveFollowsIt) {
    for (bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        test::PeLayout layout = layout_of(plus);
        layout.sections = {{0x400, 0x200}, {0x600, 0x3FD}};  // sections that end off the 8-byte grid
        Bytes stub = test::pe_image(layout);
        const uint64_t table = test::sign_pe(stub, layout, kCertificateSize, 1);
        ASSERT_EQ(table % 8, 0u);

        MemorySource source(stub.data(), stub.size());
        ArchiveStream stream(&source);
        EXPECT_EQ(pe_image_size(stream), stub.size());
        std::string error;
        EXPECT_TRUE(pack::check_stub(stub, error)) << error;

        const Bytes installer = pack::join_sfx(stub, a_small_archive());
        uint64_t start = 0;
        ASSERT_EQ(locate(installer, start), Status::kOk);
        EXPECT_EQ(start, stub.size() + kTrailerSize);

        // Signed again with another certificate of the same size: the check holds.
        Bytes resigned = installer;
        test::put_le(resigned, test::pe_checksum_offset(layout), 0xABCDEF01, 4);
        for (uint64_t k = table + 8; k < table + kCertificateSize; ++k) resigned[k] ^= 0x5A;
        ASSERT_EQ(locate(resigned, start), Status::kOk);

        // A byte of a section is no part of a signature.
        Bytes damaged = installer;
        damaged[0x500] ^= 1;
        EXPECT_EQ(locate(damaged, start), Status::kBadImage);
    }
}

TEST(SignedPe, AnInstallerSignedAfterPackingHasItsCertificateBehindTheArchive) {
    for (bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        const test::PeLayout layout = layout_of(plus);
        Bytes stub = test::pe_image(layout);
        test::put_le(stub, test::pe_security_entry_offset(layout) - 4 - 4 * 8, 16, 4);  // 16 directories, none set
        const Bytes installer = pack::join_sfx(stub, a_small_archive());

        Bytes signed_installer = installer;
        const uint64_t table = test::sign_pe(signed_installer, layout, kCertificateSize, 2);
        ASSERT_GT(table, installer.size() - 1);
        uint64_t start = 0;
        ASSERT_EQ(locate(signed_installer, start), Status::kOk);
        EXPECT_EQ(start, stub.size() + kTrailerSize);

        // The fields signing writes are all the check lets go: the header's other bytes
        // still count.
        Bytes damaged = signed_installer;
        damaged[test::pe_security_entry_offset(layout) + 8] ^= 1;  // the next directory
        EXPECT_EQ(locate(damaged, start), Status::kBadImage);
    }
}

TEST(SignedPe, ACertificateTableAwayFromTheSectionsIsNoPartOfTheImage) {
    const test::PeLayout layout = layout_of(true);
    Bytes file = test::pe_image(layout);
    file.resize(file.size() + 64, 0xCC);  // something else between sections and table
    test::sign_pe(file, layout, kCertificateSize, 3);
    MemorySource source(file.data(), file.size());
    ArchiveStream stream(&source);
    ImageExtent extent;
    ASSERT_TRUE(find_image_extent(stream, extent));
    EXPECT_EQ(extent.size, test::pe_extent(layout));
    ASSERT_EQ(extent.gap_count, 2u);  // the checksum field and the security entry alone
    EXPECT_EQ(extent.gaps[0].offset, test::pe_checksum_offset(layout));
    EXPECT_EQ(extent.gaps[1].offset, test::pe_security_entry_offset(layout));
}

}  // namespace
}  // namespace qov
