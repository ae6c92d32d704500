// The Windows console. Ctrl-C, Ctrl-Break and the closing of the console window (and
// the end of the session) ask the run to stop: the system calls the handler on a
// thread of its own, which records the request, sets an event and cancels a read of
// standard input that the main thread waits in; the pauses wait on the event, so a
// request ends them at once. On a close the handler then waits, so that the main
// thread removes the partial file before the process ends (the system ends it a few
// seconds later at the latest). Standard output is in text mode: every line feed
// goes out as CR LF.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "platform/windows_services.h"

namespace qov {

namespace {

// The value break_pending reports, as a POSIX system would number an interrupt.
constexpr int kBreakRequested = 2;
constexpr DWORD kMillisecondsPerSecond = 1000;
// How long a console read that came back empty waits for the handler's word.
constexpr DWORD kHandlerGrace = 200;
// The handler's attempts to cancel a read that is about to begin, and their spacing.
constexpr int kCancelAttempts = 50;
constexpr DWORD kCancelSpacing = 10;

volatile LONG pending_break = 0;
volatile LONG breaks_ignored = 0;
volatile LONG reading_input = 0;  // the main thread is in (or about to enter) a read of standard input
HANDLE break_event = nullptr;
HANDLE main_thread = nullptr;

// Only a read of standard input is cancelled, never a write of the file being
// extracted (which would then fail as a full disk would).
void cancel_input_read() {
    for (int attempt = 0; attempt < kCancelAttempts && reading_input; ++attempt) {
        if (main_thread && CancelSynchronousIo(main_thread)) return;
        Sleep(kCancelSpacing);
    }
}

BOOL WINAPI note_break(DWORD event) {
    if (breaks_ignored) return TRUE;
    InterlockedExchange(&pending_break, kBreakRequested);
    if (break_event) SetEvent(break_event);
    cancel_input_read();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
    return TRUE;
}

void redirect_output(const char* device) {
    fflush(stdout);
    const int fd = _open(device, _O_WRONLY);
    if (fd < 0) return;
    (void)_dup2(fd, _fileno(stdout));
    _close(fd);
}

}  // namespace

WindowsTerminal::WindowsTerminal() {
    break_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    (void)DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0, FALSE,
                          DUPLICATE_SAME_ACCESS);
    SetConsoleCtrlHandler(note_break, TRUE);
    DWORD mode;
    input_is_console_ = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

void WindowsTerminal::vprint(const char* format, va_list args) { vfprintf(stdout, format, args); }

void WindowsTerminal::write(const char* text, size_t length) { fwrite(text, 1, length, stdout); }

void WindowsTerminal::flush() { fflush(stdout); }

bool WindowsTerminal::input_is_raw() {
    DWORD mode;
    if (!input_is_console_ || !GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return false;
    return (mode & ENABLE_LINE_INPUT) == 0;
}

// Reads standard input through its handle, unconverted: the run drops the CR of a CR
// LF itself.
int WindowsTerminal::read_char() {
    if (pending_break) return kConsoleInterrupted;
    if (taken_ < buffered_) return buffer_[taken_++];
    DWORD got = 0;
    InterlockedExchange(&reading_input, 1);
    const BOOL read = !pending_break && ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer_, sizeof buffer_, &got, nullptr);
    InterlockedExchange(&reading_input, 0);
    if ((!read || got == 0) && input_is_console_) (void)WaitForSingleObject(break_event, kHandlerGrace);
    if (pending_break) return kConsoleInterrupted;
    if (!read || got == 0) return kConsoleEnd;
    buffered_ = got;
    taken_ = 1;
    return buffer_[0];
}

void WindowsTerminal::poll_key() {}

int WindowsTerminal::break_pending() { return static_cast<int>(pending_break); }

void WindowsTerminal::ignore_breaks() { InterlockedExchange(&breaks_ignored, 1); }

void WindowsTerminal::sleep_seconds(unsigned seconds) {
    if (pending_break) return;
    (void)WaitForSingleObject(break_event, seconds * kMillisecondsPerSecond);
}

void WindowsTerminal::output_to_null() { redirect_output("NUL"); }

void WindowsTerminal::output_to_console() { redirect_output("CONOUT$"); }

void WindowsTerminal::hold_own_window() {
    DWORD processes[2];
    if (!input_is_console_ || GetConsoleProcessList(processes, 2) != 1) return;
    fputs("\nPress a key to close this window.", stdout);
    fflush(stdout);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    (void)FlushConsoleInputBuffer(input);
    for (;;) {
        INPUT_RECORD record;
        DWORD got = 0;
        if (!ReadConsoleInputW(input, &record, 1, &got) || got == 0) return;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
    }
}

}  // namespace qov
