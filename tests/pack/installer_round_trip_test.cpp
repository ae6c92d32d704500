// Installers made by qovpack, run as programs: each extracts, with -y into an empty
// directory, a tree that must equal the one packed: the same entries, the same bytes,
// the same time stamps (to the two seconds a DOS time holds) and read-only bits.
#include "pack/tree.h"

#include "pack/encode/sample_data.h"
#include "support/sfx_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <utime.h>

namespace qov::test {
namespace {

// run() puts this limit on the packer and on the installers alike, replacing a timeout the caller
// may have set in its options.
constexpr std::chrono::seconds kLongRun(240);

// Makes the missing parent directories first, since an ofstream creates none. The stream is a
// temporary, so the file is flushed and closed when the statement ends, and a program started next
// reads the whole content.
void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void set_mtime(const fs::path& path, std::time_t when) {
    struct utimbuf times{when, when};
    ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

// The same size and seed give the same string on each run: the standard fixes the output of
// mt19937, and the values are reduced with % instead of a distribution, whose results may differ
// between libraries.
std::string text(size_t size, unsigned seed) {
    const char* words[] = {"install ", "the ", "window ", "archive ", "member\n", "of ", "setup ", "a "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size) {
        s += words[rng() % 8];
        if (rng() % 6 == 0) s += std::to_string(rng() % 1000);
    }
    // The last word or number may run past the size, so the excess is cut off.
    s.resize(size);
    return s;
}

std::string noise(size_t size, unsigned seed) {
    const std::vector<uint8_t> bytes = pack::samples::random_bytes(size, seed);
    return std::string(bytes.begin(), bytes.end());
}

// Records of machine-code-like bytes: repeated opcodes, small numbers, drifting addresses.
std::string binary_like(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s;
    uint32_t address = 0x401000;
    const char ops[] = {'\x8b', '\x89', '\xe8', '\x48', '\x0f', '\xc3', '\x55'};
    while (s.size() < size) {
        s += ops[rng() % 7];
        s += static_cast<char>(rng() % 16);
        // Each record moves the address on by 0 to 63, so neighbouring records mostly share their
        // upper bytes and differ in the lowest one.
        address += rng() % 64;
        // The low byte goes first: 0x401010 is written as 10 10 40 00.
        for (int k = 0; k < 4; ++k) s += static_cast<char>(address >> (8 * k));
        // About one record in three is 14 bytes long instead of 6, with a run of zeros at its end.
        if (rng() % 3 == 0) s.append(8, '\0');
    }
    s.resize(size);
    return s;
}

// Arguments, directory and timeout are overwritten here; what else the caller put into the
// options, such as input or environment, goes through unchanged.
RunResult run(const fs::path& exe, std::vector<std::string> args, const fs::path& cwd, RunOptions options = {}) {
    options.args = std::move(args);
    options.cwd = cwd;
    options.timeout = kLongRun;
    return run_process(exe, options);
}

RunResult qovpack(std::vector<std::string> args, const fs::path& cwd, RunOptions options = {}) {
    return run(QOVPACK_PATH, std::move(args), cwd, std::move(options));
}

// Looks at the path itself, not at what a link points to. After a failure the zeroed struct is
// returned, so the caller compares defined values.
struct stat stat_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Everything below `extracted` equals everything below `original`.
void expect_same_tree(const fs::path& original, const fs::path& extracted) {
    const std::vector<std::string> entries = list_tree(original);
    // Must hold before the loop starts, since the loop opens each entry of the original in both
    // trees.
    ASSERT_EQ(list_tree(extracted), entries);
    for (const std::string& entry : entries) {
        if (entry.back() == '/') continue;  // directories: their presence is all
        SCOPED_TRACE(entry);
        const struct stat before = stat_of(original / entry), after = stat_of(extracted / entry);
        EXPECT_EQ(read_text(extracted / entry), read_text(original / entry));
        // Both times go through the DOS form, which drops the odd second: 12:00:05 in the original
        // and 12:00:04 in the copy count as equal.
        EXPECT_EQ(pack::dos_local_time(after.st_mtime), pack::dos_local_time(before.st_mtime));
        // Only the owner's write bit counts: 0644 and 0600 agree, 0444 and 0644 do not.
        EXPECT_EQ((after.st_mode & S_IWUSR) == 0, (before.st_mode & S_IWUSR) == 0) << "read-only bit";
    }
}

// Packs `top` in `dir` into setup.run with the options, and extracts it with -y into
// a fresh directory `dir`/out-N.
fs::path pack_and_extract(const fs::path& dir, const std::string& top, std::vector<std::string> options, int n) {
    // The output name is relative, so setup.run lands in `dir`, the packer's working directory. A
    // later call with the same `dir` replaces it, which is why the extraction follows at once.
    options.insert(options.end(), {"-q", "-o", "setup.run", top});
    const RunResult packed = qovpack(options, dir);
    EXPECT_EQ(packed.exit_code, 0) << packed.err;
    // With -q even a warning on the error stream fails the test.
    EXPECT_TRUE(packed.err.empty()) << packed.err;
    const fs::path out = dir / ("out-" + std::to_string(n));
    fs::create_directories(out);
    // The installer extracts into its working directory, so it is started in the empty `out` and
    // named by its path in `dir`.
    const RunResult extracted = run(dir / "setup.run", {"-y"}, out, {});
    EXPECT_EQ(extracted.exit_code, 0) << extracted.out;
    EXPECT_EQ(extracted.out.find("error"), std::string::npos) << extracted.out;
    return out;
}

TEST(InstallerRoundTrip, EdgeCasesAtEveryKindOfLevel) {
    TempDir dir;
    const fs::path top = dir.path() / "top";
    write(top / "empty.txt", "");
    fs::create_directories(top / "empty dir");
    fs::path deep = top / "deep";
    // The leaf ends up under top/deep/level0/level1 and so on down to level29.
    for (int k = 0; k < 30; ++k) deep /= "level" + std::to_string(k);
    write(deep / "leaf.txt", "at the bottom\n");
    write(top / (std::string(200, 'n') + ".txt"), "a long name\n");
    // The literal is split before the "e" because a hex escape takes in each hex digit that
    // follows it, and "e" is one.
    write(top / "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac.txt", "UTF-8 name\n");
    write(top / "caf\xe9.bin", "a name that is not UTF-8\n");
    // This file and the next two have 26624 bytes, twice that and one byte more, so they end on a
    // multiple of that size or just behind it.
    write(top / "window.bin", text(26624, 1));
    write(top / "two windows.bin", binary_like(2 * 26624, 2));
    write(top / "window plus one.bin", text(26625, 3));
    write(top / "noise.bin", noise(100000, 4));
    write(top / "text.txt", text(300000, 5));
    write(top / "sub" / "odd second.txt", "mtime on an odd second\n");
    write(top / "read-only.txt", "keep out\n");
    // Write permission goes only after the content is in, since the file could not be opened for
    // writing afterwards by an ordinary user.
    fs::permissions(top / "read-only.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::time_t when = 1622000001;  // an odd second in 2021
    // Dating comes last, because creating an entry changes the time of its directory. The step of
    // 3601 seconds is odd, so even and odd seconds alternate: the first entry gets 1622003602, the
    // second 1622007203.
    for (const std::string& entry : list_tree(top)) set_mtime(top / entry, when += 3601);

    int n = 0;
    for (const char* level : {"-0", "-1", "-6", "-9"}) {
        SCOPED_TRACE(level);
        // A new n for each level gives a new output directory, so files left by one level cannot
        // pass for the output of the next.
        const fs::path out = pack_and_extract(dir.path(), "top", {level}, n++);
        expect_same_tree(top, out / "top");
    }
}

// A mix of the bench corpus when it is there (a slice of every file), else made up:
// text, machine-code-like records, noise and long runs, about 5 MB in all.
fs::path make_mix(const fs::path& root) {
    const char* given = std::getenv("QOV_CORPUS");
    const fs::path corpus = given ? fs::path(given) : fs::path("/tmp/qov-corpus/corpus");
    constexpr size_t kSlice = 320 * 1024;
    std::error_code ec;
    // The overload with an error code returns false for a path that does not exist, where the
    // other would throw on some errors; the made-up mix is then used.
    if (fs::is_directory(corpus, ec)) {
        for (const auto& entry : fs::directory_iterator(corpus)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string slice(kSlice, 0);
            in.read(slice.data(), static_cast<std::streamsize>(slice.size()));
            // A file shorter than the slice ends the read early, and gcount tells how many bytes
            // really came; without the cut the rest would be zeros.
            slice.resize(static_cast<size_t>(in.gcount()));
            write(root / "corpus" / entry.path().filename(), slice);
        }
        if (!fs::is_empty(root / "corpus", ec)) return root / "corpus";
    }
    const fs::path mix = root / "mix";
    // The seeds are 10 to 13 for text, 20 to 23 for records and 30 for noise, so the files of one
    // kind differ from each other.
    for (unsigned k = 0; k < 4; ++k) {
        write(mix / "text" / ("part" + std::to_string(k) + ".txt"), text(700000, 10 + k));
        write(mix / "bin" / ("part" + std::to_string(k) + ".bin"), binary_like(450000, 20 + k));
    }
    write(mix / "noise.bin", noise(300000, 30));
    std::string runs;
    // The runs grow from 2000 bytes to 6753 (2000 + 97 * 49), about 219000 in all; the letter
    // starts again at 'a' after 26 runs.
    for (unsigned k = 0; k < 50; ++k) runs.append(2000 + 97 * k, static_cast<char>('a' + k % 26));
    write(mix / "runs.bin", runs);
    return mix;
}

TEST(InstallerRoundTrip, CorpusOrAMadeUpMix) {
    TempDir dir;
    const fs::path mix = make_mix(dir.path());
    // The mix lies directly in the temporary directory, so its last path component is enough to
    // name it there. No level is given, which tests the packer's default.
    const fs::path out = pack_and_extract(dir.path(), mix.filename().string(), {}, 0);
    expect_same_tree(mix, out / mix.filename());
}

TEST(InstallerRoundTrip, BuiltInPresetAndFinalCommand) {
    TempDir dir;
    write(dir.path() / "app" / "bin" / "tool.dat", binary_like(5000, 7));
    write(dir.path() / "app" / "post.sh", "echo done > post-ran\n");
    // The final command may hold no spaces, so ${IFS} separates its words and the shell splits
    // them when the command runs. The question checked below shows it unexpanded.
    const RunResult packed = qovpack({"-o", "setup.run", "-b", "-y -m", "-e", "sh${IFS}app/post.sh",
                                      "--comment", "Welcome.\n", "app"},
                                     dir.path());
    ASSERT_EQ(packed.exit_code, 0) << packed.err;

    // Run without arguments: the preset answers every question but the final command's.
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    RunOptions answer;
    // One line of input is enough: if the preset left another question open, this answer would go
    // to that one.
    answer.input = "y\n";
    const RunResult r = run(dir.path() / "setup.run", {}, out, answer);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Welcome."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("))"), std::string::npos) << "the built-in line is not shown: " << r.out;
    EXPECT_NE(r.out.find("OK to execute the command \"sh${IFS}app/post.sh\"?"), std::string::npos) << r.out;
    EXPECT_EQ(read_text(out / "app" / "bin" / "tool.dat"), binary_like(5000, 7));
    // The script is itself a member, so this file can exist only if the command ran after the
    // extraction, in the output directory.
    EXPECT_EQ(read_text(out / "post-ran"), "done\n");
}

TEST(InstallerRoundTrip, GarbledMembersNeedThePassword) {
    TempDir dir;
    write(dir.path() / "app" / "text.txt", text(50000, 8));
    write(dir.path() / "app" / "noise.bin", noise(3000, 9));
    RunOptions env;
    env.env = {{"SETUP_SECRET", "Open Sesame"}};
    const RunResult packed =
        qovpack({"-v", "--password-env", "SETUP_SECRET", "-o", "setup.run", "app"}, dir.path(), env);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    EXPECT_EQ(packed.err.find("Sesame"), std::string::npos) << "the password is never shown: " << packed.err;
    EXPECT_NE(packed.err.find("garbled"), std::string::npos) << packed.err;

    // The same password from standard input gives the same installer.
    RunOptions piped;
    piped.input = "Open Sesame\n";
    fs::create_directories(dir.path() / "again");
    // The output has the same file name in another directory, because the archive stores that name
    // and a different one would change the bytes.
    ASSERT_EQ(qovpack({"--password-file", "-", "-o", "again/setup.run", "app"}, dir.path(), piped).exit_code, 0);
    // Compared inside EXPECT_TRUE so that a failure does not print two whole installers.
    EXPECT_TRUE(read_text(dir.path() / "again" / "setup.run") == read_text(dir.path() / "setup.run"));

    const fs::path without = dir.path() / "without";
    fs::create_directories(without);
    // With -y but no password the garbled member must be reported and no file left under its name.
    const RunResult refused = run(dir.path() / "setup.run", {"-y"}, without);
    EXPECT_NE(refused.out.find("File is encrypted"), std::string::npos) << refused.out;
    EXPECT_FALSE(fs::exists(without / "app" / "text.txt"));

    const fs::path with = dir.path() / "with";
    fs::create_directories(with);
    // The password is attached to -g in one argument, so its space needs no quoting.
    const RunResult r = run(dir.path() / "setup.run", {"-y", "-gOpen Sesame"}, with);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    expect_same_tree(dir.path() / "app", with / "app");
}

}  // namespace
}  // namespace qov::test
