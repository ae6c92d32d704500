// qovpack: packs files and directories into a self-extracting QOV file (the stub
// qovsfx, its trailer, and the archive behind it), or into a bare archive with
// --archive. A regular output is written under a temporary name beside it and renamed
// when complete, so a failed run leaves no half-written file; any other existing
// output (a device, a FIFO) is written in place once the archive is complete. An
// output that is one of the inputs is refused before anything is written. Messages
// and errors go to standard error.
#include "pack/archive_writer.h"
#include "pack/builtin_line.h"
#include "pack/command_line.h"
#include "pack/packer.h"
#include "pack/progress_line.h"
#include "pack/sfx.h"
#include "pack/stub_check.h"
#include "pack/tree.h"

#include "pack/system_path.h"
#include "platform/pack_files.h"
#include "platform/system_services.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qov::pack;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
const std::string kStubName = std::string("qovsfx") + qov::kProgramSuffix;
constexpr size_t kOwnPathSize = 4096;

void report(const std::string& message) { std::fprintf(stderr, "qovpack: %s\n", message.c_str()); }

int fail(const std::string& message) {
    report(message);
    return kExitFailure;
}

fs::path default_stub() {
    qov::SystemPrograms programs;
    char self[kOwnPathSize];
    if (!programs.own_executable_path(self, sizeof self)) return fs::path(kStubName);
    return path_of(self).parent_path() / kStubName;
}

std::optional<std::string> read_comment(const PackerCommand& command, std::string& error) {
    std::string text;
    if (command.comment) {
        text = *command.comment;
    } else if (command.comment_file) {
        std::optional<Bytes> bytes = read_file(*command.comment_file, &error);
        if (!bytes) return std::nullopt;
        text.assign(bytes->begin(), bytes->end());
    }
    // The installer prints its next line right behind the comment: end it with a line
    // feed where one fits.
    if (!text.empty() && text.back() != '\n' && text.size() < qov::kMaxCommentLength) text += '\n';
    if (!command.builtin_arguments && command.final_command.empty()) {
        if (text.rfind(kBuiltinPrefix, 0) == 0) {
            error = "the comment begins with \"))\", which the installer takes for a built-in command line; "
                    "give that with -b";
            return std::nullopt;
        }
        return text;
    }
    std::string line;
    if (!make_builtin_line(command.builtin_arguments.value_or(""), command.final_command, line, error))
        return std::nullopt;
    return compose_comment(line, text);
}

// The stub and its trailer, or nothing for a bare archive.
std::optional<Bytes> read_prefix(const PackerCommand& command, std::string& error) {
    if (command.bare_archive) return Bytes();
    const fs::path path = command.stub ? *command.stub : default_stub();
    std::optional<Bytes> stub = read_file(path, &error);
    if (!stub) {
        if (!command.stub) error = "cannot find the extractor stub (" + error + "); name one with --stub";
        return std::nullopt;
    }
    if (!check_stub(*stub, error)) {
        error = "the stub " + path.string() + " " + error;
        return std::nullopt;
    }
    return join_sfx(*stub, {});
}

std::string percent_of(uint64_t part, uint64_t whole) {
    return whole ? std::to_string(part * 100 / whole) + "%" : "-";
}

// Writes a regular output (or a new one) under a temporary name beside it and renames
// it when done; an interrupt removes it. Any other existing output is no file to
// replace: the archive is made in a scratch file (the packer goes back to finish each
// member's header, which a device or a FIFO can't do) and copied into it at the end.
class OutputFile {
public:
    explicit OutputFile(const fs::path& final_path)
        : final_(final_path), final_text_(system_path(final_path)), in_place_(qov::is_special_file(final_text_.c_str())) {}
    ~OutputFile() {
        if (file_) std::fclose(file_);
        qov::forget_on_interrupt();
        if (temporary_[0]) qov::remove_file(temporary_);
    }

    bool create(std::string& error) { return in_place_ ? create_scratch(error) : create_temporary(error); }
    std::FILE* stream() const { return file_; }

    // Closes the file, gives it its mode and its name, or copies it into the output.
    bool commit(bool executable, std::string& error) {
        if (in_place_) {
            if (!qov::write_in_place(final_text_.c_str(), file_)) return fail("cannot write " + final_.string(), error);
            return true;
        }
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!closed) return fail("cannot write " + final_.string(), error);
        if (!qov::commit_beside(temporary_, final_text_.c_str(), executable))
            return fail("cannot write " + final_.string(), error);
        qov::forget_on_interrupt();
        temporary_[0] = 0;
        return true;
    }

private:
    bool create_temporary(std::string& error) {
        file_ = qov::create_beside(final_text_.c_str(), temporary_, sizeof temporary_);
        if (!file_) {
            temporary_[0] = 0;
            return fail("cannot create " + final_.string(), error);
        }
        return true;
    }

    // A scratch file that has no name from the start, so nothing is ever left behind.
    bool create_scratch(std::string& error) {
        file_ = qov::create_scratch();
        return file_ || fail("cannot create a scratch file for " + final_.string(), error);
    }

    static bool fail(const std::string& what, std::string& error) {
        error = what + ": " + std::strerror(errno);
        return false;
    }

    fs::path final_;
    std::string final_text_;
    bool in_place_ = false;
    char temporary_[qov::kInterruptPathSize] = "";
    std::FILE* file_ = nullptr;
};

// An output that already exists and is one of the inputs (by its device and inode,
// wherever in the tree it turns up) would be destroyed by the run: refused.
bool output_is_an_input(const fs::path& output, const InputTree& tree, std::string& error) {
    qov::InputStatus out;
    if (!qov::examine_input(system_path(output).c_str(), true, out)) return false;
    for (const InputEntry& entry : tree.entries) {
        qov::InputStatus st;
        if (qov::examine_input(system_path(entry.source).c_str(), true, st) && st.device == out.device &&
            st.identity == out.identity) {
            error = "the output " + output.string() + " is one of the inputs (" + entry.source.string() +
                    "); name another output";
            return true;
        }
    }
    return false;
}

int run(const PackerCommand& command) {
    std::string error;
    PackSettings settings;
    settings.archive_name = command.output.filename().string();
    settings.level = command.level;
    settings.threads = command.threads.value_or(0);
    settings.solid = command.solid;
    std::optional<std::string> comment = read_comment(command, error);
    if (!comment) return fail(error);
    settings.comment = *comment;
    if (!read_password(command, settings.password, error)) return fail(error);

    InputTree tree;
    WalkOptions walk;
    walk.exclude = command.exclude;
    walk.dereference = command.dereference;
    const bool collected = collect_inputs(command.inputs, tree, error, walk);
    if (!command.quiet)
        for (const std::string& warning : tree.warnings) report("warning: " + warning);
    if (command.verbose)
        for (const std::string& path : tree.excluded) report("excluding " + path);
    if (!collected) return fail(error);
    if (output_is_an_input(command.output, tree, error)) return fail(error);
    if (!check_archive(tree, settings, error)) return fail(error);
    const std::optional<Bytes> prefix = read_prefix(command, error);
    if (!prefix) return fail(error);

    OutputFile output(command.output);
    if (!output.create(error)) return fail(error);
    if (!prefix->empty() && std::fwrite(prefix->data(), 1, prefix->size(), output.stream()) != prefix->size())
        return fail("cannot write " + command.output.string() + ": " + std::strerror(errno));

    ProgressLine progress(stderr, !command.quiet);
    PackEvents events;
    events.progress = [&](uint64_t done, uint64_t total, const std::string& member) {
        progress.update(done, total, member);
    };
    if (command.verbose) {
        events.member_written = [&](const MemberReport& m) {
            progress.clear();
            if (m.entry->is_directory) report(m.entry->stored_path + "/");
            else if (m.entry->is_link) report(m.entry->stored_path + " -> " + m.entry->link_target);
            else if (m.method == qov::kMethodStored)
                report(m.entry->stored_path + "  " + std::to_string(m.original_size) + " bytes, stored");
            else
                report(m.entry->stored_path + "  " + std::to_string(m.original_size) + " -> " +
                       std::to_string(m.data_size) + " bytes (" + percent_of(m.data_size, m.original_size) + ")");
        };
    }
    if (!write_archive(output.stream(), tree, settings, events, error)) return fail(error);
    const int64_t size = qov::stream_tell(output.stream());
    progress.clear();
    if (!output.commit(!command.bare_archive, error)) return fail(error);

    if (!command.quiet)
        report("wrote " + command.output.string() + ": " + std::to_string(tree.entries.size()) + " members, " +
               std::to_string(size) + " bytes" + (settings.password.empty() ? "" : ", garbled"));
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    PackerCommand command;
    std::string error;
    if (!parse_command_line(argc, argv, command, error)) {
        report(error);
        std::fprintf(stderr, "Try 'qovpack --help'.\n");
        return kExitUsage;
    }
    if (command.help) {
        std::fputs(kHelpText, stdout);
        return kExitOk;
    }
    if (command.version) {
        std::fputs(kVersionText, stdout);
        return kExitOk;
    }
    // Whatever goes wrong ends with a message, and the output's temporary file is
    // removed on the way out.
    try {
        return run(command);
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
