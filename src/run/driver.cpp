// The archive driver, in the order of a run: display program's start call, open and
// locate the archive, main header, built-in command line, quiet output, banner, date
// and comment, run mode, selection list, confirmation, install directory, envelope,
// test-first pass, member walk, totals, close, display program's end call.
#include "run/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive_stream.h"
#include "archive/header.h"
#include "archive/list_format.h"
#include "archive/listing.h"
#include "archive/locate.h"
#include "extract/extract.h"
#include "extract/fs/fs.h"
#include "extract/member_data.h"
#include "extract/select.h"
#include "platform/console_io.h"
#include "run/console.h"
#include "run/envelope.h"
#include "run/options.h"
#include "run/progress.h"
#include "run/run_state.h"

namespace qov {

namespace {

constexpr size_t kInstallAnswerLimit = 510;  // bytes read, at most 509 characters
constexpr unsigned kEnvelopePauseSeconds = 5;
char default_spec[] = "*.*";

void display_start_call() {
    run.mode = kModeDisplayStart;
    std::strcpy(header.name, "+");
    progress_total = 0;
    header.compressed_size = 0;
    show_progress(0);
}

void open_archive() {
    std::FILE* file = fs_open_system(run.own_path, "rb");
    if (!file) report_fatal("Can't open %s", run.own_path);
    stream_attach(file);
}

// The first command given decides: E, X, L, V, T, else extraction with paths.
void choose_run_mode() {
    run.mode = kModeExtract;
    run.with_paths = true;
    if (opt('E')) {
        run.with_paths = false;
    } else if (opt('X')) {
    } else if (opt('L')) {
        run.mode = kModeList;
    } else if (opt('V')) {
        run.mode = kModeList;
        run.verbose_listing = true;
    } else if (opt('T')) {
        run.mode = kModeTest;
    }
}

void build_selection_list() {
    if (options.spec_count == 0) options.raw_specs[options.spec_count++] = default_spec;
    fs_fold_case(options.target_directory);
    char copy[kPathSize];
    for (size_t i = 0; i < options.spec_count; ++i) {
        std::snprintf(copy, sizeof copy, "%s", options.raw_specs[i]);
        fs_fold_case(copy);
        add_spec(copy);
    }
}

void install_directory_dialogue() {
    if (*options.target_directory) {
        std::printf("\nOK to install to directory %s ? ", options.target_directory);
        if (ask_yes_no()) return;
    }
    std::printf("\nEnter the install directory (blank = current): ");
    // Room for the answer, a separator appended behind it and the terminator.
    char answer[kInstallAnswerLimit + 1];
    read_console_line(answer, kInstallAnswerLimit);
    // A closed input gives no answer at all, not a blank one: it counts as Quit.
    if (console_is_closed()) end_run(1);
    trim_blanks(answer);
    if (*answer) {
        size_t n = std::strlen(answer);
        if (answer[n - 1] != '\\') std::strcpy(answer + n, "\\");
        fs_fold_case(answer);
    }
    char* copy = static_cast<char*>(std::malloc(std::strlen(answer) + 1));
    if (!copy) report_fatal("Out of memory");
    std::strcpy(copy, answer);
    options.target_directory = copy;
}

void check_envelope() {
    if (!archive_info.envelope_present || opt('S')) return;
    if (verify_envelope(archive_info.envelope_pos) != 0) {
        pause_seconds(kEnvelopePauseSeconds);
        report_fatal("\n*** Damaged QOV-SECURED archive!");
    }
    // Nothing was verified, so the run is not counted as secured.
}

void report_errors_if_any() {
    if (run.error_count != 0) report_fatal("Found %5d error(s)!", run.error_count);
}

// Tests every member before anything is extracted; returns to the first file header.
void test_first_pass() {
    const uint64_t first_member = stream_tell();
    while (read_header(false)) test_member();
    report_errors_if_any();
    stream_seek(first_member);
}

void walk_members() {
    while (read_header(false)) {
        poll_keyboard();
        const bool selected = select_member() != 0;
        switch (run.mode) {
            case kModeExtract:
                if (!selected)
                    skip_member_data();
                else if (extract_member())
                    ++run.file_count;
                break;
            case kModeTest:
                if (!selected)
                    skip_member_data();
                else if (test_member())
                    ++run.file_count;
                break;
            default:
                if (selected) {
                    list_member();
                    ++run.file_count;
                }
                skip_member_data();
        }
    }
}

}  // namespace

void check_error_count() { report_errors_if_any(); }

void run_archive() {
    if (opt('D')) display_start_call();
    open_archive();
    locate_archive();
    if (!read_header(true)) report_fatal("Bad archive header");
    const char* comment = header.comment;
    if (!options.had_arguments) comment = apply_builtin_command_line(header.comment);

    if (opt('*') && !opt('Y')) set_opt('*', false);
    if (opt('*')) redirect_output_to_null();
    if (opt('J')) long_names = false;

    print_banner();
    std::printf("Processing archive: %s\n", run.own_path);
    run.banner_printed = true;
    char date[kTimestampTextSize];
    format_timestamp(date, header.timestamp);
    std::printf("Archive date      : %s\n", date);
    if (opt('A'))
        std::printf("%s", comment);
    else
        print_comment(comment);

    choose_run_mode();
    if (opt('G') && !*options.password) report_fatal("Password missing");
    build_selection_list();

    if (run.mode == kModeExtract && !opt('Y') && !opt('W')) {
        std::printf("\nContinue extraction? ");
        if (!ask_yes_no()) end_run(1);
    }
    if (opt('B')) install_directory_dialogue();
    check_envelope();
    if (run.mode == kModeExtract && opt('T')) test_first_pass();
    walk_members();
    print_totals();
    stream_close();
    if (opt('D')) {
        run.mode = kModeDisplayEnd;
        show_progress(0);
    }
}

}  // namespace qov
