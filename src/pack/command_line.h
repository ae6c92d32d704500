// qovpack's command line: its options in the usual long and short forms, the help
// and version texts, and where the password comes from.
#pragma once
#include "pack/packer.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qov::pack {

struct PackerCommand {
    std::filesystem::path output;
    std::optional<std::filesystem::path> stub;
    bool bare_archive = false;
    int level = kDefaultLevel;
    std::optional<unsigned> threads;  // 0 when the value given is not a thread count
    bool solid = false;               // --solid: runs of small files as chains
    std::optional<std::string> comment;
    std::optional<std::filesystem::path> comment_file;
    std::optional<std::string> builtin_arguments;  // the preset of the built-in command line
    std::string final_command;
    std::vector<std::string> exclude;
    bool dereference = false;  // -L: links inside directories are followed
    // Where the password comes from: at most one of these.
    std::optional<std::string> password;
    std::optional<std::filesystem::path> password_file;  // "-" for standard input
    std::optional<std::string> password_variable;
    bool quiet = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
    std::vector<std::filesystem::path> inputs;
};

extern const char* const kHelpText;
extern const char* const kVersionText;

// Fills `command` from the arguments. False, with a message in `error`, on a usage
// error. With --help or --version nothing else is checked.
bool parse_command_line(int argc, char** argv, PackerCommand& command, std::string& error);

// The password from the source that the command names, empty when it names none.
// False, with a reason in `error`, when the source can't be read or gives no password.
bool read_password(const PackerCommand& command, std::string& password, std::string& error);

}  // namespace qov::pack
