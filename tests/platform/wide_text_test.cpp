// The text rules of the Windows calls, which are pure and so tested here: stored names
// to UTF-16 (UTF-8 where valid, code page 437 otherwise, part by part), UTF-16 back to
// UTF-8, and the quoting of arguments, checked against the C runtime's splitting rules
// written out below.
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qov {
namespace {

std::u16string widen(const std::string& text, size_t size = 256) {
    std::vector<char16_t> out(size);
    if (!widen_name(text.c_str(), out.data(), size)) return u"<does not fit>";
    return out.data();
}

std::string narrow(const std::u16string& text, size_t size = 256) {
    std::vector<char> out(size);
    if (!narrow_text(text.c_str(), out.data(), size)) return "<does not fit>";
    return out.data();
}

TEST(WideText, EachPartOfANameIsUtf8WhereValidAndCodePage437Otherwise) {
    struct Case {
        const char* what;
        std::string stored;
        std::u16string wide;
    } cases[] = {
        {"ASCII", "APP\\README.TXT", u"APP\\README.TXT"},
        {"UTF-8, two and three bytes", "caf\xC3\xA9\\\xE2\x82\xAC.txt", u"caf\u00E9\\\u20AC.txt"},
        {"UTF-8 beyond the basic plane: a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"a DOS name in code page 437", "R\x82SUM\x90.DOC", u"R\u00E9SUM\u00C9.DOC"},
        {"the last of the code page", "\xE1\xFE\xFF", u"\u00DF\u25A0\u00A0"},
        {"one part of each kind", "\x84rger/gr\xC3\xBC\xC3\x9F", u"\u00E4rger/gr\u00FC\u00DF"},
        {"an overlong form is no UTF-8", "\xC0\xAF", u"\u2514\u00BB"},
        {"an encoded surrogate is no UTF-8", "\xED\xA0\x80", u"\u03C6\u00E1\u00C7"},
        {"a sequence cut short is no UTF-8", "ab\xE2\x82", u"ab\u0393\u00E9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(widen(c.stored), c.wide);
    }
}

TEST(WideText, ANameThatDoesNotFitIsNotCut) {
    EXPECT_EQ(widen("abcd", 5), u"abcd");
    EXPECT_EQ(widen("abcde", 5), u"<does not fit>");
    EXPECT_EQ(widen("\xF0\x9F\x98\x80", 2), u"<does not fit>");  // half a pair would not do
    EXPECT_EQ(narrow(u"\u20AC", 3), "<does not fit>");
}

TEST(WideText, Utf16BecomesUtf8AndALoneSurrogateTheReplacement) {
    EXPECT_EQ(narrow(u"C:\\Users\\J\u00FCrgen\\\U0001F600"), "C:\\Users\\J\xC3\xBCrgen\\\xF0\x9F\x98\x80");
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(narrow(lone), "a\xEF\xBF\xBD" "b");
    // Whatever is valid UTF-8 comes back as it went.
    const std::string name = "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\\x";
    EXPECT_EQ(narrow(widen(name)), name);
}

// The C runtime's split of a command line, as its rules read: blanks and tabs separate
// arguments outside quotes; 2n backslashes before a quote give n and the quote toggles
// quoting, 2n + 1 give n and a literal quote; other backslashes are literal; "" inside
// quotes gives a literal quote.
std::vector<std::u16string> split_like_the_runtime(const std::u16string& line) {
    std::vector<std::u16string> args;
    size_t k = 0;
    for (;;) {
        while (k < line.size() && (line[k] == u' ' || line[k] == u'\t')) ++k;
        if (k == line.size()) return args;
        std::u16string arg;
        bool quoted = false;
        while (k < line.size() && (quoted || (line[k] != u' ' && line[k] != u'\t'))) {
            size_t backslashes = 0;
            while (k < line.size() && line[k] == u'\\') ++backslashes, ++k;
            if (k < line.size() && line[k] == u'"') {
                arg.append(backslashes / 2, u'\\');
                if (backslashes % 2) {
                    arg += u'"';
                } else if (quoted && k + 1 < line.size() && line[k + 1] == u'"') {
                    arg += u'"';
                    ++k;
                } else {
                    quoted = !quoted;
                }
                ++k;
            } else {
                arg.append(backslashes, u'\\');
                if (k < line.size() && (quoted || (line[k] != u' ' && line[k] != u'\t'))) arg += line[k++];
            }
        }
        args.push_back(arg);
    }
}

TEST(WideText, QuotedArgumentsComeBackWholeFromTheRuntimesSplit) {
    const std::vector<std::u16string> args = {
        u"C:\\Program Files\\QOV$DISP.EXE",
        u"plain",
        u"",
        u"two words",
        u"a \"quoted\" word",
        u"ends in a backslash\\",
        u"C:\\dir\\",
        u"\\\\server\\share\\\"",
        u"tab\there",
        u"\\\"",
        u"\u00FCml\u00E4ut",
    };
    std::vector<char16_t> line(1024);
    size_t used = 0;
    line[0] = 0;
    for (const std::u16string& arg : args) ASSERT_TRUE(append_quoted_argument(arg.c_str(), line.data(), used, line.size()));
    EXPECT_EQ(split_like_the_runtime(line.data()), args);
    // Plain arguments go as they are.
    EXPECT_EQ(std::u16string(line.data()).substr(0, 37), u"\"C:\\Program Files\\QOV$DISP.EXE\" plain");
}

TEST(WideText, AnArgumentTheLineCannotHoldFails) {
    std::vector<char16_t> line(8);
    size_t used = 0;
    line[0] = 0;
    ASSERT_TRUE(append_quoted_argument(u"abc", line.data(), used, line.size()));
    EXPECT_FALSE(append_quoted_argument(u"d e f", line.data(), used, line.size()));
}

TEST(WideText, ASearchPathKeepsOnlyDirectoriesNamedFromARoot) {
    struct Case {
        std::u16string path, kept;
    } cases[] = {
        {u"C:\\Windows\\system32;C:\\Tools", u"C:\\Windows\\system32;C:\\Tools"},
        {u".;;C:\\Tools;bin;..\\up;\\rooted;C:relative", u"C:\\Tools"},
        {u"\"C:\\Program Files\\x\";\\\\server\\share;d:/forward", u"C:\\Program Files\\x;\\\\server\\share;d:/forward"},
        {u";.;", u""},
        {u"", u""},
    };
    for (const Case& c : cases) {
        std::vector<char16_t> out(c.path.size() + 1, u'#');
        keep_absolute_entries(c.path.c_str(), out.data());
        EXPECT_EQ(std::u16string(out.data()), c.kept) << narrow(c.path);
    }
}

}  // namespace
}  // namespace qov
