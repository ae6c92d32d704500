/*
 * Pins down the single line built from a preset's arguments and a final command. make_builtin_line
 * reports success as a bool and hands back either the line or an error text, so accepted inputs
 * are compared in full and refused ones by a piece of their message. compose_comment then puts
 * such a line ahead of a comment's text.
 */
#include "pack/builtin_line.h"

#include <gtest/gtest.h>

namespace qov::pack {
namespace {

TEST(PackerBuiltinLine, PresetAndFinalCommandMakeOneLine) {
    struct Case {
        const char* arguments;
        const char* command;
        const char* line;
    };
    const Case cases[] = {
        {"-y -m", "", "))-y -m"},
        {"-y -m", "setup", "))-y -m -!setup"},
        {"", "install.bat", "))-!install.bat"},
        {"/y /m", "go", "))/y /m /!go"},       // the preset's switch character is kept
        {"install/ -y", "", "))install/ -y"},  // a target directory before the switches
        {"-gsecret!x", "", "))-gsecret!x"},    // G takes the rest of its argument
        {"-y", "a!b", "))-y -!a!b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string line, error;
        ASSERT_TRUE(make_builtin_line(c.arguments, c.command, line, error)) << error;
        EXPECT_EQ(line, c.line);
    }
    // Exactly 80 characters behind the parentheses fit; 81 do not.
    std::string line, error;
    // One dash and 79 letters make 80 characters; the two parentheses don't count against the
    // limit but bring the whole line to 82.
    EXPECT_TRUE(make_builtin_line("-" + std::string(79, 'y'), "", line, error)) << error;
    EXPECT_EQ(line.size(), 82u);
    EXPECT_FALSE(make_builtin_line("-" + std::string(80, 'y'), "", line, error));
    EXPECT_NE(error.find("longer than 80"), std::string::npos);
    // The arguments alone are 76 characters and would fit; " -!setup" adds 8, which makes 84.
    EXPECT_FALSE(make_builtin_line("-" + std::string(75, 'y'), "setup", line, error)) << "the command counts too";
}

TEST(PackerBuiltinLine, WhatTheInstallerWouldMisreadIsRefused) {
    struct Case {
        const char* arguments;
        const char* command;
        const char* message;
    };
    const Case cases[] = {
        {"-y -q", "", "does not know: q"},
        {"-yR", "", "does not know: R"},
        {"-y", "setup now", "can't hold spaces"},
        {"-y\t-m", "", "control characters"},
        {"-y\r", "", "control characters"},
        {"-y", "a\nb", "control characters"},
        {"-y -- -m", "setup", "end of the switches"},
        {"", "", "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string line, error;
        EXPECT_FALSE(make_builtin_line(c.arguments, c.command, line, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // Behind "--" or another switch character, letters are not switches.
    std::string line, error;
    // The same "--" is refused above when a command follows, because the appended -! would land
    // behind the end of the switches.
    EXPECT_TRUE(make_builtin_line("-y -- -q", "", line, error)) << error;
    EXPECT_TRUE(make_builtin_line("/y -q", "", line, error)) << error;
}

TEST(PackerBuiltinLine, CommentStartsWithTheLine) {
    EXPECT_EQ(compose_comment("))-y", "Welcome\n"), "))-y\nWelcome\n");
    // With no line there is no leading line break either, so the text stays as it was.
    EXPECT_EQ(compose_comment("", "Welcome\n"), "Welcome\n");
}

}  // namespace
}  // namespace qov::pack
