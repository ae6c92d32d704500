// The built-in command line: a first comment line "))ARGS" that the installer, run
// without arguments, takes as its arguments. The extractor reads at most 80
// characters behind the "))", up to the line feed, and splits them at every space;
// switch letters outside its table end its run. So the packer checks a preset before
// it goes into an archive: a mistake shows here, not on the user's machine.
#pragma once
#include <string>

namespace qov::pack {

constexpr size_t kMaxBuiltinLength = 80;
constexpr const char* kBuiltinPrefix = "))";
// The letters the extractor takes as commands and switches (upper case).
constexpr const char* kSwitchLetters = "ELTVXABCDFGIJKMNOPSUWYZ*?H!";

// The line "))ARGS", with " -!COMMAND" behind when a final command is given (either
// part may be empty, not both). False, with a reason in `error`, when the extractor
// would read it otherwise: a bad switch letter, a space or control character where
// it can't be, more than 80 characters.
bool make_builtin_line(const std::string& arguments, const std::string& final_command, std::string& line,
                       std::string& error);

// The archive comment: the built-in line and a line feed when there is one, then the text.
std::string compose_comment(const std::string& builtin_line, const std::string& text);

}  // namespace qov::pack
