/*
 * Builds small archives in memory, some damaged on purpose, and checks what the reader makes of
 * their headers. A case describes its members, attaches the built bytes, reads the main header and
 * then the member headers in archive order. Results are looked up in the reader's one header
 * record, which the next member header overwrites. Several cases also read the member's data
 * afterwards, because a header parsed to the wrong length shows up as a wrong stream position.
 */
#include "archive/header.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/archive_stream.h"
#include "pack/archive_writer.h"
#include "support/memory_archive.h"

namespace qov {
namespace {

using pack::ArchiveBuilder;
using pack::MainSpec;
using pack::MemberSpec;

// Owns the archive under test. Each attach replaces the archive together with its reader, so
// settings such as long_names must be made after attach, and references from r() or h() must not
// be kept across it.
class HeaderTest : public ::testing::Test {
protected:
    void attach(const ArchiveBuilder& archive) { archive_ = std::make_unique<test::MemoryArchive>(archive.bytes()); }
    // The flag tells which kind of header is expected: true for the main header, which comes
    // first, then false for each member. False comes back at the end marker.
    bool read_header(bool is_main) { return archive_->next(is_main); }
    ArchiveReader& r() { return archive_->reader; }
    ArchiveHeader& h() { return archive_->reader.header; }

    std::unique_ptr<test::MemoryArchive> archive_;
};

TEST_F(HeaderTest, DecodesEveryFieldAndStandsAtTheMemberData) {
    MemberSpec m = pack::file_member("DIR/SUB/FILE.TXT", "payload");
    m.comment = "a comment";
    m.host_os = 0;
    m.method = 3;
    m.file_type = 1;
    m.garble_modifier = 0x42;
    m.flags = 0x11;
    m.timestamp = 0x279FBF7D;
    m.file_mode = 0x21;
    m.filespec_pos = 99;  // recomputed for a DOS-like host
    m.extended_headers = {pack::Bytes{1, 2, 3}, pack::Bytes(700, 9)};
    attach(ArchiveBuilder().main(MainSpec{}).member(m).end());

    ASSERT_TRUE(read_header(true));
    ASSERT_TRUE(read_header(false));
    EXPECT_STREQ(h().name, "DIR\\SUB\\FILE.TXT");
    // "DIR\SUB\" fills offsets 0 to 7, so the file name starts at 8 and the stored 99 is
    // disregarded.
    EXPECT_EQ(h().filespec_pos, 8);
    EXPECT_STREQ(h().file_name, "FILE.TXT");
    EXPECT_STREQ(h().comment, "a comment");
    EXPECT_EQ(h().method, 3);
    EXPECT_EQ(h().file_type, 1);
    EXPECT_EQ(h().garble_modifier, 0x42);
    EXPECT_TRUE(h().garbled);
    EXPECT_EQ(h().timestamp, 0x279FBF7Du);
    EXPECT_EQ(h().compressed_size, 7u);
    EXPECT_EQ(h().original_size, 7u);
    EXPECT_EQ(h().file_mode, 0x21);
    EXPECT_EQ(h().archiver_version, pack::kArchiverVersion);
    // The payload can be read at once only if both extended headers, of 3 and 700 bytes, have been
    // passed over completely.
    uint8_t data[7];
    ASSERT_EQ(r().stream.read(data, 7), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 7), "payload");
    EXPECT_FALSE(read_header(false));
}

// Text from this host loses its top bit: 0xE1 becomes 0x61, 'a', and 0xC3 becomes 0x43, 'C'. The
// stored position 4 is kept and points just behind "dir/".
TEST_F(HeaderTest, ForeignHostKeepsItsFileSpecPositionAndLosesHighBits) {
    MemberSpec m = pack::file_member("dir/\xE1name", "");
    m.host_os = 2;
    m.flags = 0;  // slashes stay as they are
    m.filespec_pos = 4;
    m.comment = "\xC3omment";
    attach(ArchiveBuilder().main().member(m).end());
    read_header(true);
    read_header(false);
    EXPECT_STREQ(h().name, "dir/aname");
    EXPECT_EQ(h().filespec_pos, 4);
    EXPECT_STREQ(h().file_name, "aname");
    EXPECT_STREQ(h().comment, "Comment");
}

// Position 400 lies far behind the two characters of "ab". The file name must come out empty, and
// its pointer must still lie within the name buffer.
TEST_F(HeaderTest, ForeignFileSpecPositionPastTheNameStaysInsideIt) {
    MemberSpec m = pack::file_member("ab", "");
    m.host_os = 2;
    m.filespec_pos = 400;
    attach(ArchiveBuilder().main().member(m).end());
    read_header(true);
    read_header(false);
    EXPECT_STREQ(h().file_name, "");
    EXPECT_GE(h().file_name, h().name);
    EXPECT_LE(h().file_name, h().name + sizeof h().name);
}

// A name of 600 characters is cut to 511, yet the comment arrives whole, so its start has to
// follow from the full name in the body and not from the cut copy. The second archive drops the
// terminators, where the end of the body has to end the text.
TEST_F(HeaderTest, LongNamesAreCutAndUnterminatedFieldsStayInsideTheBody) {
    MemberSpec m = pack::file_member(std::string(600, 'N'), "");
    m.comment = std::string(1900, 'C');
    attach(ArchiveBuilder().main().member(m).end());
    read_header(true);
    read_header(false);
    EXPECT_EQ(std::string(h().name), std::string(511, 'N'));
    EXPECT_EQ(std::string(h().comment).size(), 1900u);

    MemberSpec u = pack::file_member("NAME", "");
    u.faults.name_unterminated = true;
    u.faults.comment_unterminated = true;
    u.comment = "";
    attach(ArchiveBuilder().main().member(u).end());
    read_header(true);
    read_header(false);
    EXPECT_STREQ(h().name, "NAME");
    EXPECT_STREQ(h().comment, "");
}

// The texts would start at offset 250 of a body that has only 40 bytes, so both must be empty
// instead of being taken from behind it.
TEST_F(HeaderTest, FirstHeaderSizeBeyondTheBodyGivesEmptyTexts) {
    MemberSpec m = pack::file_member("NAME", "");
    m.first_header_size = 250;
    m.faults.raw_body = pack::Bytes(40, 0);  // a body far shorter than 250
    attach(ArchiveBuilder().main().member(m).end());
    read_header(true);
    read_header(false);
    EXPECT_STREQ(h().name, "");
    EXPECT_STREQ(h().comment, "");
}

// Both bits of 0xC0 count in the main header, whose file_crc field then serves as the envelope
// position. With long_names set before the member is read, name and comment change places.
TEST_F(HeaderTest, MainHeaderFlagsSetTheArchiveValues) {
    MainSpec main;
    main.flags = 0xC0;
    main.file_crc = 0x12345678;
    MemberSpec m = pack::file_member("SHORT", "");
    m.comment = "A long file name.txt";
    m.flags = 0x40;  // in a file header this bit means nothing
    attach(ArchiveBuilder().main(main).member(m).end());
    read_header(true);
    EXPECT_TRUE(r().info.envelope_present);
    EXPECT_EQ(r().info.envelope_pos, 0x12345678u);
    EXPECT_TRUE(r().info.long_name_in_comment);
    r().long_names = true;
    read_header(false);
    EXPECT_STREQ(h().name, "A long file name.txt");
    EXPECT_STREQ(h().comment, "SHORT");
}

// The archive allows the exchange here, but the reader's long_names is off, so name and comment
// stay as stored.
TEST_F(HeaderTest, ExchangeNeedsLongNames) {
    MainSpec main;
    main.flags = 0x80;
    MemberSpec m = pack::file_member("SHORT", "");
    m.comment = "Long name";
    attach(ArchiveBuilder().main(main).member(m).end());
    read_header(true);
    r().long_names = false;
    read_header(false);
    EXPECT_STREQ(h().name, "SHORT");
    EXPECT_STREQ(h().comment, "Long name");
}

TEST_F(HeaderTest, LargestBodyIsAccepted) {
    MemberSpec m = pack::file_member("N", "");
    // The 2600 bytes are 30 of first header, 2 for "N" and its terminator, 2567 of comment and 1
    // for the comment's terminator.
    m.comment = std::string(2600 - 30 - 2 - 1, 'c');  // body of exactly 2600 bytes
    attach(ArchiveBuilder().main().member(m).end());
    read_header(true);
    EXPECT_TRUE(read_header(false));
    EXPECT_EQ(h().header_size, 2600);
}

TEST_F(HeaderTest, EndMarkerLeavesThePreviousMemberInPlace) {
    attach(ArchiveBuilder().main().member(pack::file_member("LAST.TXT", "x")).end());
    read_header(true);
    read_header(false);
    // Reading a header leaves the stream at the member's data, which must be skipped before the
    // next header can be read.
    r().stream.skip(h().compressed_size);
    EXPECT_FALSE(read_header(false));
    EXPECT_STREQ(h().name, "LAST.TXT");
    EXPECT_EQ(h().compressed_size, 1u);
}


// Unix records behind file headers: each member is followed by its data "d", so a
// record read wrongly shows as a wrong position of the data.
TEST_F(HeaderTest, UnixRecordsAreReadCheckedAndMatchedToTheHeader) {
    // The values sit at the edges: a mode with the set-user-ID bit, a time one day before 1970,
    // which needs a signed field, and the largest nanosecond count below a full second.
    const UnixRecord file_record{UnixType::kRegular, 04755, -86400, 999999999};
    const pack::Bytes record = pack::unix_record_block(file_record);
    pack::Bytes longer = record;
    longer.insert(longer.end(), 100, 0xEE);  // a later version's fields, passed over
    pack::Bytes short_record(record.begin(), record.end() - 1);
    const pack::Bytes dir_record = pack::unix_record_block({UnixType::kDirectory, 0750, 5, 6});
    const pack::Bytes foreign(300, 'Z');  // not a tagged record, longer than a piece
    struct Case {
        const char* what;
        std::vector<pack::Bytes> blocks;
        // Indexes into blocks of those whose CRC is to be spoiled; {0} damages the first.
        std::vector<size_t> damaged;
        bool directory;
        ArchiveHeader::Record expected;
    };
    // The first tagged record decides, even when it is damaged and a good one follows; foreign
    // blocks before it do not count. A record must also agree with the header on whether the
    // member is a directory.
    const Case cases[] = {
        {"none", {}, {}, false, ArchiveHeader::Record::kNone},
        {"only foreign blocks", {foreign, pack::Bytes{'Q', 'X'}}, {}, false, ArchiveHeader::Record::kNone},
        {"behind a foreign block", {foreign, record}, {}, false, ArchiveHeader::Record::kValid},
        {"longer", {longer}, {}, false, ArchiveHeader::Record::kValid},
        {"damaged CRC", {record}, {0}, false, ArchiveHeader::Record::kDamaged},
        {"damaged CRC of a longer one", {longer}, {0}, false, ArchiveHeader::Record::kDamaged},
        {"short", {short_record}, {}, false, ArchiveHeader::Record::kDamaged},
        {"a file's record on a directory", {record}, {}, true, ArchiveHeader::Record::kDamaged},
        {"a directory's record on a file", {dir_record}, {}, false, ArchiveHeader::Record::kDamaged},
        {"a directory's record", {dir_record}, {}, true, ArchiveHeader::Record::kValid},
        {"the first one counts", {record, dir_record}, {}, false, ArchiveHeader::Record::kValid},
        {"a damaged first one is not replaced", {record, record}, {0}, false, ArchiveHeader::Record::kDamaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemberSpec m = c.directory ? pack::directory_member("D") : pack::file_member("F", "");
        m.data = {'d'};
        m.extended_headers = c.blocks;
        m.faults.damaged_extended = c.damaged;
        // A second member without a record shows whether the first one's state is carried over.
        MemberSpec plain = pack::file_member("P", "d");
        attach(ArchiveBuilder().main().member(m).member(plain).end());
        ASSERT_TRUE(read_header(true));
        ASSERT_TRUE(read_header(false));
        EXPECT_EQ(h().unix_state, c.expected);
        EXPECT_EQ(r().stream.read_byte(), 'd');
        // The directory record holds other values, so only file cases are compared. In "the first
        // one counts", mode 04755 instead of 0750 proves which record was kept.
        if (c.expected == ArchiveHeader::Record::kValid && !c.directory) {
            EXPECT_EQ(h().unix_record.mode, 04755);
            EXPECT_EQ(h().unix_record.seconds, -86400);
            EXPECT_EQ(h().unix_record.nanoseconds, 999999999u);
        }
        ASSERT_TRUE(read_header(false));
        EXPECT_EQ(h().unix_state, ArchiveHeader::Record::kNone) << "each header starts without a record";
    }
}

// The same record stands behind both headers. It must not be taken from the main header, and is
// taken from the member only when unix_records is on; either way the stream must end up at the
// data byte.
TEST_F(HeaderTest, UnixRecordsCanBeIgnoredAndAreNotReadFromTheMainHeader) {
    MainSpec main;
    main.extended_headers = {pack::unix_record_block({UnixType::kRegular, 0644, 1, 2})};
    MemberSpec m = pack::file_member("F", "d");
    m.extended_headers = main.extended_headers;
    for (bool read_records : {true, false}) {
        attach(ArchiveBuilder().main(main).member(m).end());
        r().unix_records = read_records;
        ASSERT_TRUE(read_header(true));
        EXPECT_EQ(h().unix_state, ArchiveHeader::Record::kNone);
        ASSERT_TRUE(read_header(false));
        EXPECT_EQ(h().has_unix_record(), read_records);
        EXPECT_EQ(r().stream.read_byte(), 'd');
    }
}

TEST_F(HeaderTest, ARecordCutByTheEndOfTheFileIsOutOfData) {
    MemberSpec m = pack::file_member("F", "");
    m.extended_headers = {pack::unix_record_block({UnixType::kRegular, 0644, 1, 2})};
    pack::Bytes bytes = ArchiveBuilder().main().member(m).bytes();
    // The first cut falls within the record, ten bytes behind the block's two-byte size; the
    // second leaves only two bytes of its CRC.
    for (size_t cut : {size_t{2 + 10}, size_t{2 + kUnixRecordSize + 2}}) {
        SCOPED_TRACE(cut);
        const size_t member_at = ArchiveBuilder().main().size();
        // For "F" the body is the 30-byte first header, the name with its terminator and an empty
        // comment's terminator, so the extended header starts 41 bytes after member_at.
        const size_t behind_body = member_at + 4 + 30 + 3 + 4;  // id, size, body of "F", CRC
        pack::Bytes cut_bytes(bytes.begin(), bytes.begin() + behind_body + cut);
        archive_ = std::make_unique<test::MemoryArchive>(cut_bytes);
        ASSERT_TRUE(read_header(true));
        bool at_end = false;
        // The reader is called directly because the exact status matters here, not just that no
        // header came.
        EXPECT_EQ(r().read_header(false, at_end), Status::kOutOfData);
    }
}

}  // namespace
}  // namespace qov
