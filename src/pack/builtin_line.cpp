// The built-in command line: composed from a preset and a final command, and checked
// token by token the way the extractor will classify it.
#include "pack/builtin_line.h"

#include <cctype>
#include <cstring>
#include <sstream>
#include <vector>

namespace qov::pack {

namespace {

constexpr char kPasswordLetter = 'G';
constexpr char kCommandLetter = '!';

bool has_control_character(const std::string& text) {
    // The unsigned type matters: as a signed char, a byte of 0x80 or more would be negative and
    // count as below 0x20.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// Runs of spaces give no empty tokens, so callers may look at token[0] without a check. The tokens
// serve only the checks; the line itself keeps the arguments' own spacing.
std::vector<std::string> tokens_of(const std::string& text) {
    std::vector<std::string> tokens;
    std::istringstream in(text);
    for (std::string token; std::getline(in, token, ' ');)
        if (!token.empty()) tokens.push_back(token);
    return tokens;
}

// Checks the letters of one switch argument; G and ! take the rest of it.
bool check_switches(const std::string& token, std::string& error) {
    // Starts behind the switch character. Letters count in either case, and for "-gAbc" the loop
    // stops at the g, leaving "Abc" unchecked as its value. A zero byte would match the end of
    // kSwitchLetters in strchr, but make_builtin_line has refused control characters by then.
    for (size_t k = 1; k < token.size(); ++k) {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(token[k])));
        if (!std::strchr(kSwitchLetters, letter)) {
            error = std::string("the built-in command line has a switch the installer does not know: ") + token[k];
            return false;
        }
        if (letter == kPasswordLetter || letter == kCommandLetter) return true;
    }
    return true;
}

// How the extractor will read the arguments.
struct Reading {
    char switch_char = 0;         // fixed by the first argument that begins with '-' or '/'
    bool switches_ended = false;  // that character doubled: nothing after it is a switch
};

bool check_arguments(const std::vector<std::string>& tokens, Reading& reading, std::string& error) {
    for (const std::string& token : tokens) {
        if (reading.switches_ended) break;
        // The first argument that begins with either character settles it for the rest: after
        // "-E", a "/X" is an ordinary argument and its letters aren't checked.
        if (!reading.switch_char && (token[0] == '-' || token[0] == '/')) reading.switch_char = token[0];
        if (!reading.switch_char || token[0] != reading.switch_char) continue;
        if (token.size() == 2 && token[1] == reading.switch_char) {
            reading.switches_ended = true;
            continue;
        }
        if (!check_switches(token, error)) return false;
    }
    return true;
}

}  // namespace

bool make_builtin_line(const std::string& arguments, const std::string& final_command, std::string& line,
                       std::string& error) {
    if (has_control_character(arguments) || has_control_character(final_command)) {
        error = "the built-in command line can't hold tabs, line feeds or other control characters";
        return false;
    }
    if (final_command.find(' ') != std::string::npos) {
        error = "the final command can't hold spaces: the installer splits its built-in command line at "
                "every space (put the command into a script and name that)";
        return false;
    }
    Reading reading;
    // Runs before the line is put together because `reading` decides whether a final command may
    // follow and which switch character it gets.
    if (!check_arguments(tokens_of(arguments), reading, error)) return false;
    std::string body = arguments;
    if (!final_command.empty()) {
        if (reading.switches_ended) {
            error = "the final command can't follow the end of the switches in the built-in command line";
            return false;
        }
        if (!body.empty()) body += ' ';
        // The command has to use the character the arguments settled on, or it would be read as a
        // plain argument: "/E" with "run.bat" gives "/E /!run.bat", while empty arguments give
        // "-!run.bat".
        body += std::string(1, reading.switch_char ? reading.switch_char : '-') + kCommandLetter + final_command;
    }
    if (body.empty()) {
        error = "the built-in command line is empty";
        return false;
    }
    // The limit is on the part behind the prefix: 80 characters pass, 81 don't.
    if (body.size() > kMaxBuiltinLength) {
        error = "the built-in command line is longer than " + std::to_string(kMaxBuiltinLength) + " characters";
        return false;
    }
    // `line` is set only here, so after a failure it still holds what the caller had in it.
    line = kBuiltinPrefix + body;
    return true;
}

std::string compose_comment(const std::string& builtin_line, const std::string& text) {
    // The line feed ends the built-in line, so it is there even when `text` is empty.
    return builtin_line.empty() ? text : builtin_line + "\n" + text;
}

}  // namespace qov::pack
