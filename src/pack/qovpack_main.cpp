// qovpack: packs files and directories into a self-extracting QOV file (the stub
// qovsfx with the archive behind it), or into a bare archive with --archive.
// Members are stored as they are. Messages and errors go to standard error.
#include "pack/packer.h"
#include "pack/sfx.h"
#include "pack/tree.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using namespace qov::pack;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr const char* kStubName = "qovsfx";

constexpr const char* kUsage =
    "usage: qovpack -o OUT [--stub PATH] [--archive] [-c COMMENT | --comment-file F] PATH...\n"
    "\n"
    "Packs the files and directories PATH... (directories with everything in them)\n"
    "into the self-extracting file OUT. Members are stored under their paths\n"
    "relative to each PATH's parent directory.\n"
    "\n"
    "  -o, --output OUT      the file to write\n"
    "  --stub PATH           the extractor stub (default: qovsfx beside qovpack)\n"
    "  --archive             write the bare archive, without stub and trailer\n"
    "  -c, --comment TEXT    the archive comment\n"
    "  --comment-file F      the archive comment, read from file F\n"
    "  -h, --help            show this help\n";

struct CommandLine {
    fs::path output;
    std::optional<fs::path> stub;
    bool bare_archive = false;
    std::optional<std::string> comment;
    std::optional<fs::path> comment_file;
    std::vector<fs::path> inputs;
    bool help = false;
};

void report(const std::string& message) { std::fprintf(stderr, "qovpack: %s\n", message.c_str()); }

int fail(const std::string& message) {
    report(message);
    return kExitFailure;
}

// Fills `line` from argv; false, with a reason in `error`, on a usage error.
bool parse_command_line(int argc, char** argv, CommandLine& line, std::string& error) {
    bool options_done = false;
    for (int k = 1; k < argc; ++k) {
        std::string_view arg = argv[k];
        auto value = [&](std::string_view option) -> const char* {
            if (k + 1 >= argc) {
                error = std::string(option) + " needs a value";
                return nullptr;
            }
            return argv[++k];
        };
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            line.inputs.emplace_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "-h" || arg == "--help") {
            line.help = true;
        } else if (arg == "-o" || arg == "--output") {
            const char* v = value(arg);
            if (!v) return false;
            line.output = v;
        } else if (arg == "--stub") {
            const char* v = value(arg);
            if (!v) return false;
            line.stub = v;
        } else if (arg == "--archive") {
            line.bare_archive = true;
        } else if (arg == "-c" || arg == "--comment") {
            const char* v = value(arg);
            if (!v) return false;
            line.comment = v;
        } else if (arg == "--comment-file") {
            const char* v = value(arg);
            if (!v) return false;
            line.comment_file = v;
        } else {
            error = "unknown option " + std::string(arg);
            return false;
        }
    }
    if (line.help) return true;
    if (line.output.empty()) error = "no output file given (-o OUT)";
    else if (line.inputs.empty()) error = "nothing to pack";
    else if (line.comment && line.comment_file) error = "give -c or --comment-file, not both";
    else if (line.bare_archive && line.stub) error = "--stub has no use with --archive";
    return error.empty();
}

fs::path default_stub() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(kStubName) : self.parent_path() / kStubName;
}

std::optional<std::string> read_comment(const CommandLine& line, std::string& error) {
    if (line.comment) return *line.comment;
    if (!line.comment_file) return std::string();
    std::optional<Bytes> text = read_file(*line.comment_file, &error);
    if (!text) return std::nullopt;
    return std::string(text->begin(), text->end());
}

// Puts the stub in front of the archive, or leaves the archive bare.
std::optional<Bytes> final_bytes(const CommandLine& line, const Bytes& archive,
                                 std::string& error) {
    if (line.bare_archive) return archive;
    fs::path stub_path = line.stub ? *line.stub : default_stub();
    std::optional<Bytes> stub = read_file(stub_path, &error);
    if (!stub) return std::nullopt;
    return join_sfx(*stub, archive);
}

int run(const CommandLine& line) {
    std::string error;
    std::optional<std::string> comment = read_comment(line, error);
    if (!comment) return fail(error);

    InputTree tree;
    bool collected = collect_inputs(line.inputs, tree, error, line.output);
    for (const std::string& warning : tree.warnings) report(warning);
    if (!collected) return fail(error);

    PackRequest request;
    request.archive_name = line.output.filename().string();
    request.comment = *comment;
    request.inputs = &tree;
    Bytes archive;
    if (!pack_archive(request, archive, error)) return fail(error);

    std::optional<Bytes> bytes = final_bytes(line, archive, error);
    if (!bytes) return fail(error);
    bool written = line.bare_archive ? write_file(line.output, *bytes, &error)
                                     : write_executable(line.output, *bytes, &error);
    if (!written) return fail(error);

    report("wrote " + line.output.string() + ": " + std::to_string(tree.entries.size()) +
           " members, " + std::to_string(bytes->size()) + " bytes");
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    std::string error;
    if (!parse_command_line(argc, argv, line, error)) {
        report(error);
        std::fprintf(stderr, "Try 'qovpack --help'.\n");
        return kExitUsage;
    }
    if (line.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    return run(line);
}
