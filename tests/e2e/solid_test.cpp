// Solid installers made by qovpack --solid, run as processes: whole, with a late
// member alone, with a garbled member in the middle of a chain and no password, over
// files already there (N, answers of No on piped input), and made at several thread
// counts. A member left out of a run is still decoded into the window when a later
// member of its chain is wanted; a member that can't be decoded ends its chain.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "pack/archive_writer.h"
#include "pack/encode/sample_data.h"
#include "pack/encode/compressor.h"
#include "pack/sfx.h"
#include "support/archive_reader.h"
#include "support/sfx_runner.h"

namespace qov::test {
namespace {

// The garbling helper and the -g switch of the last run in the garbled test share this one key, so
// changing it here keeps both sides in step.
constexpr const char* kPassword = "chain";

// Makes text of exactly `size` bytes from a small stock of lines. The files differ by seed but
// draw on the same lines, so a later member finds much of its text in the members before it. That
// is what gives a solid chain something to gain.
std::string source_text(size_t size, unsigned seed) {
    static const char* const lines[] = {"#include <linux/types.h>\n", "struct solid_member {\n", "\t__u32 flags;\n",
                                        "\t__u64 window_offset;\n", "};\n", "#define CHAIN_LIMIT 4096\n",
                                        "/* what the members before it left in the window */\n"};
    // The standard fixes the output of mt19937, and a plain % is used instead of a distribution,
    // so a seed gives the same text with every library.
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size) {
        // The 7 is the number of entries in `lines`; adding or removing a line means changing it
        // too.
        s += lines[rng() % 7];
        if (rng() % 3 == 0) s += "int value_" + std::to_string(rng() % 500) + ";\n";
    }
    // The loop stops once the text is long enough and may run past `size`, so the last line is
    // usually cut short.
    s.resize(size);
    return s;
}

// Random bytes give a compressor nothing to work with, which is how the tree gets a member that is
// stored.
std::string noise(size_t size, unsigned seed) {
    const std::vector<uint8_t> bytes = pack::samples::random_bytes(size, seed);
    return std::string(bytes.begin(), bytes.end());
}

void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is closed, and the content flushed, at the end of this
    // statement. A process started afterwards reads the whole file.
    std::ofstream(path, std::ios::binary) << content;
}

// The packed tree: in archive order (directories first, links last), one chain of
// include/a01..a12 and b01..b04, a stored noise file that begins the next chain,
// then include/n01..n03 and src/z_last.c in it.
std::vector<std::string> chain_one() {
    std::vector<std::string> names;
    // The zero padding makes name order equal number order: without it a10 would sort before a2,
    // and the indexes the tests use would no longer match the archive order.
    for (int k = 1; k <= 12; ++k) names.push_back("include/a" + std::string(k < 10 ? "0" : "") + std::to_string(k) + ".h");
    for (int k = 1; k <= 4; ++k) names.push_back("include/b0" + std::to_string(k) + ".h");
    return names;
}
const std::vector<std::string> kChainTwo = {"include/n01.h", "include/n02.h", "include/n03.h", "src/z_last.c"};
// The name has to sort after b04.h and before n01.h. That position is what cuts the tree into two
// chains.
constexpr const char* kStoredMember = "include/m_noise.bin";

// Turns a path relative to pkg into the form the messages print: include/a07.h becomes
// pkg\include\a07.h.
std::string stored_name(const std::string& relative) {
    std::string s = "pkg\\" + relative;
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

// Starts a program with its own working directory and piped input, which is empty unless given.
// Relative paths in `args`, such as the -o names, are therefore taken from `cwd`.
RunResult run_tool(const fs::path& exe, std::vector<std::string> args, const fs::path& cwd, std::string input = "") {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = cwd;
    options.input = std::move(input);
    options.timeout = std::chrono::seconds(120);
    return run_process(exe, options);
}

class SolidInstaller : public ::testing::Test {
protected:
    void SetUp() override {
        unsigned seed = 1;
        // The comma operator finishes the assignment before seed goes up, so size and text use the
        // same seed: a01.h gets seed 1 and 1700 bytes, b04.h gets seed 16 and 4700.
        for (const std::string& name : chain_one()) files_[name] = source_text(1500 + 200 * seed, seed), ++seed;
        // The seed carries on from the first chain, so n01.h gets 17 and 2900 bytes and no two
        // text files share a seed.
        for (const std::string& name : kChainTwo) files_[name] = source_text(1200 + 100 * seed, seed), ++seed;
        files_[kStoredMember] = noise(2000, 99);
        for (const auto& [name, content] : files_) write(dir_.path() / "pkg" / name, content);
        // The target is relative to the link's own directory. The link is not put in files_, so
        // tests that care about it check it separately.
        fs::create_symlink("include/a01.h", dir_.path() / "pkg" / "link");
        pack({"--solid", "-6", "-q", "-o", "setup.run", "pkg"});
    }

    // Returns nothing because ASSERT_EQ can only be used in a void function. The tool's error
    // output is shown when it fails.
    void pack(std::vector<std::string> args) {
        const RunResult r = run_tool(QOVPACK_PATH, std::move(args), dir_.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    fs::path installer() const { return dir_.path() / "setup.run"; }

    // The archive behind the stub and its trailer.
    std::vector<uint8_t> archive_bytes() const {
        const std::vector<uint8_t> whole = *pack::read_file(installer());
        // The archive starts where stub and trailer end, so both lengths have to be skipped before
        // the parser or a byte comparison can use the rest.
        const size_t at = stub_bytes().size() + kTrailerSize;
        return std::vector<uint8_t>(whole.begin() + static_cast<std::ptrdiff_t>(at), whole.end());
    }

    ParsedArchive parsed() const {
        std::string error;
        const std::optional<ParsedArchive> a = parse_archive(archive_bytes(), error);
        // EXPECT is used because ASSERT can't leave a function that returns a value. On failure
        // the caller gets an empty archive and goes on.
        EXPECT_TRUE(a) << error;
        return a ? *a : ParsedArchive{};
    }

    // Creates the directory but doesn't empty one that exists, so each run within a test takes a
    // name of its own.
    fs::path fresh(const std::string& name) const {
        const fs::path out = dir_.path() / name;
        fs::create_directories(out);
        return out;
    }

    // Every file of the tree whose name is in `names` came out right below `out`.
    void expect_files(const fs::path& out, const std::vector<std::string>& names) const {
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole files; the name is
        // enough to find it. A name that is not in files_ makes at() throw.
        for (const std::string& name : names) EXPECT_TRUE(read_text(out / "pkg" / name) == files_.at(name)) << name;
    }
    std::vector<std::string> all_files() const {
        std::vector<std::string> names;
        for (const auto& [name, content] : files_) names.push_back(name);
        return names;
    }

    TempDir dir_;
    std::map<std::string, std::string> files_;
};

// Takes the answer from the first extended header that decodes as a valid Unix record. A member
// without such a record counts as not chained.
bool chained(const ParsedHeader& m) {
    for (const pack::Bytes& b : m.extended_headers) {
        UnixRecord r;
        if (decode_unix_record(b.data(), b.size(), r) == RecordRead::kValid) return r.chained();
    }
    return false;
}

TEST_F(SolidInstaller, ChainsAreMarkedAndTheWholeArchiveListsTestsAndExtracts) {
    const ParsedArchive a = parsed();
    std::vector<std::string> names, marked;
    for (const ParsedHeader& m : a.members) {
        names.push_back(m.name);
        if (chained(m)) marked.push_back(m.name);
    }
    std::vector<std::string> expected_marked;
    // Starts at 1 because a01.h opens its chain and has nothing before it to depend on. The mark
    // means that a member needs its predecessors.
    for (size_t k = 1; k < chain_one().size(); ++k) expected_marked.push_back("pkg/" + chain_one()[k]);
    // All of the second chain is marked, n01.h included, because the stored noise file before it
    // is the one that opens the chain.
    for (const std::string& n : kChainTwo) expected_marked.push_back("pkg/" + n);
    EXPECT_EQ(marked, expected_marked);
    // Guards the two checks below: begin() + 3 must exist, and the last name must be a different
    // entry from the three directories.
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"pkg", "pkg/include", "pkg/src"}));
    EXPECT_EQ(names.back(), "pkg/link");

    const RunResult listed = run_tool(installer(), {"-l"}, dir_.path());
    EXPECT_EQ(listed.exit_code, 0) << listed.out;
    EXPECT_NE(listed.out.find("z_last.c"), std::string::npos) << listed.out;

    // With -i the percent indicator is silent, so name and verdict stand next to each other in the
    // output and can be searched for as one string.
    const RunResult tested = run_tool(installer(), {"-t", "-i"}, dir_.path());
    EXPECT_EQ(tested.exit_code, 0) << tested.out;
    for (const std::string& name : all_files())
        EXPECT_NE(tested.out.find("Testing " + stored_name(name) + ", OK"), std::string::npos) << name;

    // Extraction, also after the test-first pass, and by the reader.
    struct Way {
        fs::path exe;
        std::vector<std::string> args;
    };
    int n = 0;
    for (const Way& way : {Way{installer(), {"-y", "-i"}}, Way{installer(), {"-x", "-t", "-y", "-i"}},
                           Way{QOVX_PATH, {installer().string(), "-y", "-i"}}}) {
        // A new directory for each way, so no run meets files of the one before and a wrong result
        // can't hide behind an earlier right one.
        const fs::path out = fresh("out" + std::to_string(n++));
        const RunResult r = run_tool(way.exe, way.args, out);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        expect_files(out, all_files());
        // read_symlink returns the stored target text without following it, so this checks the
        // link itself and not the file it leads to.
        EXPECT_EQ(fs::read_symlink(out / "pkg" / "link"), "include/a01.h");
    }
}

TEST_F(SolidInstaller, ALateMemberAloneComesOutRightAndNothingElseIsWrittenOrShown) {
    // Each name is the last of its chain, the hardest case: b04.h has fifteen members before it,
    // z_last.c has the noise file and three headers.
    for (const std::string& late : {std::string("b04.h"), std::string("z_last.c")}) {
        SCOPED_TRACE(late);
        const std::string relative = late == "b04.h" ? "include/b04.h" : "src/z_last.c";
        const fs::path out = fresh("out-" + late);
        const RunResult r = run_tool(installer(), {"-y", "-i", late}, out);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        expect_files(out, {relative});
        const std::vector<std::string> written = list_tree(out);
        // The part up to and including the slash gives the one subdirectory needed, as in pkg/,
        // pkg/include/, pkg/include/b04.h. A member decoded only for the window would show up here
        // as an extra entry.
        EXPECT_EQ(written, (std::vector<std::string>{"pkg/", "pkg/" + relative.substr(0, relative.find('/') + 1),
                                                      "pkg/" + relative}));
        size_t lines = 0;
        // Counts each place where the word occurs; moving on by one after a hit keeps find from
        // returning the same place forever.
        for (size_t at = 0; (at = r.out.find("Extracting ", at)) != std::string::npos; ++at) ++lines;
        EXPECT_EQ(lines, 1u) << r.out;

        const RunResult t = run_tool(QOVX_PATH, {installer().string(), "-t", "-i", late}, dir_.path());
        EXPECT_EQ(t.exit_code, 0) << t.out;
        EXPECT_NE(t.out.find("Testing " + stored_name(relative) + ", OK"), std::string::npos) << t.out;
        // The prefix covers a01.h to a09.h. For b04.h these have to be decoded, but they must not
        // be reported as tested.
        EXPECT_EQ(t.out.find("Testing pkg\\include\\a0"), std::string::npos) << t.out;
    }
}

// The archive again, with one member garbled: its flag, modifier and data.
std::vector<uint8_t> with_garbled(const ParsedArchive& a, const std::string& name) {
    pack::MainSpec main;
    main.name = a.main.name;
    main.comment = a.main.comment;
    main.host_os = a.main.fixed.host_os;
    main.flags = a.main.fixed.flags;
    main.timestamp = a.main.fixed.timestamp;
    main.file_crc = a.main.fixed.file_crc;
    main.file_type = a.main.fixed.file_type;
    main.first_header_size = a.main.fixed.first_header_size;
    main.extended_headers = a.main.extended_headers;
    pack::ArchiveBuilder b;
    // The builder is fed in archive order: main header, members, then the end mark.
    b.main(main);
    // Every header field is copied instead of being left to the builder's defaults. Otherwise the
    // rebuilt archive would differ in more than the garbled member, and the byte comparison in the
    // test would fail.
    for (const ParsedHeader& m : a.members) {
        pack::MemberSpec s;
        s.name = m.name;
        s.comment = m.comment;
        s.data = m.data;
        s.method = m.fixed.method;
        s.file_type = m.fixed.file_type;
        s.host_os = m.fixed.host_os;
        s.flags = m.fixed.flags;
        s.garble_modifier = m.fixed.garble_modifier;
        s.timestamp = m.fixed.timestamp;
        s.file_mode = m.fixed.file_mode;
        s.filespec_pos = m.fixed.filespec_pos;
        s.first_header_size = m.fixed.first_header_size;
        s.compressed_size = m.fixed.compressed_size;
        s.original_size = m.fixed.original_size;
        s.file_crc = m.fixed.file_crc;
        s.extended_headers = m.extended_headers;
        if (m.name == name) {
            // The other flag bits stay as they were. Sizes and CRC are left alone too, and the run
            // with the password shows that they still fit once the data is ungarbled.
            s.flags = static_cast<uint8_t>(*s.flags | kFlagGarbled);
            s.garble_modifier = 0x5A;
            pack::garble(s.data, kPassword, s.garble_modifier);
        }
        b.member(s);
    }
    b.end();
    return b.bytes();
}

TEST_F(SolidInstaller, AGarbledMemberWithoutThePasswordEndsItsChainAndOnlyItsChain) {
    const ParsedArchive a = parsed();
    // A name that matches no member changes nothing, so this proves the rebuilding itself is exact
    // before results from a changed archive are judged.
    ASSERT_EQ(with_garbled(a, ""), archive_bytes()) << "the archive is rebuilt byte for byte";
    const std::vector<std::string> one = chain_one();
    const size_t middle = 6;  // include/a07.h
    SfxRunner runner(with_garbled(a, "pkg/" + one[middle]));

    const RunResult r = runner.run({"-y", "-i"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("File is encrypted, Skipped " + stored_name(one[middle])), std::string::npos) << r.out;
    // The nine members from a08.h to b04.h build on a07.h, so each must be named as skipped and
    // leave no file behind.
    for (size_t k = middle + 1; k < one.size(); ++k) {
        EXPECT_NE(r.out.find("An earlier member of its chain failed, Skipped " + stored_name(one[k])),
                  std::string::npos)
            << one[k];
        EXPECT_FALSE(runner.exists("pkg/" + one[k])) << one[k];
    }
    // With 16 members and index 6 the count is 16 - 6 - 1 = 9. The encrypted member itself is a
    // skip and is not among the errors.
    EXPECT_NE(r.out.find("Found     " + std::to_string(one.size() - middle - 1) + " error(s)!"), std::string::npos)
        << r.out;
    // The six members before the garbled one were decoded before the chain broke, so they must be
    // whole.
    expect_files(runner.dir(), std::vector<std::string>(one.begin(), one.begin() + middle));
    expect_files(runner.dir(), kChainTwo);
    expect_files(runner.dir(), {kStoredMember});
    EXPECT_FALSE(runner.exists("pkg/" + one[middle]));

    // Tested alone, a member behind it fails the same way; with the password all is well.
    const RunResult alone = runner.run({"-t", "-i", "b02.h"});
    EXPECT_EQ(alone.exit_code, 1) << alone.out;
    EXPECT_NE(alone.out.find("An earlier member of its chain failed, Skipped pkg\\include\\b02.h"), std::string::npos)
        << alone.out;
    const RunResult with_password = runner.run({"-t", "-i", std::string("-g") + kPassword});
    EXPECT_EQ(with_password.exit_code, 0) << with_password.out;
}

TEST_F(SolidInstaller, MembersKeptByNOrAnswersOfNoAreStillDecodedForTheRestOfTheirChain) {
    const std::vector<std::string> one = chain_one();
    const std::string mine = "kept as it was\n";
    // N: an earlier member exists and is kept.
    {
        const fs::path out = fresh("only-new");
        // a02.h exists with other text. If the kept file's member were passed over without
        // decoding, the later members of the chain would come out wrong.
        write(out / "pkg" / one[1], mine);
        const RunResult r = run_tool(installer(), {"-y", "-n", "-i"}, out);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find(stored_name(one[1]) + " exists, Skipped"), std::string::npos) << r.out;
        EXPECT_EQ(read_text(out / "pkg" / one[1]), mine);
        std::vector<std::string> rest = all_files();
        rest.erase(std::find(rest.begin(), rest.end(), one[1]));
        expect_files(out, rest);
    }
    // Overwrite questions on piped input: Yes for the directories pkg and pkg/include,
    // which exist, then No, Yes, No for three files of the chain.
    {
        const fs::path out = fresh("answers");
        // These are a03.h, a06.h and a10.h. They are spread out so that decoded-only and written
        // members alternate within one chain.
        for (size_t k : {2u, 5u, 9u}) write(out / "pkg" / one[k], mine);
        // Answers are used up in archive order. pkg/src doesn't exist yet, so it asks nothing; an
        // extra question anywhere would shift all answers after it.
        const RunResult r = run_tool(installer(), {"-w", "-m", "-i"}, out, "y\ny\nn\ny\nn\n");
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(read_text(out / "pkg" / one[2]), mine);
        EXPECT_EQ(read_text(out / "pkg" / one[9]), mine);
        std::vector<std::string> rest = all_files();
        // a06.h stays in the list because its answer was Yes: it must hold the packed text again,
        // no longer the short one written above.
        for (size_t k : {2u, 9u}) rest.erase(std::find(rest.begin(), rest.end(), one[k]));
        expect_files(out, rest);
    }
}

TEST_F(SolidInstaller, IsTheSameAtAnyThreadCountSmallerThanWithoutAndRefusedWhereItHasNoUse) {
    const std::vector<uint8_t> made = *pack::read_file(installer());
    for (const char* threads : {"-T1", "-T3"}) {
        fs::create_directories(dir_.path() / threads);  // the same name: it is in the main header
        pack({"--solid", "-6", "-q", threads, "-o", std::string(threads) + "/setup.run", "pkg"});
        // Byte equality means the division of work between threads must not reach the output,
        // neither in chain borders nor in compressed data.
        EXPECT_TRUE(*pack::read_file(dir_.path() / threads / "setup.run") == made) << threads;
    }
    pack({"-6", "-q", "-o", "plain.run", "pkg"});
    // The same tree and level without --solid has to be larger, or the chains would bring nothing.
    EXPECT_LT(made.size(), pack::read_file(dir_.path() / "plain.run")->size());

    // Two combinations that are turned down: --solid with a bare archive, and --solid with a
    // password.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--solid", "--archive", "-o", "x.qov", "pkg"},
                                                std::vector<std::string>{"--solid", "-g", "pw", "-o", "x.run", "pkg"}}) {
        const RunResult r = run_tool(QOVPACK_PATH, args, dir_.path());
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find("--solid"), std::string::npos) << r.err;
        // The output name is the last argument but one in both lists, x.qov and x.run. A refusal
        // must come before that file is created.
        EXPECT_FALSE(fs::exists(dir_.path() / args[args.size() - 2]));
    }
}

}  // namespace
}  // namespace qov::test
