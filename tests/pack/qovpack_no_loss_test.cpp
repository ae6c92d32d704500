// qovpack never loses or destroys what it is given: an output that is one of the
// inputs is refused before anything is written; an existing output that is no regular
// file (a device, a FIFO) is written in place and its write errors are errors; every
// comment the help allows is taken, and one that would become a built-in command line
// unchecked is refused; a stub must be a bare executable image.
#include "pack/sfx.h"
#include "support/archive_reader.h"
#include "support/sfx_runner.h"
#include "support/synthetic_images.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace qov::test {
namespace {

using pack::Bytes;

RunResult qovpack(const std::vector<std::string>& args, const fs::path& cwd) {
    RunOptions options;
    options.args = args;
    options.cwd = cwd;
    return run_process(QOVPACK_PATH, options);
}

void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Sorted because a directory iterator gives no fixed order. Hidden names are included, so a
// temporary file left behind shows up as one name too many.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(QovpackNoLoss, AnOutputThatIsOneOfTheInputsIsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    write(dir.path() / "notes.txt", "my notes\n");
    write(dir.path() / "app/README.TXT", "read me\n");
    // Gives notes.txt a second name inside app. Packing app into notes.txt must then be refused
    // although no path is the same, which shows that files are compared by identity and not by
    // name.
    ASSERT_EQ(::link((dir.path() / "notes.txt").c_str(), (dir.path() / "app/hard-link").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-o", "notes.txt", "notes.txt"}, "the output notes.txt is one of the inputs (notes.txt)"},
        {{"--archive", "-o", "notes.txt", "notes.txt"}, "the output notes.txt is one of the inputs (notes.txt)"},
        {{"-o", "app/README.TXT", "app"}, "the output app/README.TXT is one of the inputs (app/README.TXT)"},
        {{"-o", "notes.txt", "app"}, "the output notes.txt is one of the inputs (app/hard-link)"},
        {{"-o", "app", "app"}, "the output app is one of the inputs (app)"},
    };
    // The cases share one directory. Each must leave it as it was, so the checks at the end of the
    // loop also keep the next case's starting point intact.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RunResult r = qovpack(c.args, dir.path());
        EXPECT_EQ(r.exit_code, 1);
        // The whole error text is compared, so an extra warning fails as well.
        EXPECT_EQ(r.err, std::string("qovpack: ") + c.message + "; name another output\n");
        EXPECT_EQ(read_text(dir.path() / "notes.txt"), "my notes\n");
        EXPECT_EQ(read_text(dir.path() / "app/README.TXT"), "read me\n");
        // Neither an output nor a temporary file may have been added beside the two inputs.
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"app", "notes.txt"}));
    }
}

TEST(QovpackNoLoss, AnExistingOutputThatIsNoRegularFileIsWrittenInPlace) {
    TempDir dir;
    write(dir.path() / "app/README.TXT", "read me\n");
    // A full device: the write error is an error, and the device stays what it was.
    RunResult r = qovpack({"-o", "/dev/full", "app"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "qovpack: cannot write /dev/full: No space left on device\n");
    struct stat st;
    // Had the packer written a temporary file and renamed it over the path, a regular file would
    // be here instead of the character device.
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // A FIFO gets the same bytes as a regular file of the same name.
    fs::create_directory(dir.path() / "fifo");
    // Two directories let both outputs be called setup.run. The name is stored in the archive, so
    // different names would give different bytes.
    fs::create_directory(dir.path() / "file");
    const fs::path fifo = dir.path() / "fifo/setup.run";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string through_fifo;
    // Opening a FIFO waits until the other end is open too. The reader therefore runs in its own
    // thread and starts before the packer; in one thread the two would wait for each other.
    std::thread reader([&] { through_fifo = read_text(fifo); });
    r = qovpack({"-q", "-o", "fifo/setup.run", "app"}, dir.path());
    // Only after the join may through_fifo be read here, since the thread writes it until then.
    reader.join();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(qovpack({"-q", "-o", "file/setup.run", "app"}, dir.path()).exit_code, 0);
    EXPECT_EQ(through_fifo, read_text(dir.path() / "file/setup.run"));
    // Rules out that both outputs agree only because they are empty or hold just the stub.
    EXPECT_GT(through_fifo.size(), stub_bytes().size());
    // Still a FIFO after the run, and still alone in its directory: the packer wrote through it
    // and put no file in its place.
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(names_in(dir.path() / "fifo"), std::vector<std::string>{"setup.run"});
}

TEST(QovpackNoLoss, EveryCommentTheHelpAllowsIsTakenAndNoneBecomesAnUncheckedBuiltinLine) {
    TempDir dir;
    write(dir.path() / "f", "x");
    // `text` is what the user gives, `stored` what the archive must hold. The limit is 2047 bytes:
    // 2046 get a line feed and reach it, 2047 are kept without one, and a text that already ends
    // in a line feed gets no second.
    struct Case {
        std::string text;
        std::string stored;
    } cases[] = {
        {std::string(2047, 'c'), std::string(2047, 'c')},          // no room for a line feed
        {std::string(2046, 'c'), std::string(2046, 'c') + "\n"},   // room for one
        {std::string(2046, 'c') + "\n", std::string(2046, 'c') + "\n"},
    };
    for (const Case& c : cases) {
        write(dir.path() / "comment", c.text);
        // Both ways of giving the comment must store the same bytes; the file holding it was
        // written just before.
        for (const char* how : {"-c", "--comment-file"}) {
            SCOPED_TRACE(std::string(how) + " " + std::to_string(c.text.size()));
            const std::string value = std::string(how) == "-c" ? c.text : "comment";
            RunResult r = qovpack({"--archive", "-o", "out.qov", how, value, "f"}, dir.path());
            ASSERT_EQ(r.exit_code, 0) << r.err;
            std::string error;
            auto a = parse_archive(*pack::read_file(dir.path() / "out.qov"), error);
            ASSERT_TRUE(a) << error;
            EXPECT_EQ(a->main.comment, c.stored);
        }
    }
    // Stored as given, the first line would be read by the installer as its command line, without
    // the checks that -b makes. The packer must refuse it and leave no output.
    RunResult r = qovpack({"-o", "out.run", "-c", "))-y -!rm${IFS}-rf${IFS}~\nWelcome", "f"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "qovpack: the comment begins with \"))\", which the installer takes for a built-in "
                     "command line; give that with -b\n");
    EXPECT_FALSE(fs::exists(dir.path() / "out.run"));
    // Behind a checked built-in line, a "))" line is only text.
    r = qovpack({"--archive", "-o", "out.qov", "-b", "-y", "-c", "))not a line", "f"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string error;
    // The line made from -b comes first and is the only one taken as options. The user's text
    // follows and gets its line feed as usual.
    EXPECT_EQ(parse_archive(*pack::read_file(dir.path() / "out.qov"), error)->main.comment, "))-y\n))not a line\n");
}

TEST(QovpackNoLoss, TheStubMustBeABareExecutableImage) {
    TempDir dir;
    write(dir.path() / "app/A.TXT", "alpha\n");
    write(dir.path() / "script.sh", "#!/bin/sh\necho hello\n");
    // This finished installer is used below as a stub that has something behind its image.
    ASSERT_EQ(qovpack({"-q", "-o", "setup.run", "app"}, dir.path()).exit_code, 0);
    Bytes cut = stub_bytes();
    // Takes 100 bytes off the end, so the image's own headers promise more than the file holds.
    cut.resize(cut.size() - 100);
    ASSERT_TRUE(pack::write_file(dir.path() / "cut-stub", cut));
    // The expected numbers are computed from the files: for setup.run the extra bytes are its size
    // less that of the bare stub, for cut-stub the two sizes before and after the cut.
    struct Case {
        const char* stub;
        std::string message;
    } cases[] = {
        {"script.sh", "the stub script.sh is not an executable image (ELF, PE or DOS MZ)"},
        {"setup.run", "the stub setup.run has " +
                          std::to_string(fs::file_size(dir.path() / "setup.run") - stub_bytes().size()) +
                          " bytes behind its image (a trailer, an archive?); give the bare extractor"},
        {"cut-stub", "the stub cut-stub is cut short: its image has " + std::to_string(stub_bytes().size()) +
                         " bytes, the file " + std::to_string(cut.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stub);
        RunResult r = qovpack({"--stub", c.stub, "-o", "out.run", "app"}, dir.path());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "qovpack: " + c.message + "\n");
        // A refused stub must not leave a half-made installer.
        EXPECT_FALSE(fs::exists(dir.path() / "out.run"));
    }
    // DOS and Windows stubs are taken, and what comes out reads back with its image checked.
    ASSERT_TRUE(pack::write_file(dir.path() / "dos-stub", mz_image(3000)));
    ASSERT_TRUE(pack::write_file(dir.path() / "pe-stub", pe_image({})));
    for (const char* stub : {"dos-stub", "pe-stub"}) {
        SCOPED_TRACE(stub);
        ASSERT_EQ(qovpack({"-q", "--stub", stub, "-o", "out.exe", "app"}, dir.path()).exit_code, 0);
        RunOptions o;
        // These installers are not run here; the extractor program tests them as archives, so it
        // has to find the archive behind a DOS or a Windows image.
        o.args = {"out.exe", "-t"};
        o.cwd = dir.path();
        RunResult r = run_process(QOVX_PATH, o);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        // The listing shows the member's path with a backslash although it was packed from
        // app/A.TXT.
        EXPECT_NE(r.out.find("Testing app\\A.TXT"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace qov::test
