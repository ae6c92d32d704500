// The installer run in process on fake services: what only the run decides (the
// messages of the statuses that end it, the pauses, the exit codes), and the fakes
// themselves, which the fuzzing harness relies on.
#include "run/installer.h"

#include <gtest/gtest.h>

#include <string>

#include "format/archive_layout.h"
#include "pack/archive_writer.h"
#include "support/fake_services.h"

namespace qov {
namespace {

using pack::ArchiveBuilder;

struct Outcome {
    int exit_code;
    test::FakeTerminal terminal;
    test::FakeFileSystem files;
    test::FakePrograms programs;
};

std::unique_ptr<Outcome> run(const ArchiveBuilder& archive, const std::vector<std::string>& args,
                         const std::string& answers = "") {
    auto r = std::make_unique<Outcome>();
    r->files.own_file = test::installer_in_memory(archive.bytes());
    r->files.confined = true;
    r->terminal.input = answers;
    r->exit_code = test::run_installer(args, r->terminal, r->files, r->programs);
    return r;
}

// A compressed member whose data cannot be decoded.
pack::MemberSpec undecodable(const char* name, bool garbled) {
    pack::MemberSpec m = pack::file_member(name, "");
    m.method = 1;
    m.original_size = 10;
    m.data = pack::Bytes(8, 0xFF);
    m.flags = garbled ? kFlagGarbled : 0;
    return m;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A close that fails ends the run after the file's verdict, whether the file was
// written in turn or held and written by a second thread (the fakes tell a held
// file's failure only when the walk settles it): the same output, the same files.
TEST(InstallerInProcess, AFailedCloseEndsTheRunAfterTheVerdictWrittenInTurnOrHeld) {
    const ArchiveBuilder archive = ArchiveBuilder()
                                       .main()
                                       .member(pack::file_member("A.TXT", "first"))
                                       .member(pack::file_member("B.TXT", "second"))
                                       .member(pack::file_member("C.TXT", "third"))
                                       .end();
    std::unique_ptr<Outcome> runs[2];
    for (const bool background : {false, true}) {
        auto& r = runs[background] = std::make_unique<Outcome>();
        r->files.own_file = test::installer_in_memory(archive.bytes());
        r->files.confined = true;
        r->files.background = background;
        r->files.failing_close = "B.TXT";
        r->exit_code = test::run_installer({"-y", "-i"}, r->terminal, r->files, r->programs);
        EXPECT_EQ(r->exit_code, 1) << background;
        EXPECT_TRUE(ends_with(r->terminal.output, "Extracting A.TXT, OK   \nExtracting B.TXT, OK   \n\n"
                                                  "Can't write file!  Disk full?\n"))
            << background << "\n"
            << r->terminal.output;
    }
    EXPECT_EQ(runs[1]->terminal.output, runs[0]->terminal.output);
    EXPECT_TRUE(runs[1]->files.same_tree(runs[0]->files));
    EXPECT_EQ(runs[0]->files.files.count("A.TXT"), 1u);
    EXPECT_EQ(runs[0]->files.files.count("B.TXT") + runs[0]->files.files.count("C.TXT"), 0u);
}

TEST(InstallerInProcess, BadDataEndsTheRunAndBlamesThePasswordOnlyAfterAPause) {
    auto plain = run(ArchiveBuilder().main().member(undecodable("A.BIN", false)).end(), {"-t", "-i"});
    EXPECT_EQ(plain->exit_code, 1);
    EXPECT_TRUE(ends_with(plain->terminal.output, "Testing A.BIN, \nBad file data\n")) << plain->terminal.output;
    EXPECT_EQ(plain->terminal.slept_seconds, 0u);

    auto garbled = run(ArchiveBuilder().main().member(undecodable("A.BIN", true)).end(), {"-t", "-i", "-gpw"});
    EXPECT_EQ(garbled->exit_code, 1);
    EXPECT_TRUE(ends_with(garbled->terminal.output, "\nBad file data or bad password\n"))
        << garbled->terminal.output;
    EXPECT_EQ(garbled->terminal.slept_seconds, 5u);
}

TEST(InstallerInProcess, ARequestToStopEndsTheRunAndRemovesThePartialFile) {
    const std::string big(100000, 'b');
    auto r = std::make_unique<Outcome>();
    r->files.own_file = test::installer_in_memory(
        ArchiveBuilder().main().member(pack::file_member("BIG.DAT", big)).end().bytes());
    r->terminal.pending_break = 2;
    r->exit_code = test::run_installer({"-y"}, r->terminal, r->files, r->programs);
    EXPECT_EQ(r->exit_code, 1);
    EXPECT_TRUE(ends_with(r->terminal.output, "\nBreak signaled!\n")) << r->terminal.output;
    EXPECT_EQ(r->files.files.count("BIG.DAT"), 0u);
}

TEST(InstallerInProcess, ExtractsIntoTheFakeFileSystemAndAsksBeforeTheFinalCommand) {
    auto r = run(ArchiveBuilder().main().member(pack::file_member("sub/a.txt", "alpha")).end(),
                 {"-y", "-!make it"}, "n\n");
    EXPECT_EQ(r->exit_code, 0);
    ASSERT_EQ(r->files.files.count("sub/a.txt"), 1u);
    EXPECT_EQ(std::string(r->files.files["sub/a.txt"].data.begin(), r->files.files["sub/a.txt"].data.end()), "alpha");
    EXPECT_TRUE(ends_with(r->terminal.output, "OK to execute the command \"make it\"? ")) << r->terminal.output;
    EXPECT_TRUE(r->programs.shell_commands.empty());
}

TEST(InstallerInProcess, AClosedInputAtTheFirstQuestionIsQuit) {
    auto r = run(ArchiveBuilder().main().member(pack::file_member("A.TXT", "a")).end(), {});
    EXPECT_EQ(r->exit_code, 1);
    EXPECT_TRUE(ends_with(r->terminal.output, "\nContinue extraction? ")) << r->terminal.output;
    EXPECT_TRUE(r->files.files.empty());
}

// Text members reach a system whose text lines end in CR LF with a CR before every
// line feed (after bit 7 is cleared for another system's text), across the writer's
// chunks; binary members and systems of bare line feeds get the bytes as stored.
TEST(InstallerInProcess, TextMembersTakeTheSystemsLineEnds) {
    std::string lines;
    for (int k = 0; k < 3000; ++k) lines += k % 2 ? "ab\n" : "\n";  // 6000 bytes, 3000 line feeds
    pack::MemberSpec dos_text = pack::file_member("DOS.TXT", lines);
    dos_text.file_type = kTypeText;
    pack::MemberSpec unix_text = pack::file_member("UNIX.TXT", "x\x8Ay\xE1\n");
    unix_text.file_type = kTypeText;
    unix_text.host_os = 2;
    const pack::MemberSpec binary = pack::file_member("BIN.DAT", "a\nb\n");
    std::string dos_crlf;
    for (char c : lines) dos_crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    struct Case {
        bool crlf;
        std::string dos, unix, bin;
    } cases[] = {{true, dos_crlf, "x\r\nya\r\n", "a\nb\n"}, {false, lines, "x\nya\n", "a\nb\n"}};
    for (const Case& c : cases) {
        auto r = std::make_unique<Outcome>();
        r->files.own_file = test::installer_in_memory(
            ArchiveBuilder().main().member(dos_text).member(unix_text).member(binary).end().bytes());
        r->files.text_in_crlf = c.crlf;
        r->exit_code = test::run_installer({"-y", "-i"}, r->terminal, r->files, r->programs);
        ASSERT_EQ(r->exit_code, 0) << r->terminal.output;
        const auto text_of = [&](const char* name) {
            const auto& d = r->files.files[name].data;
            return std::string(d.begin(), d.end());
        };
        EXPECT_EQ(text_of("DOS.TXT"), c.dos) << "CR LF: " << c.crlf;
        EXPECT_EQ(text_of("UNIX.TXT"), c.unix) << "CR LF: " << c.crlf;
        EXPECT_EQ(text_of("BIN.DAT"), c.bin) << "CR LF: " << c.crlf;
    }
}

TEST(FakeFileSystem, APathOutsideTheInstallDirectoryOrAClosedHandleAborts) {
    test::FakeFileSystem files;
    files.confined = true;
    EXPECT_DEATH(files.create_new(kFsWorkingDirectory, "../x"), "outside the install directory");
    EXPECT_DEATH(files.make_directory(kFsWorkingDirectory, "/etc"), "outside the install directory");
    ASSERT_EQ(files.make_directory(kFsWorkingDirectory, "d"), 0);
    FsOpenFailure why;
    const int d = files.open_directory(kFsWorkingDirectory, "d", false, why);
    ASSERT_GE(d, 0);
    EXPECT_DEATH(files.create_new(d, ".."), "outside the install directory");
    const int x = files.create_new(d, "x");
    EXPECT_GE(x, 0);
    EXPECT_TRUE(files.close(x));
    files.close_directory(d);
    EXPECT_EQ(files.open_handles(), 0u);
    // A handle once closed is not a directory any more.
    EXPECT_DEATH(files.create_new(d, "y"), "not open");
    EXPECT_EQ(files.files.count("d/x"), 1u);
}

}  // namespace
}  // namespace qov
