// The program's entry: start-up in its fixed order, help, the driver, the error
// verdict and the final command. Every end of the run passes cleanup_at_exit.
#include "run/entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/crc32.h"
#include "extract/fs/fs.h"
#include "platform/console_io.h"
#include "platform/own_path.h"
#include "platform/signals.h"
#include "run/console.h"
#include "run/driver.h"
#include "run/final_command.h"
#include "run/options.h"
#include "run/run_state.h"

namespace qov {

namespace {
char empty_text[1] = "";
}

void cleanup_at_exit() {
    if (run.output_file) {
        std::fclose(run.output_file);
        run.output_file = nullptr;
    }
    if (run.output_path[0]) {
        fs_delete(run.output_path);
        run.output_path[0] = 0;
    }
    if (opt('*')) restore_output_to_console();
}

void on_break(int) {
    platform_ignore_breaks();
    std::printf("\nBreak signaled!\n");
    end_run(1);
}

int qovsfx_main(int argc, char** argv) {
    console_open_missing_standard_streams();
    crc32_init_table();
    detect_long_names();
    run.output_path[0] = 0;
    options.target_directory = empty_text;
    options.password = empty_text;
    options.final_command = empty_text;
    find_own_path(run.own_path, sizeof run.own_path, argc > 0 ? argv[0] : nullptr);
    const char* last_separator = std::strrchr(run.own_path, kSystemSeparator);
    run.program_name = last_separator ? last_separator + 1 : run.own_path;
    std::atexit(cleanup_at_exit);
    platform_install_break_handlers();

    options.switch_char = 0;
    for (int i = 1; i < argc; ++i) classify_argument(argv[i]);
    if (argc > 1) options.had_arguments = true;
    if (opt('?')) {
        print_banner();
        print_usage();
        end_run(0);
    }
    run_archive();
    check_error_count();
    offer_final_command();
    end_run(0);
}

}  // namespace qov
