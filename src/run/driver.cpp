// The archive driver, in the order of a run: display program's start call, open and
// locate the archive, main header, built-in command line, quiet output, banner, date
// and comment, run mode, selection list, confirmation, install directory, envelope,
// test-first pass, member walk, totals (and the specifications that named a directory
// and matched nothing), close, display program's end call.
#include <stdio.h>
#include <string.h>

#include "format/dos_time.h"
#include "run/envelope.h"
#include "run/installer.h"
#include "run/listing.h"

namespace qov {

namespace {
constexpr unsigned kEnvelopePauseSeconds = 5;
constexpr char kDefaultSpec[] = "*.*";
}  // namespace

bool Installer::open_archive() {
    source_ = services_.files.open_source(state_.own_path);
    if (!source_) return fatal("Can't open %s", state_.own_path);
    archive_.stream.attach(source_);
    return true;
}

// The first command given decides: E, X, L, V, T, else extraction with paths.
void Installer::choose_run_mode() {
    state_.mode = kModeExtract;
    state_.with_paths = true;
    if (options_.opt('E')) {
        state_.with_paths = false;
    } else if (options_.opt('X')) {
    } else if (options_.opt('L')) {
        state_.mode = kModeList;
    } else if (options_.opt('V')) {
        state_.mode = kModeList;
        state_.verbose_listing = true;
    } else if (options_.opt('T')) {
        state_.mode = kModeTest;
    }
}

void Installer::build_selection_list() {
    const size_t given = options_.spec_count;
    fs_.fold_case(options_.target_directory);
    char copy[kPathSize];
    for (size_t i = 0; i < (given ? given : 1); ++i) {
        snprintf(copy, sizeof copy, "%s", given ? options_.raw_specs[i] : kDefaultSpec);
        fs_.fold_case(copy);
        selection_.add(copy);
    }
    selection_.match_with_path = options_.opt('P');
    note_directory_specs();
}

// Only an extraction has a target directory that a specification may have been meant
// for; listing and testing keep the plain selection rules.
void Installer::note_directory_specs() {
    directory_specs_.count = 0;
    if (state_.mode != kModeExtract) return;
    char copy[kPathSize];
    for (size_t i = 0; i < options_.spec_count; ++i) {
        const char* typed = options_.raw_specs[i];
        if (!fs_.is_directory(typed)) continue;
        snprintf(copy, sizeof copy, "%s", typed);
        fs_.fold_case(copy);
        const size_t index = selection_.find(copy);
        if (index) directory_specs_.entries[directory_specs_.count++] = {index, typed, false};
    }
}

void Installer::mark_directory_specs() {
    for (size_t k = 0; k < directory_specs_.count; ++k) {
        DirectorySpecs::Entry& e = directory_specs_.entries[k];
        if (!e.matched && selection_.selects(e.index, archive_.header)) e.matched = true;
    }
}

// One line for each, and each counts as an error.
void Installer::report_directory_specs() {
    for (size_t k = 0; k < directory_specs_.count; ++k) {
        const DirectorySpecs::Entry& e = directory_specs_.entries[k];
        if (e.matched) continue;
        console_.print("No file matched %s, a directory: to install into it, end it with '/' (%s/)\n", e.typed,
                       e.typed);
        ++extractor_.error_count;
    }
}

bool Installer::install_directory_dialogue() {
    if (*options_.target_directory) {
        console_.print("\nOK to install to directory %s ? ", options_.target_directory);
        bool yes = false;
        if (!fail(console_.ask_yes_no(yes))) return false;
        if (yes) return true;
    }
    console_.print("\nEnter the install directory (blank = current): ");
    char answer[kInstallAnswerLimit + 1];
    if (!fail(console_.read_line(answer, kInstallAnswerLimit))) return false;
    // A closed input gives no answer at all, not a blank one: it counts as Quit.
    if (console_.input_closed()) return end(1);
    trim_blanks(answer);
    if (*answer) {
        const size_t n = strlen(answer);
        if (answer[n - 1] != '\\') strcpy(answer + n, "\\");
        fs_.fold_case(answer);
    }
    memcpy(install_directory_, answer, sizeof install_directory_);
    options_.target_directory = install_directory_;
    return true;
}

bool Installer::check_envelope() {
    if (!archive_.info.envelope_present || options_.opt('S')) return true;
    if (verify_envelope(archive_.stream, archive_.info.envelope_pos) != 0) {
        if (!fail(console_.pause_seconds(kEnvelopePauseSeconds))) return false;
        return fatal("\n*** Damaged QOV-SECURED archive!");
    }
    // Nothing was verified, so the run is not counted as secured.
    return true;
}

void Installer::set_extract_rules() {
    ExtractRules& r = extractor_.rules;
    r.with_paths = state_.with_paths;
    r.freshen = options_.opt('F');
    r.update = options_.opt('U');
    r.only_new = options_.opt('N');
    r.skip_time_check = options_.opt('C');
    r.overwrite_without_asking = options_.opt('Y') || options_.opt('O');
    r.make_directories_without_asking = options_.opt('Y') || options_.opt('M');
    r.long_messages = options_.opt('K');
    r.unscramble = options_.opt('G');
    r.allow_win95_names = options_.opt('J');
    r.password = options_.password;
    r.target_directory = options_.target_directory;
    r.creation_mask = services_.files.creation_mask();
    // A display program would be shown a file's progress, and a verdict that a failed
    // write could not take back: files are written in turn.
    r.hold_small_files = !options_.opt('D');
}

bool Installer::read_member_header(bool& at_end) {
    if (!fail(archive_.read_header(false, at_end))) return false;
    if (!at_end) progress_.note_header(archive_.header.compressed_size);
    return true;
}

// Tests every member before anything is extracted; returns to the first file header.
bool Installer::test_first_pass() {
    const uint64_t first_member = archive_.stream.tell();
    for (bool at_end = false;;) {
        if (!read_member_header(at_end)) return false;
        if (at_end) break;
        bool tested;
        if (!fail(extractor_.test_member(tested))) return false;
    }
    if (!check_error_count()) return false;
    archive_.stream.seek(first_member);
    extractor_.restart_chains();
    return true;
}

bool Installer::walk_members() {
    for (bool at_end = false;;) {
        if (!read_member_header(at_end)) return false;
        if (at_end) return true;
        if (!fail(console_.poll_keyboard())) return false;
        const bool selected = selection_.select(archive_.header) != 0;
        if (selected) mark_directory_specs();
        bool done = false;
        Status s = Status::kOk;
        switch (state_.mode) {
            case kModeExtract:
                if (!selected)
                    extractor_.pass_over_member();
                else
                    s = extractor_.extract_member(done);
                break;
            case kModeTest:
                if (!selected)
                    extractor_.pass_over_member();
                else
                    s = extractor_.test_member(done);
                break;
            default:
                if (selected) {
                    list_member(console_, options_, state_, archive_.header);
                    done = true;
                }
                archive_.stream.skip(archive_.header.compressed_size);
        }
        if (!fail(s)) return false;
        if (done) ++state_.file_count;
    }
}

bool Installer::run_archive() {
    if (options_.opt('D') && !fail(progress_.start_call())) return false;
    if (!open_archive()) return false;
    LocateRules rules;
    rules.check_image = !options_.opt('S');
    rules.any_file = reader_;
    if (!fail(archive_.locate(rules))) return false;
    bool at_end = false;
    if (!fail(archive_.read_header(true, at_end))) return false;
    if (at_end) return fatal("Bad archive header");
    progress_.note_header(archive_.header.compressed_size);
    const char* comment = archive_.header.comment;
    // The reader runs nothing the archive asks for: the user's command line rules.
    if (!options_.had_arguments && !reader_) {
        ArgumentError error;
        comment = options_.apply_builtin_command_line(archive_.header.comment, error);
        if (!report_argument_error(error)) return false;
    }

    if (options_.opt('*') && !options_.opt('Y')) options_.set_opt('*', false);
    if (options_.opt('*')) services_.terminal.output_to_null();
    if (options_.opt('J')) fs_.long_names = archive_.long_names = false;

    console_.print_banner();
    console_.print("Processing archive: %s\n", state_.own_path);
    state_.banner_printed = true;
    char date[kTimestampTextSize];
    format_timestamp(date, archive_.header.timestamp);
    console_.print("Archive date      : %s\n", date);
    if (options_.opt('A'))
        console_.print("%s", comment);
    else
        console_.print_comment(comment);

    choose_run_mode();
    if (options_.opt('G') && !*options_.password) return fatal("Password missing");
    build_selection_list();

    if (state_.mode == kModeExtract && !options_.opt('Y') && !options_.opt('W')) {
        console_.print("\nContinue extraction? ");
        bool yes = false;
        if (!fail(console_.ask_yes_no(yes))) return false;
        if (!yes) return end(1);
    }
    if (options_.opt('B') && !install_directory_dialogue()) return false;
    if (!check_envelope()) return false;
    set_extract_rules();
    if (state_.mode == kModeExtract && options_.opt('T') && !test_first_pass()) return false;
    if (!walk_members() || !fail(extractor_.settle_writes())) return false;
    if (!fail(extractor_.finish_deferred())) return false;  // nothing is deferred but by extraction
    extractor_.close_directories();
    print_totals(console_, state_);
    report_directory_specs();
    archive_.stream.attach(nullptr);
    services_.files.close_source(source_);
    source_ = nullptr;
    if (options_.opt('D')) return fail(progress_.end_call());
    return true;
}

}  // namespace qov
