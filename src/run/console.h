// The console operations that every part of the extractor uses: the banner, the fatal
// report that ends the run, the Yes/No/Quit question, line input, filtered comments,
// and the small helpers around them.
#pragma once
#include <cstddef>

namespace qov {

void print_banner();
// Banner and "Processing archive" line when not yet printed, then an empty line, the
// message and a line feed; ends the run with exit code 1.
[[noreturn]] void report_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Ends the run with the exit code; the exit hook runs.
[[noreturn]] void end_run(int exit_code);
// 1 for Yes, 0 for No; Quit (and a closed input) end the run with exit code 1.
int ask_yes_no();
size_t read_console_line(char* buffer, size_t size);
void print_comment(const char* text);
void trim_blanks(char* text);
void upcase_text(char* text);
void poll_keyboard();
// Ends the run through the break handler when a request to stop is pending.
void poll_break();
void pause_seconds(unsigned seconds);

}  // namespace qov
