/*
 * Checks the bytes and header fields that the archive writer produces. A member description
 * becomes header parts with defaults filled in, then a body and a framed header; the builder
 * appends headers, data and the end marker in the order of the calls. The layout tests walk the
 * output with an offset that moves past marker, size, body, CRC and extended headers, so a wrong
 * step shifts the checks behind it. The closing tests hand the bytes to a separate reader, which
 * must recover the same fields or refuse an archive without its end.
 */
#include "pack/archive_writer.h"

#include "format/crc32.h"
#include "archive/header.h"
#include "support/archive_reader.h"

#include <gtest/gtest.h>

#include <functional>

namespace qov::pack {
namespace {

// Expected bytes with NULs inside need a view of explicit length, since one made from a plain
// literal ends at its first NUL.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t le32(const Bytes& b, size_t at) {
    // The high half is widened before the shift, because a value such as 0xDEAD moved up 16 bits
    // doesn't fit a promoted int.
    return le16(b, at) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}
// The range isn't checked: at + count must not pass the end of b.
Bytes slice(const Bytes& b, size_t at, size_t count) {
    return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + count));
}

// The date fills the high 16 bits as years since 1980 times 512, plus month times 32, plus day:
// 2024-03-15 gives 44 * 512 + 96 + 15 = 0x586F. The time is hour * 2048 + minute * 32 + second /
// 2, so 13:45:30 gives 0x6DAF. Halving drops the odd second, hence 31 packs like 30.
TEST(DosTimestamp, PacksDateAndTimeFields) {
    EXPECT_EQ(dos_timestamp(1980, 1, 1, 0, 0, 0), 0x00210000u);
    EXPECT_EQ(dos_timestamp(2024, 3, 15, 13, 45, 30), 0x586F6DAFu);
    EXPECT_EQ(dos_timestamp(2107, 12, 31, 23, 59, 58), 0xFF9FBF7Du);
    EXPECT_EQ(dos_timestamp(2024, 3, 15, 13, 45, 31), dos_timestamp(2024, 3, 15, 13, 45, 30));
}

// The whole tiny archive, spelled out byte by byte for the main header and checked
// field by field for the member.
TEST(ArchiveWriter, TinyArchiveHasTheExactLayout) {
    MainSpec main;
    main.name = "T.QOV";
    main.comment = "hi";
    main.timestamp = 0x586F6DAF;
    MemberSpec file = file_member("DIR/A.TXT", "abc");
    file.timestamp = 0x11223344;
    file.file_mode = kAttrArchive;
    Bytes out = ArchiveBuilder().main(main).member(file).end().bytes();

    const Bytes main_body = {
        30, 6, 1, 0, 0, 0, 2, 0,           // fhs, versions, host, flags, method, type, garble
        0xAF, 0x6D, 0x6F, 0x58,            // timestamp
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // compressed size, original size, file CRC
        0, 0, 0, 0,                        // filespec_pos, file_mode
        0xA5, 0xA5,                        // filler up to first_header_size
        'T', '.', 'Q', 'O', 'V', 0, 'h', 'i', 0};
    // The body has 39 bytes: 30 fixed, then 9 for name and comment with their NULs. The 4 are
    // marker and size, the 6 are the CRC and the empty list of extended headers. This check is
    // fatal because the reads below don't test their range.
    ASSERT_GE(out.size(), 4 + main_body.size() + 6);
    EXPECT_EQ(out[0], 0x60);
    EXPECT_EQ(out[1], 0xEA);
    EXPECT_EQ(le16(out, 2), main_body.size());
    EXPECT_EQ(slice(out, 4, main_body.size()), main_body);
    size_t at = 4 + main_body.size();
    EXPECT_EQ(le32(out, at), crc32_of(main_body.data(), main_body.size()));
    EXPECT_EQ(le16(out, at + 4), 0u) << "no extended headers";
    at += 6;

    // The file header.
    ASSERT_EQ(out[at], 0x60);
    ASSERT_EQ(out[at + 1], 0xEA);
    uint16_t size = le16(out, at + 2);
    // sizeof counts the name's NUL and the added 1 is the NUL of the empty comment: 30 + 10 + 1 =
    // 41.
    EXPECT_EQ(size, 30u + sizeof("DIR/A.TXT") + 1);
    Bytes body = slice(out, at + 4, size);
    EXPECT_EQ(body[0], 30);
    EXPECT_EQ(body[3], 0) << "host";
    EXPECT_EQ(body[4], kFlagSlashPaths) << "flags";
    EXPECT_EQ(body[5], 0) << "method";
    EXPECT_EQ(body[6], 0) << "file type";
    EXPECT_EQ(le32(body, 8), 0x11223344u);
    EXPECT_EQ(le32(body, 12), 3u) << "compressed size";
    EXPECT_EQ(le32(body, 16), 3u) << "original size";
    // A fixed value, so that an error in crc32_of can't hide by standing on both sides of the
    // comparison.
    EXPECT_EQ(le32(body, 20), 0x352441C2u) << "CRC-32 of abc";
    EXPECT_EQ(le16(body, 24), 4u) << "filespec_pos";
    EXPECT_EQ(le16(body, 26), kAttrArchive);
    EXPECT_EQ(slice(body, 30, 11), bytes_of(std::string_view("DIR/A.TXT\0\0", 11)));
    at += 4 + size;
    EXPECT_EQ(le32(out, at), crc32_of(body.data(), body.size()));
    EXPECT_EQ(le16(out, at + 4), 0u);
    at += 6;
    EXPECT_EQ(slice(out, at, 3), bytes_of("abc"));
    // The end is a marker with size 0 and no CRC behind it, so 3 data bytes and these 4 finish the
    // archive.
    EXPECT_EQ(slice(out, at + 3, 4), (Bytes{0x60, 0xEA, 0x00, 0x00}));
    EXPECT_EQ(out.size(), at + 7);
}

TEST(ArchiveWriter, MemberDefaultsFollowNameAndBytes) {
    MemberSpec plain = file_member("README", "x");
    HeaderParts p = member_header_parts(plain);
    EXPECT_EQ(p.fixed.flags, 0);
    EXPECT_EQ(p.fixed.filespec_pos, 0);

    // A colon ends the path part as a separator does, so the file name in A:FILE starts at 2.
    EXPECT_EQ(member_header_parts(file_member("A:FILE", "")).fixed.filespec_pos, 2);
    EXPECT_EQ(member_header_parts(file_member("A\\B\\C", "")).fixed.filespec_pos, 4);
    EXPECT_EQ(member_header_parts(file_member("", "")).fixed.file_crc, 0u);

    MemberSpec dir = directory_member("APP/DOCS");
    HeaderParts d = member_header_parts(dir);
    EXPECT_EQ(d.fixed.file_type, 3);
    EXPECT_EQ(d.fixed.compressed_size, 0u);
    EXPECT_EQ(d.fixed.original_size, 0u);
    EXPECT_EQ(d.fixed.flags, kFlagSlashPaths);

    // A member whose stored bytes differ from what it extracts to.
    MemberSpec packed = file_member("P.BIN", "zz");
    packed.method = 1;
    // original_size and file_crc follow these 9 bytes, while compressed_size stays 2, the length
    // of the stored zz.
    packed.original = bytes_of("123456789");
    HeaderParts c = member_header_parts(packed);
    EXPECT_EQ(c.fixed.method, 1);
    EXPECT_EQ(c.fixed.compressed_size, 2u);
    EXPECT_EQ(c.fixed.original_size, 9u);
    EXPECT_EQ(c.fixed.file_crc, 0xCBF43926u);
}

TEST(ArchiveWriter, ExtendedHeadersAreSizedAndChecked) {
    MemberSpec m = file_member("E", "data");
    m.extended_headers = {bytes_of("one"), Bytes{0xFF}};
    Bytes out = ArchiveBuilder().member(m).bytes();
    // Passes marker and size, the body and its CRC. Each extended header is a 2-byte size, the
    // data and a 4-byte CRC, so the steps below are 2 + 3 + 4 = 9 and 2 + 1 + 4 = 7. A size of 0
    // ends the list.
    size_t at = 4 + le16(out, 2) + 4;
    EXPECT_EQ(le16(out, at), 3u);
    EXPECT_EQ(slice(out, at + 2, 3), bytes_of("one"));
    EXPECT_EQ(le32(out, at + 5), crc32_of("one", 3));
    at += 9;
    EXPECT_EQ(le16(out, at), 1u);
    EXPECT_EQ(out[at + 2], 0xFF);
    const uint8_t ff = 0xFF;
    EXPECT_EQ(le32(out, at + 3), crc32_of(&ff, 1));
    at += 7;
    EXPECT_EQ(le16(out, at), 0u);
    EXPECT_EQ(slice(out, at + 2, 4), bytes_of("data"));
    // Without end() nothing follows the data: 2 bytes for the closing size and 4 for the data
    // itself.
    EXPECT_EQ(out.size(), at + 6);
}

// Each fault, against a clean header of the same member.
TEST(ArchiveWriter, FaultsChangeOnlyWhatTheyName) {
    const MemberSpec clean = file_member("F.TXT", "content");
    const Bytes clean_body = header_body(member_header_parts(clean));
    // set changes a fresh copy of the clean member; check then gets the framed header and the bare
    // body, so body offset k is header offset 4 + k.
    struct Case {
        const char* what;
        std::function<void(MemberSpec&)> set;
        std::function<void(const Bytes& header, const Bytes& body)> check;
    };
    const Case cases[] = {
        {"wrong body CRC", [](MemberSpec& m) { m.faults.body_crc = 0xDEADBEEF; },
         [&](const Bytes& h, const Bytes& body) {
             EXPECT_EQ(body, clean_body);
             EXPECT_EQ(le32(h, 4 + body.size()), 0xDEADBEEFu);
         }},
        {"forced header_size", [](MemberSpec& m) { m.faults.header_size = 2601; },
         [&](const Bytes& h, const Bytes& body) {
             EXPECT_EQ(le16(h, 2), 2601u);
             EXPECT_EQ(body, clean_body);
             // The CRC is looked up by the real body length, since the forced size changes the
             // size field but not where the CRC stands.
             EXPECT_EQ(le32(h, 4 + body.size()), crc32_of(body.data(), body.size()));
         }},
        {"forced first_header_size", [](MemberSpec& m) { m.first_header_size = 40; },
         [&](const Bytes&, const Bytes& body) {
             // The fixed part grows from 30 to 40 bytes, so filler covers 28 to 39 and the name
             // starts at 40.
             EXPECT_EQ(body[0], 40);
             EXPECT_EQ(body.size(), clean_body.size() + 10);
             for (size_t k = 28; k < 40; ++k) EXPECT_EQ(body[k], kFixedPartFiller) << k;
             EXPECT_EQ(slice(body, 40, 6), bytes_of(std::string_view("F.TXT\0", 6)));
         }},
        {"name without terminator", [](MemberSpec& m) { m.faults.name_unterminated = true; },
         [&](const Bytes&, const Bytes& body) {
             EXPECT_EQ(body.size(), clean_body.size() - 1);
             // The NUL at offset 35 now belongs to the empty comment, which has moved up by one.
             EXPECT_EQ(slice(body, 30, 6), bytes_of(std::string_view("F.TXT\0", 6)));
         }},
        {"comment without terminator",
         [](MemberSpec& m) {
             m.comment = "NOTE";
             m.faults.comment_unterminated = true;
         },
         [&](const Bytes&, const Bytes& body) {
             // F.TXT and its NUL fill 30 to 35, so the comment starts at 36 and runs to the body's
             // end.
             EXPECT_EQ(slice(body, 36, body.size() - 36), bytes_of("NOTE"));
         }},
        {"bytes behind the comment", [](MemberSpec& m) { m.faults.body_tail = bytes_of("xyz"); },
         [&](const Bytes&, const Bytes& body) {
             EXPECT_EQ(slice(body, 0, clean_body.size()), clean_body);
             EXPECT_EQ(slice(body, clean_body.size(), 3), bytes_of("xyz"));
         }},
        {"raw body", [](MemberSpec& m) { m.faults.raw_body = bytes_of("RAW"); },
         [&](const Bytes& h, const Bytes& body) {
             EXPECT_EQ(body, bytes_of("RAW"));
             EXPECT_EQ(le32(h, 7), crc32_of("RAW", 3));
         }},
        {"wrong file CRC and sizes",
         [](MemberSpec& m) {
             m.file_crc = 1;
             m.compressed_size = 100;
             m.original_size = 200;
         },
         [&](const Bytes&, const Bytes& body) {
             EXPECT_EQ(le32(body, 12), 100u);
             EXPECT_EQ(le32(body, 16), 200u);
             EXPECT_EQ(le32(body, 20), 1u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemberSpec m = clean;
        c.set(m);
        Bytes header = basic_header(member_header_parts(m));
        Bytes body = header_body(member_header_parts(m));
        EXPECT_EQ(slice(header, 4, body.size()), body);
        c.check(header, body);
    }
}

TEST(ArchiveWriter, MemberDataIsWrittenAsGivenEvenWhenTheSizeLies) {
    MemberSpec m = file_member("S", "12345");
    m.compressed_size = 2;
    ArchiveBuilder b;
    b.member(m);
    // Counted back from the end by the 5 bytes given, because the header's size field says 2.
    size_t header_end = b.size() - 5;
    EXPECT_EQ(slice(b.bytes(), header_end, 5), bytes_of("12345"));
}

TEST(ArchiveWriter, RawBytesAndAMissingEndMarker) {
    ArchiveBuilder b;
    b.main();
    size_t after_main = b.size();
    b.raw("junk").raw(Bytes{0x60, 0xEA});
    EXPECT_EQ(b.size(), after_main + 6);
    EXPECT_EQ(slice(b.bytes(), after_main, 6), (Bytes{'j', 'u', 'n', 'k', 0x60, 0xEA}));

    std::string error;
    EXPECT_FALSE(test::parse_archive(ArchiveBuilder().main().bytes(), error));
    EXPECT_NE(error.find("ends early"), std::string::npos) << error;
}

// What the writer lays out, the independent test reader gets back.
TEST(ArchiveWriter, RoundTripsThroughTheTestReader) {
    MainSpec main;
    main.comment = "Line one\r\nLine two";
    main.flags = kFlagEnvelope;
    main.file_crc = 0x1234;
    main.extended_headers = {bytes_of("EXT")};
    MemberSpec text = file_member("A/B/C.TXT", "hello\n");
    text.file_type = 1;
    text.host_os = 2;
    text.comment = "member note";
    text.garble_modifier = 7;
    MemberSpec empty = file_member("EMPTY", "");
    Bytes out = ArchiveBuilder().main(main).member(text).member(empty)
                    .member(directory_member("A/B")).end().bytes();

    std::string error;
    auto parsed = test::parse_archive(out, error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->main.name, "ARCHIVE.QOV");
    EXPECT_EQ(parsed->main.comment, main.comment);
    EXPECT_EQ(parsed->main.fixed.flags, kFlagEnvelope);
    EXPECT_EQ(parsed->main.fixed.file_crc, 0x1234u);
    EXPECT_EQ(parsed->main.fixed.file_type, 2);
    EXPECT_EQ(parsed->main.extended_headers, std::vector<Bytes>{bytes_of("EXT")});
    ASSERT_EQ(parsed->members.size(), 3u);
    const test::ParsedHeader& t = parsed->members[0];
    EXPECT_EQ(t.name, "A/B/C.TXT");
    EXPECT_EQ(t.comment, "member note");
    EXPECT_EQ(t.fixed.file_type, 1);
    EXPECT_EQ(t.fixed.host_os, 2);
    EXPECT_EQ(t.fixed.garble_modifier, 7);
    EXPECT_EQ(t.fixed.filespec_pos, 4);
    EXPECT_EQ(t.data, bytes_of("hello\n"));
    EXPECT_EQ(t.fixed.file_crc, crc32_of("hello\n", 6));
    EXPECT_EQ(parsed->members[1].fixed.original_size, 0u);
    EXPECT_EQ(parsed->members[2].fixed.file_type, 3);
    // The reader must stop right behind the end marker, with no byte left over.
    EXPECT_EQ(parsed->end_offset, out.size());
}

}  // namespace
}  // namespace qov::pack
