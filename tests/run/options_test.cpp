/*
 * Feeds argument texts to an Options object and checks the switch letters, target directory, file
 * specs, password and final command that result. One fixture passes arguments one at a time, in
 * order, because earlier ones change how later ones are read. The other hands over a whole archive
 * comment, whose first line counts as arguments when it opens with "))", and also checks which
 * text is left to show. Both keep the texts in members, so that pointers held by the options stay
 * valid until the checks.
 */
#include "run/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace qov {
namespace {

class OptionsTest : public ::testing::Test {
protected:
    void reset() { options = Options{}; }
    bool opt(char letter) const { return options.opt(letter); }

    // Classifies arguments as the entry point does; the texts stay alive in `args_`.
    void classify(std::vector<std::string> args) {
        // Replaces the texts of an earlier call, so a test that classifies twice calls reset() in
        // between.
        args_ = std::move(args);
        for (std::string& a : args_) EXPECT_EQ(options.classify_argument(a.data()), ArgumentError::kNone);
    }
    std::vector<std::string> specs() const {
        return std::vector<std::string>(options.raw_specs, options.raw_specs + options.spec_count);
    }

    Options options;
    std::vector<std::string> args_;
};

TEST_F(OptionsTest, LettersAreCaseBlindAndShareOneArgument) {
    classify({"-lY", "/m"});  // the slash is not the switch character once '-' is
    EXPECT_TRUE(opt('L'));
    EXPECT_TRUE(opt('Y'));
    EXPECT_FALSE(opt('M'));
    EXPECT_EQ(specs(), std::vector<std::string>{"/m"});
}

TEST_F(OptionsTest, DoubledSwitchCharacterEndsSwitches) {
    // The first argument makes '/' the switch character, so "//" ends the switches. "/x\" then
    // counts as a directory by its last character, and "/z" is left as a spec.
    classify({"/y", "//", "/x\\", "/z"});
    EXPECT_TRUE(opt('Y'));
    EXPECT_TRUE(options.switches_ended);
    EXPECT_FALSE(opt('Z'));
    EXPECT_STREQ(options.target_directory, "/x\\");
    EXPECT_EQ(specs(), std::vector<std::string>{"/z"});
}

TEST_F(OptionsTest, OnlyTheFirstDirectoryLikeArgumentBeforeAnySpecIsTheTarget) {
    classify({"C:", "*.TXT", "OUT\\"});
    EXPECT_STREQ(options.target_directory, "C:");
    EXPECT_EQ(specs(), (std::vector<std::string>{"*.TXT", "OUT\\"}));

    reset();
    classify({"A.TXT", "DIR/"});
    EXPECT_STREQ(options.target_directory, "");
    EXPECT_EQ(specs(), (std::vector<std::string>{"A.TXT", "DIR/"}));

    reset();
    classify({"dir/  "});  // trailing spaces do not count
    // The slash before the spaces makes it a directory, yet the spaces stay in the stored text.
    EXPECT_STREQ(options.target_directory, "dir/  ");
}

TEST_F(OptionsTest, PasswordKeepsCaseAndSwallowsLetters) {
    classify({"-gPaSsY", "-!run me"});
    EXPECT_TRUE(opt('G'));
    EXPECT_FALSE(opt('Y'));
    EXPECT_STREQ(options.password, "PaSsY");
    EXPECT_TRUE(opt('!'));
    EXPECT_STREQ(options.final_command, "run me");
}

TEST_F(OptionsTest, GAndBangAtTheEndLeaveTheirTextsEmpty) {
    // The password is what follows the letter in the same argument, so "-!" is not taken for it.
    classify({"-yg", "-!"});
    EXPECT_TRUE(opt('G'));
    EXPECT_STREQ(options.password, "");
    EXPECT_TRUE(opt('!'));
    EXPECT_STREQ(options.final_command, "");
}

TEST_F(OptionsTest, QuietSwitchNeedsTheDisplaySwitchInOrBeforeItsArgument) {
    classify({"-*", "-d"});
    EXPECT_FALSE(opt('*'));
    reset();
    classify({"-d", "-*"});
    EXPECT_TRUE(opt('*'));
    // Without this reset the display switch of the previous case would still be set, and "-*d"
    // would prove nothing.
    reset();
    classify({"-*d"});
    EXPECT_TRUE(opt('*'));
}

TEST_F(OptionsTest, HelpLettersShareAFlagAndZChangesNothing) {
    classify({"-h"});
    EXPECT_TRUE(opt('?'));
    reset();
    classify({"-z"});
    EXPECT_TRUE(opt('Z'));
    EXPECT_FALSE(opt('?'));
}

TEST_F(OptionsTest, EmptyAndBlankArgumentsNameNothing) {
    classify({"", "   ", "A"});
    EXPECT_EQ(specs(), std::vector<std::string>{"A"});
}

class BuiltinLineTest : public OptionsTest {
protected:
    const char* apply(const std::string& comment) {
        comment_ = comment;
        ArgumentError error;
        const char* shown = options.apply_builtin_command_line(comment_.c_str(), error);
        EXPECT_EQ(error, ArgumentError::kNone);
        return shown;
    }
    std::string comment_;
};

TEST_F(BuiltinLineTest, CommentWithoutMarkerIsShownWhole) {
    const char* shown = apply("Hello\n");
    // Compares addresses, not texts: the comment itself must come back, not a copy.
    EXPECT_EQ(shown, comment_.c_str());
    EXPECT_EQ(options.spec_count, 0u);
}

TEST_F(BuiltinLineTest, TokensBetweenSpacesAreArgumentsAndTheRestIsShown) {
    // The double space makes no empty argument, and the line feed that ends the arguments is not
    // shown.
    const char* shown = apply("))-y  -m OUT\\ *.TXT\nWelcome\n");
    EXPECT_TRUE(opt('Y'));
    EXPECT_TRUE(opt('M'));
    EXPECT_STREQ(options.target_directory, "OUT\\");
    EXPECT_EQ(specs(), std::vector<std::string>{"*.TXT"});
    EXPECT_STREQ(shown, "Welcome\n");
}

TEST_F(BuiltinLineTest, OnlyMarkerAndLineFeed) {
    EXPECT_STREQ(apply("))\nText"), "Text");
    EXPECT_EQ(options.spec_count, 0u);
}

TEST_F(BuiltinLineTest, CharactersFromThe81stOnAreShownNotParsed) {
    // The count starts behind the "))".
    std::string line = "-y " + std::string(76, 'A') + "BCDEF\nrest";  // 3 + 76 = 79, B is 80th
    const char* shown = apply("))" + line);
    EXPECT_EQ(specs(), std::vector<std::string>{std::string(76, 'A') + "B"});
    EXPECT_STREQ(shown, "CDEF\nrest");
}

TEST_F(BuiltinLineTest, LineFeedRightBehindThe80thCharacterIsShown) {
    // The line feed is the 81st character here, so it is shown, while one within the first 80 is
    // swallowed.
    std::string line = std::string(80, 'Q');
    EXPECT_STREQ(apply("))" + line + "\nnext"), "\nnext");
}

TEST_F(BuiltinLineTest, FinalCommandStaysInTheBuiltinBuffer) {
    apply("))-!echo\n");
    EXPECT_STREQ(options.final_command, "echo");
}

}  // namespace
}  // namespace qov
