// The reader, qovx FILE [installer command line]: every kind of QOV file it takes (a
// bare archive, a self-extractor from our stub, DOS MZ and Windows PE self-extractors,
// with and without the trailer), the image check where there is a trailer, and the two
// rules that set it apart from the installer: the built-in command line is not taken,
// and the final command switch is refused.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "support/synthetic_images.h"

namespace qov::e2e {
namespace {

using test::RunResult;
using test::TempDir;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

const std::vector<pack::MemberSpec>& members() {
    static const std::vector<pack::MemberSpec> m = {stored("A.TXT", "alpha\n"), stored("SUB/B.TXT", "beta\n")};
    return m;
}

// An archive put inside an image, where a scan that starts too early finds it first.
Bytes decoy() { return archive_of({stored("DECOY.TXT", "wrong")}, "decoy\n"); }

void place(Bytes& image, size_t at, const Bytes& bytes) {
    ASSERT_LE(at + bytes.size(), image.size());
    std::copy(bytes.begin(), bytes.end(), image.begin() + at);
}

struct Kind {
    const char* name;
    Bytes image;  // empty: a bare archive
};

std::vector<Kind> kinds() {
    Bytes mz = test::mz_image(4000);
    place(mz, 0x200, decoy());
    test::PeLayout layout;  // the DOS stub says 0x80 bytes; the sections reach past 30000
    layout.sections = {{0x400, 0x200}, {0x600, 40000}};
    Bytes pe = test::pe_image(layout);
    place(pe, 0x700, decoy());
    return {{"bare", {}}, {"our stub", test::stub_bytes()}, {"MZ", mz}, {"PE", pe}};
}

Bytes file_of(const Kind& kind, bool trailer, const Bytes& archive) {
    if (trailer) return pack::join_sfx(kind.image, archive);
    Bytes file = kind.image;
    file.insert(file.end(), archive.begin(), archive.end());
    return file;
}

// Runs the reader in `dir` on the file.
RunResult read_with_qovx(const fs::path& file, std::vector<std::string> args, const fs::path& dir,
               const std::string& input = "") {
    test::RunOptions o;
    args.insert(args.begin(), file.string());
    o.args = args;
    o.cwd = dir;
    o.input = input;
    return test::run_process(QOVX_PATH, o);
}

std::string reader_opening(const fs::path& file) {
    return banner("qovx") + "Processing archive: " + file.string() + "\n";
}

// What the installer itself prints behind its "Processing archive" line.
std::string installer_tail(const Bytes& archive, const std::vector<std::string>& args) {
    test::SfxRunner sfx(archive);
    const RunResult r = sfx.run(args);
    EXPECT_EQ(r.exit_code, 0);
    return r.out.substr(opening(sfx).size());
}

TEST(Reader, ReadsEveryKindOfFileWithAndWithoutTrailerAsTheInstallerWould) {
    const Bytes archive = archive_of(members(), "Hello\n");
    const std::string listing = installer_tail(archive, {"-v"});
    const std::string test_run = installer_tail(archive, {"-t"});
    for (const Kind& kind : kinds()) {
        for (bool trailer : {false, true}) {
            if (kind.image.empty() && trailer) continue;
            SCOPED_TRACE(std::string(kind.name) + (trailer ? " with trailer" : " without trailer"));
            TempDir dir;
            const fs::path file = dir.path() / "input.bin";
            ASSERT_TRUE(pack::write_file(file, file_of(kind, trailer, archive)));
            RunResult r = read_with_qovx(file, {"-v"}, dir.path());
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out, reader_opening(file) + listing);
            r = read_with_qovx(file, {"-t"}, dir.path());
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out, reader_opening(file) + test_run);

            fs::create_directory(dir.path() / "out");
            r = read_with_qovx(file, {"-y"}, dir.path() / "out");
            EXPECT_EQ(r.exit_code, 0) << r.out;
            EXPECT_EQ(test::list_tree(dir.path() / "out"),
                      (std::vector<std::string>{"A.TXT", "SUB/", "SUB/B.TXT"}));
            EXPECT_EQ(test::read_text(dir.path() / "out/SUB/B.TXT"), "beta\n");
        }
    }
}

TEST(Reader, ChecksTheImageWhereTheFileHasATrailer) {
    const Bytes archive = archive_of(members());
    for (const Kind& kind : kinds()) {
        if (kind.image.empty()) continue;
        SCOPED_TRACE(kind.name);
        TempDir dir;
        Bytes bytes = file_of(kind, true, archive);
        bytes[kind.image.size() / 2] ^= 0x01;
        const fs::path file = dir.path() / "damaged.exe";
        ASSERT_TRUE(pack::write_file(file, bytes));
        RunResult r = read_with_qovx(file, {"-l"}, dir.path());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, reader_opening(file) + fatal("Damaged self-extractor. Could be virus damage."));
        // Switch S passes over it, as in the installer.
        r = read_with_qovx(file, {"-l", "-s"}, dir.path());
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find("     2 files"), std::string::npos) << r.out;
    }
}

TEST(Reader, NeverTakesTheBuiltinCommandLine) {
    // Taken, this line would list and then offer a command that leaves a file behind.
    const std::string comment = "))-l -!touch${IFS}RAN\nHello\n";
    TempDir dir;
    const fs::path file = dir.path() / "setup.qov";
    ASSERT_TRUE(pack::write_file(file, archive_of(members(), comment)));
    // Without arguments the reader runs its default, extraction, and asks first.
    RunResult r = read_with_qovx(file, {}, dir.path(), "n\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, reader_opening(file) + "Archive date      : 1999-12-31 23:59:58\n" + comment +
                         "\nContinue extraction? ");
    r = read_with_qovx(file, {"-y"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find("execute"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir.path() / "A.TXT"));
    EXPECT_FALSE(fs::exists(dir.path() / "RAN"));
}

TEST(Reader, RefusesTheFinalCommandSwitchBeforeReadingAnything) {
    TempDir dir;
    const fs::path file = dir.path() / "setup.qov";
    ASSERT_TRUE(pack::write_file(file, archive_of(members())));
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-y", "-!touch${IFS}RAN"}, {"-y!"}, {"-!", "-l"}}) {
        SCOPED_TRACE(args[0]);
        RunResult r = read_with_qovx(file, args, dir.path());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, reader_opening(file) + fatal("Switch ! refused: qovx runs no command"));
        EXPECT_EQ(test::list_tree(dir.path()), std::vector<std::string>{"setup.qov"});
    }
}

TEST(Reader, UsageHelpVersionAndFilesThatAreNoArchive) {
    TempDir dir;
    test::RunOptions o;
    o.cwd = dir.path();
    RunResult r = test::run_process(QOVX_PATH, o);
    EXPECT_EQ(r.exit_code, 1);
    const std::string usage = "Usage: qovx FILE [-command] [-switch(s)] [directory\\] [file(s)]\n";
    EXPECT_EQ(r.out.substr(0, banner("qovx").size() + usage.size()), banner("qovx") + usage);
    const std::string help = r.out;
    for (const char* word : {"-?", "--help"}) {
        o.args = {word};
        r = test::run_process(QOVX_PATH, o);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, help);
    }
    o.args = {"--version"};
    r = test::run_process(QOVX_PATH, o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "qovx (QOVSFX) 2.71\n");

    r = read_with_qovx(dir.path() / "missing.qov", {"-l"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, reader_opening(dir.path() / "missing.qov") + fatal("Can't open " +
                                                                         (dir.path() / "missing.qov").string()));
    const std::string long_name = (dir.path() / std::string(600, 'n')).string();
    r = read_with_qovx(long_name, {"-l"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, reader_opening("") + fatal("File name too long: " + long_name));
    const fs::path text = dir.path() / "notes.txt";
    ASSERT_TRUE(pack::write_file(text, Bytes(40000, 'x')));
    r = read_with_qovx(text, {"-l"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, reader_opening(text) + fatal("Bad archive header"));
}

}  // namespace
}  // namespace qov::e2e
