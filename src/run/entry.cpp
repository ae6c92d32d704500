// The run in its fixed order: start-up, help, the driver, the error verdict and the
// final command; the messages of the statuses that end a run; the clean-up that every
// end of the run passes. The reader's run differs only where it starts: the file it
// reads, its name in the help, and the refusal of the final command switch.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "run/installer.h"

namespace qov {

namespace {
constexpr unsigned kBadPasswordPauseSeconds = 5;
constexpr int kHelpColumn = 35;
constexpr char kFallbackName[] = "QOVSFX.EXE";
constexpr char kReaderName[] = "qovx";
constexpr char kHelpWord[] = "--help";
constexpr char kVersionWord[] = "--version";
constexpr char kEndOfSwitches[] = "--";

const char* base_name(const char* path) {
    const char* last_separator = strrchr(path, kSystemSeparator);
    return last_separator ? last_separator + 1 : path;
}
}  // namespace

Installer::Installer(const Services& services)
    : services_(services),
      console_(services.terminal, state_),
      fs_(services.files),
      extractor_(archive_, decoder_, fs_, console_),
      progress_(console_, services.programs, options_, state_, archive_.header) {
    console_.set_progress(&progress_);
}

bool Installer::end(int exit_code) {
    exit_code_ = exit_code;
    return false;
}

bool Installer::fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    console_.print_fatal(format, args);
    va_end(args);
    return end(1);
}

// The one place where a status that ends the run becomes what the user sees.
// A file still being written in the background comes first: had it failed where it
// was made, the run would have ended there.
bool Installer::fail(Status status) {
    if (!ok(status)) {
        const Status written = extractor_.settle_writes();
        if (!ok(written)) status = written;
    }
    switch (status) {
        case Status::kOk:
            return true;
        case Status::kOutOfData:
            return fatal("Can't read file!  Damaged file?");
        case Status::kBadHeader:
            return fatal("Bad archive header");
        case Status::kHeaderCrc:
            return fatal("Header data error");
        case Status::kBadImage:
            return fatal("Damaged self-extractor. Could be virus damage.");
        case Status::kBadData:
            if (archive_.header.garbled) {
                const Status paused = console_.pause_seconds(kBadPasswordPauseSeconds);
                if (!ok(paused)) return fail(paused);
                return fatal("Bad file data or bad password");
            }
            return fatal("Bad file data");
        case Status::kWriteFailed:
            return fatal("Can't write file!  Disk full?");
        case Status::kRawInput:
            return fatal("Can't accept input in RAW mode.  Try /y switch.");
        case Status::kInterrupted:
            services_.terminal.ignore_breaks();
            console_.print("\nBreak signaled!\n");
            return end(1);
        case Status::kQuit:
            return end(1);
    }
    return end(1);
}

bool Installer::check_error_count() {
    if (extractor_.error_count != 0) return fatal("Found %5d error(s)!", extractor_.error_count);
    return true;
}

void Installer::find_own_path(const char* argument_zero) {
    if (!services_.programs.own_executable_path(state_.own_path, sizeof state_.own_path)) {
        const char* fallback = (argument_zero && *argument_zero) ? argument_zero : kFallbackName;
        snprintf(state_.own_path, sizeof state_.own_path, "%s", fallback);
    }
    state_.program_name = base_name(state_.own_path);
}

// The reader reads the file it is given and goes by its own name. A name too long to
// keep is not cut to some other file's: false.
bool Installer::find_given_file(const char* argument_zero) {
    state_.program_name = (argument_zero && *argument_zero) ? base_name(argument_zero) : kReaderName;
    const int length = snprintf(state_.own_path, sizeof state_.own_path, "%s", given_file_ ? given_file_ : "");
    if (length >= 0 && static_cast<size_t>(length) < sizeof state_.own_path) return true;
    state_.own_path[0] = 0;
    return false;
}

bool Installer::report_argument_error(ArgumentError error) {
    switch (error) {
        case ArgumentError::kNone:
            return true;
        case ArgumentError::kTooMany:
            return fatal("Too many arguments");
        case ArgumentError::kBadLetter:
            console_.print_banner();
            console_.print("Bad switch or command: %c\n\n", options_.bad_letter);
            print_usage();
            return end(1);
    }
    return end(1);
}

void Installer::print_usage() {
    static const char* const kTwoColumns[][2] = {
        {"e: Extract files", "v: Verbosely list contents"},
        {"l: List contents", "x: eXtract files with pathname (default)"},
    };
    static const char* const kSwitchColumns[][2] = {
        {"a: show ANSI comments", "m: Make directories"},
        {"b: prompt for directory", "n: only New files"},
        {"c: skip time stamp Check", "o: Overwrite files"},
        {"d: display program option", "p: match with Pathname"},
        {"f: Freshen existing files", "s: skip virus/Security check"},
        {"g: unGarble with password", "u: Update files"},
        {"i: no progress Indicator", "w: skip extract prompt"},
        {"j: process Win95 archive", "y: assume Yes on queries"},
        {"k: long extract messages", "!: execute command option"},
    };
    if (reader_)
        console_.print("Usage: %s FILE [-command] [-switch(s)] [directory\\] [file(s)]\n", state_.program_name);
    else
        console_.print("Usage: QOVSFX [-command] [-switch(s)] [directory\\] [file(s)]\n");
    console_.print("\nCommands:\n");
    for (const auto& row : kTwoColumns) console_.print("%-*s%s\n", kHelpColumn, row[0], row[1]);
    console_.print("t: Test contents\n");
    console_.print("\nSwitches:\n");
    for (const auto& row : kSwitchColumns) console_.print("%-*s%s\n", kHelpColumn, row[0], row[1]);
    console_.print("\nDO NOT contact us concerning the application that you are installing.\n");
}

// "--help" and "--version" as whole arguments, before the switches end, answer at
// once and end the run; nothing else is looked at.
bool Installer::answer_whole_word_request(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], kEndOfSwitches) == 0) return true;
        if (strcmp(argv[i], kHelpWord) == 0) {
            console_.print_banner();
            print_usage();
            return end(0);
        }
        if (strcmp(argv[i], kVersionWord) == 0) {
            console_.print_version();
            return end(0);
        }
    }
    return true;
}

bool Installer::start(int argc, char** argv) {
    const char* argument_zero = argc > 0 ? argv[0] : nullptr;
    if (!reader_)
        find_own_path(argument_zero);
    else if (!find_given_file(argument_zero))
        return fatal("File name too long: %s", given_file_);
    if (!answer_whole_word_request(argc, argv)) return false;
    for (int i = 1; i < argc; ++i)
        if (!report_argument_error(options_.classify_argument(argv[i]))) return false;
    if (argc > 1) options_.had_arguments = true;
    if (options_.opt('?') || (reader_ && !given_file_)) {
        console_.print_banner();
        print_usage();
        return end(options_.opt('?') ? 0 : 1);
    }
    if (reader_ && options_.opt('!')) return fatal("Switch ! refused: %s runs no command", state_.program_name);
    return true;
}

// Nothing is left being written when the run ends, however it ends.
void Installer::clean_up() {
    (void)extractor_.settle_writes();
    services_.terminal.flush();
    extractor_.abandon_output();
    extractor_.close_directories();
    if (source_) services_.files.close_source(source_);
    source_ = nullptr;
    if (options_.opt('*')) services_.terminal.output_to_console();
}

int Installer::read_file(const char* file, int argc, char** argv) {
    reader_ = true;
    given_file_ = file;
    return run(argc, argv);
}

int Installer::run(int argc, char** argv) {
    exit_code_ = 0;
    if (start(argc, argv) && run_archive() && check_error_count() && offer_final_command()) end(0);
    clean_up();
    return exit_code_;
}

}  // namespace qov
