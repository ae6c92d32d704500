// Console dialogue: banner, fatal report, Yes/No/Quit, line input and comment display.
#include "run/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console_io.h"
#include "platform/signals.h"
#include "run/entry.h"
#include "run/run_state.h"

namespace qov {

namespace {
constexpr size_t kAnswerSize = 40;
const char* const kAnswerWords[] = {"NO", "YES", "QUIT"};

bool passes_comment_filter(unsigned char c) { return c >= 0x20 || c == '\t' || c == '\n' || c == '\r'; }

// An answer matches a word when it is the word or a beginning of it.
bool answer_matches(const char* answer, const char* word) {
    size_t n = std::strlen(answer);
    return n <= std::strlen(word) && std::strncmp(answer, word, n) == 0;
}
}  // namespace

void print_banner() {
    std::printf("QOVSFX 2.71 - QOV Archive Self-Extractor. %s -? for help.\n\n", run.program_name);
}

void end_run(int exit_code) {
    std::fflush(stdout);
    std::exit(exit_code);
}

void report_fatal(const char* format, ...) {
    if (!run.banner_printed) {
        print_banner();
        std::printf("Processing archive: %s\n", run.own_path);
        run.banner_printed = true;
    }
    std::putchar('\n');
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    end_run(1);
}

size_t read_console_line(char* buffer, size_t size) {
    if (console_input_is_raw()) report_fatal("Can't accept input in RAW mode.  Try /y switch.");
    std::fflush(stdout);
    size_t stored = 0;
    int c;
    while ((c = console_read_char()) != kConsoleEnd && c != '\n') {
        if (c == kConsoleInterrupted) {
            poll_break();
            continue;
        }
        if (stored + 1 < size) buffer[stored++] = static_cast<char>(c);
    }
    // Text mode: the carriage return of a CR LF pair is not part of the line.
    if (c == '\n' && stored > 0 && buffer[stored - 1] == '\r') --stored;
    buffer[stored] = 0;
    if (c == kConsoleEnd && stored == 0) console_mark_closed();
    return stored;
}

int ask_yes_no() {
    char answer[kAnswerSize];
    for (;;) {
        read_console_line(answer, sizeof answer);
        // A closed input can never answer: it counts as Quit.
        if (console_is_closed()) end_run(1);
        char* text = answer;
        while (*text == ' ') ++text;
        if (*text) {
            upcase_text(text);
            if (answer_matches(text, kAnswerWords[0])) return 0;
            if (answer_matches(text, kAnswerWords[1])) return 1;
            if (answer_matches(text, kAnswerWords[2])) end_run(1);
        }
        std::printf("Yes, No, or Quit? ");
    }
}

void print_comment(const char* text) {
    for (; *text; ++text) {
        unsigned char c = static_cast<unsigned char>(*text);
        std::putchar(passes_comment_filter(c) ? c : '?');
    }
}

void trim_blanks(char* text) {
    size_t end = std::strlen(text);
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    size_t start = 0;
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    std::memmove(text, text + start, end - start);
    text[end - start] = 0;
}

void upcase_text(char* text) {
    for (; *text; ++text)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

void poll_keyboard() {
    console_poll_key();
    poll_break();
}

void poll_break() {
    if (int signal_number = platform_break_pending()) on_break(signal_number);
}

// A break cuts the pause short and is acted on at once.
void pause_seconds(unsigned seconds) {
    platform_sleep_seconds(seconds);
    poll_break();
}

}  // namespace qov
