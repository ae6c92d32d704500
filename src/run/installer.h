// The installer: one run of the self-extractor, from the command line to the exit
// code. It holds the run's objects (options, run state, console, archive reader,
// decoder, file-system layer, selection, extractor, progress display) and passes them
// to the code that uses them; the system's services come in from outside, so that a
// test or a fuzzing harness can put its own in their place.
//
// The self-extractor reads its own file; the reader (qovx) runs the same installer on
// a file it is given, which may be any QOV file, and differs in two rules: the
// archive's built-in command line is never taken, and the final command switch is
// refused.
//
// Every step reports whether the run goes on; a step that ends it sets the exit code.
// Lower layers report a status, and only the installer turns it into a message, a
// pause and an exit code.
#pragma once
#include "archive/header.h"
#include "decode/decoder.h"
#include "extract/extract.h"
#include "extract/fs/fs.h"
#include "extract/select.h"
#include "platform/file_system.h"
#include "platform/programs.h"
#include "platform/terminal.h"
#include "run/console.h"
#include "run/options.h"
#include "run/progress.h"
#include "run/run_state.h"

namespace qov {

struct Services {
    Terminal& terminal;
    FileSystem& files;
    Programs& programs;
};

// The file specifications of an extraction that name an existing directory: one that
// matches no member was most likely meant as the target directory, without its '/'.
struct DirectorySpecs {
    struct Entry {
        size_t index;       // in the selection list, 1-based
        const char* typed;  // as given on the command line
        bool matched;
    };
    Entry entries[kMaxSpecs];
    size_t count = 0;
};

// What the install directory question may take: at most 509 characters, and room for
// a separator appended behind it and the terminator.
constexpr size_t kInstallAnswerLimit = 510;

class Installer {
public:
    explicit Installer(const Services& services);
    // The whole run; gives the exit code. Whatever way the run ends, a file being
    // written is removed and standard output is back on the console.
    int run(int argc, char** argv);
    // The reader's run on `file` (nullptr when none was given): argv[0] is the reader's
    // name, argv[1..] the installer's command line.
    int read_file(const char* file, int argc, char** argv);
    // For tests: the archive is read as by a reader that does not know the Unix record.
    void ignore_unix_records() { archive_.unix_records = false; }

private:
    // entry.cpp
    bool start(int argc, char** argv);
    bool answer_whole_word_request(int argc, char** argv);
    void find_own_path(const char* argument_zero);
    bool find_given_file(const char* argument_zero);
    bool report_argument_error(ArgumentError error);
    void print_usage();
    bool end(int exit_code);
    bool fatal(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool fail(Status status);
    bool check_error_count();
    void clean_up();
    // driver.cpp
    bool run_archive();
    bool open_archive();
    void choose_run_mode();
    void build_selection_list();
    bool install_directory_dialogue();
    bool check_envelope();
    void set_extract_rules();
    bool test_first_pass();
    bool walk_members();
    bool read_member_header(bool& at_end);
    void note_directory_specs();
    void mark_directory_specs();
    void report_directory_specs();
    // final_command.cpp
    bool offer_final_command();
    void run_final_command(const char* command);
    void change_directory(const char* path);

    Services services_;
    Options options_;
    RunState state_;
    Console console_;
    ArchiveReader archive_;
    MemberDecoder decoder_;
    FsLayer fs_;
    Selection selection_;
    Extractor extractor_;
    ProgressDisplay progress_;
    DirectorySpecs directory_specs_;
    ByteSource* source_ = nullptr;
    bool reader_ = false;             // reading a given file, not its own
    const char* given_file_ = nullptr;
    int exit_code_ = 0;
    char install_directory_[kInstallAnswerLimit + 1] = "";
};

}  // namespace qov
