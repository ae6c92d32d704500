// Console services: raw-mode test, character input, key poll, pauses and the
// redirection of standard output for a quiet run.
#pragma once

namespace qov {

constexpr int kConsoleEnd = -1;
constexpr int kConsoleInterrupted = -2;

// Opens the null device on each of the three standard streams that is not open, so
// that no file the run opens later takes a standard stream's place.
void console_open_missing_standard_streams();
// True when standard input is a terminal that delivers characters unprocessed.
bool console_input_is_raw();
// The next character of standard input, kConsoleEnd at its end, or kConsoleInterrupted
// when a signal arrived while waiting.
int console_read_char();
// Remembers that standard input has reached its end; console_is_closed tells it.
void console_mark_closed();
bool console_is_closed();
// Asks whether a key is waiting, without consuming it.
void console_poll_key();
// Returns early when a request to stop arrives.
void platform_sleep_seconds(unsigned seconds);
// Standard output to the null device, and back to the terminal.
void redirect_output_to_null();
void restore_output_to_console();

}  // namespace qov
