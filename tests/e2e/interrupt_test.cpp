// A break in the middle of a large member: SIGINT, SIGTERM and SIGHUP all print
// "Break signaled!", end the run with exit code 1 within a fraction of a second, and
// remove the member being written; members already finished stay. A break while a
// question waits for its answer ends the run the same way and deletes nothing.
#include <gtest/gtest.h>

#include <csignal>

#include "e2e/e2e_support.h"

namespace qov::e2e {
namespace {

using test::SfxRunner;

constexpr size_t kBigSize = 64u << 20;

TEST(Interrupt, BreakDuringALargeMemberRemovesItAndEndsTheRunAtOnce) {
    std::string big(kBigSize, 0);
    for (size_t k = 0; k < big.size(); ++k) big[k] = static_cast<char>(k * 7 + (k >> 12));
    SfxRunner sfx(archive_of({stored("FIRST.TXT", "kept"), stored("BIG.BIN", big), stored("LAST.TXT", "never")}));
    const std::string before = heading(sfx, "") + "Extracting FIRST.TXT,    0%\b\b\b\b\b 100%\b\b\b\b\b 100%\b\b\b\b\bOK   \n" +
                               "Extracting BIG.BIN, ";
    const std::string tail = "\nBreak signaled!\n";
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        test::RunOptions o;
        o.interrupt = test::Interrupt{signal_number, "  10%"};  // a tenth of the member is written
        test::RunResult r = sfx.run({"-y"}, o);
        const std::string what = strsignal(signal_number);
        ASSERT_TRUE(r.out_when_interrupted) << what << "\n" << r.out;
        EXPECT_EQ(r.exit_code, 1) << what;
        EXPECT_EQ(r.signal, 0) << what;
        EXPECT_LT(r.interrupt_to_exit.count(), 1000) << what;
        ASSERT_GE(r.out.size(), before.size() + tail.size()) << what;
        EXPECT_EQ(r.out.substr(0, before.size()), before) << what;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << what;
        EXPECT_EQ(r.out.find("OK", before.size()), std::string::npos) << what;  // BIG.BIN was never finished
        EXPECT_EQ(sfx.list(), std::vector<std::string>{"FIRST.TXT"}) << what;
        EXPECT_EQ(sfx.read("FIRST.TXT"), "kept") << what;
    }
}

TEST(Interrupt, BreakDuringThePauseBeforeABadPasswordReport) {
    // Compressed data that is no valid block, scrambled: the decoder blames the
    // password after a pause of five seconds. A break ends that pause at once.
    pack::MemberSpec bad = stored("BAD.BIN", std::string(64, '\xFF'));
    bad.method = 1;
    bad.flags = 0x01;
    bad.original_size = 1000;
    SfxRunner sfx(archive_of({bad}));
    test::RunOptions o;
    o.interrupt = test::Interrupt{SIGINT, "Extracting BAD.BIN, "};
    test::RunResult r = sfx.run({"-y", "-gpw"}, o);
    ASSERT_TRUE(r.out_when_interrupted) << r.out;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_LT(r.interrupt_to_exit.count(), 1000);
    EXPECT_EQ(r.out, heading(sfx, "") + "Extracting BAD.BIN,    0%\b\b\b\b\b\nBreak signaled!\n");
    EXPECT_EQ(sfx.list(), std::vector<std::string>{});
}

TEST(Interrupt, BreakWhileAQuestionWaitsDeletesNothing) {
    struct Case {
        const char* question;
        std::vector<std::string> args;
    } cases[] = {
        {"\nContinue extraction? ", {"-i"}},
        {"SUB\\C.TXT, Create this directory? ", {"-i", "-w"}},
        {"B.TXT        is same or newer, Overwrite? ", {"-i", "-w", "-m"}},
    };
    for (const Case& c : cases) {
        SfxRunner sfx(archive_of({stored("A.TXT", "a"), stored("SUB\\C.TXT", "c"), stored("B.TXT", "new")}));
        pack::write_file(sfx.dir() / "B.TXT", std::vector<uint8_t>{'o', 'l', 'd'});
        test::RunOptions o;
        o.hold_input_open = true;
        o.timeout = std::chrono::seconds(5);
        o.interrupt = test::Interrupt{SIGINT, c.question};
        test::RunResult r = sfx.run(c.args, o);
        EXPECT_FALSE(r.timed_out) << c.question;
        EXPECT_EQ(r.exit_code, 1) << c.question;
        const std::string tail = std::string(c.question) + "\nBreak signaled!\n";
        ASSERT_GE(r.out.size(), tail.size()) << c.question;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << c.question;
        EXPECT_EQ(sfx.read("B.TXT"), "old") << c.question;
        EXPECT_EQ(sfx.exists("A.TXT"), r.out.find("Extracting A.TXT, OK") != std::string::npos) << c.question;
    }
}

}  // namespace
}  // namespace qov::e2e

namespace qov::e2e {
namespace {

TEST(Interrupt, BreakWhileTheFinalCommandRunsEndsTheRunAsABreak) {
    test::SfxRunner sfx(archive_of({stored("A.TXT", "a")}));
    test::RunOptions o;
    o.input = "y\n";
    // The trigger is text that only the running command prints, not the question.
    o.interrupt = test::Interrupt{SIGINT, "RUNxNING"};
    test::RunResult r = sfx.run({"-y", "-!printf 'RUN%sNING\\n' x; sleep 0.3"}, o);
    ASSERT_TRUE(r.out_when_interrupted) << r.out;
    EXPECT_EQ(r.exit_code, 1);
    const std::string tail = "RUNxNING\n\nBreak signaled!\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(sfx.read("A.TXT"), "a");
}

}  // namespace
}  // namespace qov::e2e
