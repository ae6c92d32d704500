// Runs of the installer in process on the fakes with archives that carry the Unix
// record: read with the record, the fakes get modes, exact times and links; read as by
// a reader that does not know it (the test switch), the files are the same as from the
// same archive without any record: DOS times, read-only bits, links as small files.
#include <gtest/gtest.h>

#include <string>

#include "pack/archive_writer.h"
#include "support/fake_services.h"

namespace qov {
namespace {

struct Outcome {
    int exit_code;
    test::FakeTerminal terminal;
    test::FakeFileSystem files;
    test::FakePrograms programs;
};

std::unique_ptr<Outcome> run(const std::vector<uint8_t>& archive, bool unix_records, bool privileged = false) {
    auto r = std::make_unique<Outcome>();
    r->files.own_file = test::installer_in_memory(archive);
    r->files.confined = true;
    r->files.run_privileged = privileged;
    r->files.mask = 027;
    r->terminal.input = "inst\n";  // the install directory: links are confined to it
    r->exit_code = test::run_installer({"-y", "-i", "-b"}, r->terminal, r->files, r->programs, unix_records);
    return r;
}

// Whatever the fakes keep, as text, without what only the record sets.
std::string plain_state(const test::FakeFileSystem& f) {
    std::string s;
    for (const auto& d : f.directories) s += "dir " + d + "\n";
    for (const auto& [path, file] : f.files)
        s += "file " + path + " " + std::string(file.data.begin(), file.data.end()) + " " + std::to_string(file.time) +
             (file.read_only ? " ro\n" : "\n");
    return s;
}

std::vector<uint8_t> archive(bool with_records) {
    constexpr uint32_t kDos = 0x279FBF7D;
    auto with = [&](pack::MemberSpec m, UnixType type, uint16_t mode) {
        m.timestamp = kDos;
        if (with_records) m.extended_headers = {pack::unix_record_block({type, mode, -5, 999})};
        return m;
    };
    pack::MemberSpec ro = pack::file_member("app/ro.txt", "read only");
    ro.file_mode = kAttrReadOnly;
    pack::ArchiveBuilder b;
    b.main();
    b.member(with(pack::directory_member("app"), UnixType::kDirectory, 0750));
    b.member(with(pack::file_member("app/run", "#!/bin/sh\n"), UnixType::kRegular, 04755));
    b.member(with(ro, UnixType::kRegular, 0444));
    b.member(with(pack::file_member("app/current", "run"), UnixType::kSymbolicLink, 0777));
    b.end();
    return b.bytes();
}

TEST(UnixRecordRun, IgnoredTheFilesAreAsFromAnArchiveWithoutRecords) {
    auto without = run(archive(false), true);
    auto ignored = run(archive(true), false);
    EXPECT_EQ(without->exit_code, 0);
    EXPECT_EQ(ignored->exit_code, 0);
    EXPECT_EQ(plain_state(ignored->files), plain_state(without->files));
    EXPECT_EQ(ignored->terminal.output, without->terminal.output);
    EXPECT_TRUE(ignored->files.links.empty());
    EXPECT_EQ(ignored->files.files.count("inst/app/current"), 1u) << "a link comes out as a file of its target text";
    EXPECT_TRUE(ignored->files.files["inst/app/ro.txt"].read_only);
    for (const auto& [path, file] : ignored->files.files) EXPECT_FALSE(file.facts.has_mode || file.facts.has_time);
}

TEST(UnixRecordRun, ReadTheyGiveModesExactTimesAndLinks) {
    for (bool privileged : {false, true}) {
        SCOPED_TRACE(privileged);
        auto r = run(archive(true), true, privileged);
        EXPECT_EQ(r->exit_code, 0) << r->terminal.output;
        test::FakeFileSystem& f = r->files;
        const unsigned mask = privileged ? 0 : 027;
        EXPECT_EQ(f.files["inst/app/run"].facts.mode, 0755u & ~mask);
        EXPECT_EQ(f.files["inst/app/ro.txt"].facts.mode, 0444u & ~mask);
        EXPECT_FALSE(f.files["inst/app/ro.txt"].read_only) << "the record's mode takes the place of the DOS bit";
        EXPECT_EQ(f.files["inst/app/run"].facts.seconds, -5);
        EXPECT_EQ(f.files["inst/app/run"].facts.nanoseconds, 999u);
        EXPECT_EQ(f.files["inst/app/run"].time, 0u) << "no DOS time where the exact one is set";
        EXPECT_EQ(f.directory_facts["inst/app"].mode, 0750u & ~mask);
        EXPECT_EQ(f.directory_facts["inst/app"].seconds, -5);
        ASSERT_EQ(f.links.count("inst/app/current"), 1u);
        EXPECT_EQ(f.links["inst/app/current"].target, "run");
        EXPECT_EQ(f.links["inst/app/current"].facts.seconds, -5);
        EXPECT_EQ(f.files.count("inst/app/current"), 0u);
    }
}

// The fuzzing harness's oracle for links: a link whose target, resolved through the
// links already there, leaves the directory it was made under aborts the run.
TEST(FakeFileSystem, ALinkLeadingOutsideTheInstallDirectoryAborts) {
    test::FakeFileSystem files;
    files.confined = true;
    files.directories = {"inst", "inst/d"};
    files.links["inst/d/up"] = {"..", {}};
    // The install directory is opened as the walk opens it, with links followed; below
    // it, without.
    FsOpenFailure why;
    const int inst = files.open_directory(kFsWorkingDirectory, "inst", true, why);
    ASSERT_GE(inst, 0);
    const int d = files.open_directory(inst, "d", false, why);
    ASSERT_GE(d, 0);
    EXPECT_DEATH(files.make_link_at(d, "x", "up/../y", false, 0, 0), "leads outside inst");
    EXPECT_DEATH(files.make_link_at(d, "x", "/etc", false, 0, 0), "leads outside inst");
    EXPECT_DEATH(files.make_link_at(d, "x", "../..", false, 0, 0), "leads outside inst");
    EXPECT_EQ(files.make_link_at(d, "x", "up/d/../y", false, 0, 0), LinkResult::kMade);
    EXPECT_EQ(files.make_link_at(d, "x", "y", false, 0, 0), LinkResult::kExists);
    EXPECT_EQ(files.open_directory(d, "up", false, why), -1);
    EXPECT_EQ(why, FsOpenFailure::kLink);
    EXPECT_EQ(files.examine(d, "up").kind, FsKind::kLink);
    EXPECT_EQ(files.create_new(d, "up"), -1) << "exclusive creation never goes through a link";
    files.close_directory(d);
    files.close_directory(inst);
    EXPECT_EQ(files.open_handles(), 0u);
}

}  // namespace
}  // namespace qov
