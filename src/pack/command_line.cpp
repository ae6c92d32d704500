// qovpack's command line, read with getopt_long: grouped short options, "--name=value"
// and "--name value", "--" to end the options, options and paths in any order.
#include "pack/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <getopt.h>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace qov::pack {

// Turns the argument words into a PackerCommand in two passes: two-digit levels are first
// rewritten so that getopt_long reads them whole, then each option it returns is stored by apply.
// Numbers that don't parse are stored as marks (thread count 0, level -1), and check judges them
// and the combinations of options once every word is read, so the order of options doesn't matter
// there. read_password is a separate later step that fetches the password from the source the
// filled command names. Parsing uses getopt's global variables, so two threads must not parse at
// once.
const char* const kVersionText = "qovpack 1.0 (QOV self-extracting archives; extractor stub QOVSFX 2.71)\n";

// The level range, the default level and the thread option's wording are plain text here, not
// built from constants such as kBestLevel, so a change to those has to be repeated by hand.
const char* const kHelpText =
    "Usage: qovpack [OPTION]... -o OUTPUT PATH...\n"
    "Packs the files and directories PATH... into OUTPUT, a self-extracting\n"
    "installer: the extractor stub qovsfx with a QOV archive behind it.\n"
    "\n"
    "Output:\n"
    "  -o, --output=FILE         the file to write (required)\n"
    "      --archive             write the bare archive, without the extractor stub\n"
    "      --stub=FILE           the extractor stub to put in front\n"
    "                            (default: qovsfx in the directory of qovpack)\n"
    "\n"
    "Compression:\n"
    "  -0 ... -12, --level=N     0 stores, 1 packs fastest, 12 packs smallest\n"
    "                            (default 6); levels 10 to 12 take 1.5 to 4\n"
    "                            times as long as 9 for under 1 % less; a file\n"
    "                            that does not get smaller is stored\n"
    "      --fast, --best        the same as -1 and -12\n"
    "  -T, --threads=N           compress with N threads (default: one per\n"
    "                            core); the output is the same for any N\n"
    "      --solid               compress runs of small files (up to 1 MiB each)\n"
    "                            as chains, each file reaching into the window\n"
    "                            the files before it left: smaller for trees of\n"
    "                            small files; extracting a file then decodes the\n"
    "                            files of its chain before it. Installers only\n"
    "                            (not with --archive), without a password\n"
    "\n"
    "What the installer shows and does:\n"
    "  -c, --comment=TEXT        the archive comment, shown when the installer runs\n"
    "      --comment-file=FILE   the archive comment, read from FILE\n"
    "  -b, --builtin=ARGS        the arguments the installer takes when it is run\n"
    "                            without any, for example -b \"-y -m\" (assume yes,\n"
    "                            make directories); stored as a first comment line\n"
    "                            \"))ARGS\", at most 80 characters\n"
    "  -e, --execute=COMMAND     a command for the installer to offer after\n"
    "                            extracting, added to the built-in command line as\n"
    "                            -!COMMAND; it is one word, since the installer\n"
    "                            splits that line at spaces, and runs through\n"
    "                            /bin/sh in the install directory: -e\n"
    "                            'sh${IFS}install.sh' runs a script\n"
    "\n"
    "Members:\n"
    "  -x, --exclude=PATTERN     leave out what matches the shell wildcard PATTERN:\n"
    "                            a PATTERN without '/' is matched against names, one\n"
    "                            with '/' against whole stored paths; repeatable\n"
    "  -L, --dereference         pack what the symbolic links inside the\n"
    "                            directories point to, not the links\n"
    "\n"
    "Password scrambling (garbling):\n"
    "  -g, --password=TEXT       garble every member with TEXT; the installer then\n"
    "                            needs -gTEXT to extract\n"
    "      --password-file=FILE  take the password from the first line of FILE\n"
    "                            ('-' reads standard input)\n"
    "      --password-env=NAME   take the password from the environment variable NAME\n"
    "  Garbling is scrambling, not encryption: it keeps members from being read by\n"
    "  accident, not from anyone who wants to read them. A password given with -g\n"
    "  can be seen by other users in the process list; prefer --password-file or\n"
    "  --password-env. qovpack never prints the password.\n"
    "\n"
    "Messages:\n"
    "  -q, --quiet               print errors only\n"
    "  -v, --verbose             tell each member as it is packed\n"
    "  -h, --help                show this help and exit\n"
    "  -V, --version             show the version and exit\n"
    "\n"
    "Each PATH is stored under its path relative to its parent directory, so\n"
    "\"qovpack -o setup.run build/app\" stores app/..., and the installer makes the\n"
    "folder app; directories are stored with everything in them, empty ones too.\n"
    "Every member keeps its permission bits and exact modification time. A\n"
    "symbolic link inside a directory is stored as a link (the installer makes\n"
    "it only when it stays inside the install directory); a PATH that is a link\n"
    "is followed. Special files are skipped with a warning; a file of 4 GiB or\n"
    "more is refused. The same inputs always give the same output. Messages go\n"
    "to standard error; on a terminal a progress line shows during long work.\n"
    "\n"
    "Exit status: 0 when OUTPUT was written, 1 on an error, 2 on a usage error.\n";

namespace {

// Codes for long options without a short letter. They start at 256, above every character code, so
// in apply's switch they can't collide with a letter, a digit or getopt's ':' and '?'.
enum LongOnly {
    kOptArchive = 256,
    kOptStub,
    kOptFast,
    kOptBest,
    kOptCommentFile,
    kOptPasswordFile,
    kOptPasswordEnv,
    kOptSolid,
    kOptLevel,
};

// The null flag pointers make getopt_long return the last field, so a long option with a letter
// there shares that letter's case in apply. Such an option must take a value here exactly when its
// letter has a ':' in kShortOptions. The all-null entry ends the table both for getopt_long and
// for the loop in value_follows.
const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"archive", no_argument, nullptr, kOptArchive},
    {"stub", required_argument, nullptr, kOptStub},
    {"fast", no_argument, nullptr, kOptFast},
    {"threads", required_argument, nullptr, 'T'},
    {"best", no_argument, nullptr, kOptBest},
    {"level", required_argument, nullptr, kOptLevel},
    {"solid", no_argument, nullptr, kOptSolid},
    {"comment", required_argument, nullptr, 'c'},
    {"comment-file", required_argument, nullptr, kOptCommentFile},
    {"builtin", required_argument, nullptr, 'b'},
    {"execute", required_argument, nullptr, 'e'},
    {"exclude", required_argument, nullptr, 'x'},
    {"dereference", no_argument, nullptr, 'L'},
    {"password", required_argument, nullptr, 'g'},
    {"password-file", required_argument, nullptr, kOptPasswordFile},
    {"password-env", required_argument, nullptr, kOptPasswordEnv},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// A leading ':' makes a missing value come back as ':' rather than '?'.
constexpr const char* kShortOptions = ":o:c:b:e:x:Lg:T:qvhV0123456789";

// The option as the user wrote it, for messages: a long one from its argument, a
// short one (perhaps inside a group of them) by its letter.
std::string option_name(int letter, const char* argument) {
    const std::string text = argument;
    // "--level=x" is cut to "--level"; without a '=' find gives npos and substr keeps the whole
    // word.
    if (text.rfind("--", 0) == 0) return text.substr(0, text.find('='));
    return std::string("-") + static_cast<char>(letter);
}

// A thread count of 1 to kMaxThreads, or 0 when the text is not one.
constexpr unsigned long kMaxThreads = 1024;
unsigned thread_count(const char* text) {
    char* end = nullptr;
    // strtoul sets errno on overflow but doesn't clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, 10);
    // strtoul alone would skip leading spaces and accept a sign, even turning "-1" into a huge
    // value, hence the test that the first character is a digit. It also refuses an empty text.
    // The test of *end refuses "4x", and errno refuses a number too large for the type.
    const bool number = *text >= '0' && *text <= '9' && *end == '\0' && errno == 0;
    // The range is tested before the cast, so narrowing to unsigned can't change the number.
    return number && n >= 1 && n <= kMaxThreads ? static_cast<unsigned>(n) : 0;
}

// A level of 0 to kBestLevel, or -1 when the text is not one.
int level_number(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    const bool number = *text >= '0' && *text <= '9' && *end == '\0' && errno == 0;
    // The first character is a digit, so n can't be negative and just the upper bound needs a
    // test.
    return number && n <= kBestLevel ? static_cast<int>(n) : -1;
}

// Whether the word is an option whose value is the next word: a short one that
// takes a value at the end of its group ("-vo"), or a long one without '='
// (getopt takes any unique prefix of a long name, so any prefix counts here).
bool value_follows(const std::string& word) {
    if (word.rfind("--", 0) == 0) {
        if (word.find('=') != std::string::npos) return false;
        // A bare "--" would leave an empty name, which is a prefix of every entry;
        // with_long_levels stops at that word before it asks.
        const std::string name = word.substr(2);
        for (const option* o = kLongOptions; o->name; ++o)
            if (o->has_arg == required_argument && std::string(o->name).rfind(name, 0) == 0) return true;
        return false;
    }
    // A lone "-" is an operand, not an option.
    if (word.size() < 2 || word[0] != '-') return false;
    // Walks the group as getopt does: in "-vo" the v takes no value, and the o takes one and
    // stands last, so the next word is its value. In "-ofile" the o takes the rest of its own
    // word, so the next word is free.
    for (size_t k = 1; k < word.size(); ++k) {
        const char* letter = std::strchr(kShortOptions + 1, word[k]);
        // The search skips the leading ':' of kShortOptions but could still find the ':' behind a
        // letter, so that character is refused by itself. An unknown letter ends the walk; getopt
        // reports it later.
        if (!letter || word[k] == ':') return false;
        if (letter[1] == ':') return k + 1 == word.size();  // the rest of the word is the value
    }
    return false;
}

// The words with each two-digit level ("-10" ... "-12", a word of its own) written
// as "--level=NN": getopt would read "-12" as the levels 1 and 2, the last winning.
// A word that is the value of the option before it ("-o -12") stays as it is, and
// so does everything after "--".
std::vector<std::string> with_long_levels(int argc, char** argv) {
    // Words are replaced one for one, so argc stays right for the returned list.
    std::vector<std::string> words(argv, argv + argc);
    for (size_t k = 1; k < words.size(); ++k) {
        const std::string& word = words[k];
        if (word == "--") break;
        if (value_follows(word)) {
            // Steps over the value, so that "-o -12" keeps a file named "-12".
            ++k;
        } else if (word.size() > 2 && word[0] == '-' &&
                   word.find_first_not_of("0123456789", 1) == std::string::npos) {
            // "-12" becomes "--level=12". A longer number such as "-100" is rewritten too and then
            // refused as a level out of range, instead of being read as the levels 1, 0 and 0.
            // Single digits stay short options.
            words[k] = "--level=" + word.substr(1);
        }
    }
    return words;
}

// Stores one option without judging its value. A repeated option replaces the earlier value, so
// "--best -3" ends at level 3, while each -x adds a pattern. `value` is getopt's optarg, which is
// null for an option without a value, so those cases must not read it. False means a code that has
// no case here.
bool apply(int c, const char* value, PackerCommand& command) {
    switch (c) {
        case 'o': command.output = value; break;
        case kOptArchive: command.bare_archive = true; break;
        case kOptStub: command.stub = value; break;
        case kOptFast: command.level = 1; break;
        case kOptBest: command.level = kBestLevel; break;
        case kOptLevel: command.level = level_number(value); break;
        case kOptSolid: command.solid = true; break;
        // A bad count is stored as 0, which check can tell from an option that was not given,
        // where the optional stays empty.
        case 'T': command.threads = thread_count(value); break;
        case 'c': command.comment = value; break;
        case kOptCommentFile: command.comment_file = value; break;
        case 'b': command.builtin_arguments = value; break;
        case 'e': command.final_command = value; break;
        case 'x': command.exclude.push_back(value); break;
        case 'L': command.dereference = true; break;
        case 'g': command.password = value; break;
        case kOptPasswordFile: command.password_file = value; break;
        case kOptPasswordEnv: command.password_variable = value; break;
        case 'q': command.quiet = true; break;
        case 'v': command.verbose = true; break;
        case 'h': command.help = true; break;
        case 'V': command.version = true; break;
        default:
            // The short options -0 to -9 arrive as their characters: '7' - '0' gives level 7.
            if (c < '0' || c > '9') return false;
            command.level = c - '0';
    }
    return true;
}

// Reports the first rule broken, in the order of the tests. It doesn't clear `error`, whose
// emptiness is the result, so the caller must pass it in empty.
bool check(const PackerCommand& c, std::string& error) {
    // Each has_value() counts as 0 or 1, so the sum is the number of password sources given.
    const int password_sources = c.password.has_value() + c.password_file.has_value() + c.password_variable.has_value();
    if (c.output.empty()) error = "no output file given (-o OUTPUT)";
    else if (c.inputs.empty()) error = "nothing to pack";
    else if (c.comment && c.comment_file) error = "give -c or --comment-file, not both";
    else if (c.bare_archive && c.stub) error = "--stub has no use with --archive";
    else if (c.bare_archive && c.solid) error = "--solid is for installers, not for --archive";
    else if (c.solid && password_sources > 0) error = "--solid has no use with a password: garbled members are never chained";
    else if (password_sources > 1) error = "give the password one way only";
    else if (c.quiet && c.verbose) error = "give -q or -v, not both";
    else if (c.threads && *c.threads == 0) error = "the thread count must be a number from 1 to 1024";
    else if (c.level < 0) error = "the level must be a number from 0 to " + std::to_string(kBestLevel);
    return error.empty();
}

// The first line of the stream, without its line end.
std::string first_line(std::istream& in) {
    std::string line;
    // getline drops the '\n'. An empty stream leaves the line empty, which read_password then
    // refuses as an empty password.
    std::getline(in, line);
    // A line ended by "\r\n" still holds its '\r', which would become part of the password. Other
    // spaces at the end are kept.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

bool parse_command_line(int argc, char** argv_given, PackerCommand& command, std::string& error) {
    // Owns the text that args and optarg point into, so it has to outlive the loop and stay
    // unchanged once the pointers are taken.
    std::vector<std::string> words = with_long_levels(argc, argv_given);
    std::vector<char*> args;
    for (std::string& word : words) args.push_back(word.data());
    // getopt expects the null pointer that ends main's argv.
    args.push_back(nullptr);
    char** argv = args.data();
    // Keeps getopt from printing its own messages; the caller gets them in `error`.
    opterr = 0;
    // getopt keeps its place in a global, so a second call in one process must start again at the
    // first word.
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1;) {
        if (c == ':') {
            // A value can be missing just when its option is the last word. getopt has stepped
            // past that word by now, so it is at optind - 1; for "-vo" the message names -o, from
            // optopt.
            error = option_name(optopt, argv[optind - 1]) + " needs a value";
            return false;
        }
        if (c == '?' || !apply(c, optarg, command)) {
            // An unknown letter comes back in optopt; an unknown long option as 0.
            error = "unknown option " + (optopt ? std::string("-") + static_cast<char>(optopt)
                                                : option_name(0, argv[optind - 1]));
            return false;
        }
    }
    // getopt_long has moved the operands behind the options by now, keeping their order, so the
    // paths are what remains from optind on.
    for (int k = optind; k < argc; ++k) command.inputs.emplace_back(argv[k]);
    // "qovpack -h" succeeds without an output or paths. An unknown option or a missing value has
    // already failed above, even beside -h.
    if (command.help || command.version) return true;
    return check(command, error);
}

// check admits at most one source, so the order of these branches matters just for a command that
// did not pass it.
bool read_password(const PackerCommand& command, std::string& password, std::string& error) {
    password.clear();
    if (command.password) {
        password = *command.password;
    } else if (command.password_variable) {
        const char* value = std::getenv(command.password_variable->c_str());
        // A variable that is set but empty is not null; it gets past this test and fails the
        // emptiness test at the end.
        if (!value) {
            error = "the environment variable " + *command.password_variable + " is not set";
            return false;
        }
        password = value;
    } else if (command.password_file) {
        if (*command.password_file == "-") {
            password = first_line(std::cin);
        } else {
            std::ifstream in(*command.password_file, std::ios::binary);
            if (!in) {
                error = "cannot read the password file " + command.password_file->string();
                return false;
            }
            password = first_line(in);
        }
    } else {
        // Returns before the emptiness test: an empty password together with true is how the
        // caller learns that no source was named.
        return true;  // no password: nothing is garbled
    }
    // A source that was named but gave nothing has to fail here, since the caller would otherwise
    // take the empty text for no password and leave the members ungarbled.
    if (password.empty()) {
        error = "the password is empty";
        return false;
    }
    return true;
}

}  // namespace qov::pack
