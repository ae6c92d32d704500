// Console dialogue: banner, fatal report, Yes/No/Quit, line input and comment display.
#include "run/console.h"

#include <string.h>

#include "format/names.h"
#include "format/text_format.h"
#include "run/progress.h"

namespace qov {

namespace {
constexpr size_t kAnswerSize = 40;
constexpr char kVersion[] = "2.71";
const char* const kAnswerWords[] = {"NO", "YES", "QUIT"};

// Bytes from 0x80 up pass unchanged.
bool passes_comment_filter(unsigned char c) { return c >= 0x20 || c == '\t' || c == '\n' || c == '\r'; }

// An answer matches a word when it is the word or a beginning of it.
bool answer_matches(const char* answer, const char* word) {
    // "Y" and "YE" match YES, "YESS" does not. An empty answer would match every word, so
    // ask_yes_no leaves it out beforehand.
    const size_t n = strlen(answer);
    return n <= strlen(word) && strncmp(answer, word, n) == 0;
}
}  // namespace

// Held text is one file's verdict and the next member's lines up to that member's
// first write, which the buffer takes whole.
void Console::vprint(const char* format, va_list args) {
    if (!holding_) return terminal_.vprint(format, args);
    const size_t room = sizeof held_ - held_length_;
    const int n = format_to_buffer(held_ + held_length_, room, format, args);
    // The count is capped at room - 1 when the text was longer than the room, so held_length_
    // stays below the buffer's size and the next call has at least one byte of room.
    if (n > 0) held_length_ += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
}

// Text still held from an earlier hold is dropped, not shown.
void Console::hold() {
    holding_ = true;
    held_length_ = 0;
}

// Writes the first `shown` bytes and drops the rest; a value above the held length shows
// everything. Without a hold in force it does nothing.
void Console::end_hold(size_t shown) {
    if (!holding_) return;
    holding_ = false;
    terminal_.write(held_, shown < held_length_ ? shown : held_length_);
}

void Console::print_banner() {
    print("QOVSFX %s - QOV Archive Self-Extractor. %s -? for help.\n\n", kVersion, run_.program_name);
}

void Console::print_version() { print("%s (QOVSFX) %s\n", run_.program_name, kVersion); }

void Console::print_fatal(const char* format, va_list args) {
    // The flag is shared with the rest of the run, so the heading isn't printed a second time.
    if (!run_.banner_printed) {
        print_banner();
        print("Processing archive: %s\n", run_.own_path);
        run_.banner_printed = true;
    }
    print("\n");
    vprint(format, args);
    print("\n");
}

// `size` must be at least 1, as the terminator is written in any case.
Status Console::read_line(char* buffer, size_t size) {
    if (terminal_.input_is_raw()) return Status::kRawInput;
    // A question has no line feed at its end, so it might still sit in the output buffer while the
    // user is awaited.
    terminal_.flush();
    size_t stored = 0;
    int c;
    while ((c = terminal_.read_char()) != kConsoleEnd && c != '\n') {
        if (c == kConsoleInterrupted) {
            // An interrupted read ends the line only if a request to stop is really pending;
            // otherwise reading goes on with what is stored so far.
            const Status s = poll_break();
            if (!ok(s)) return s;
            continue;
        }
        // Characters beyond the room are read and dropped up to the line end, so they don't turn
        // up as the answer to the next question. A buffer of 40 keeps 39.
        if (stored + 1 < size) buffer[stored++] = static_cast<char>(c);
    }
    // Text mode: the carriage return of a CR LF pair is not part of the line.
    if (c == '\n' && stored > 0 && buffer[stored - 1] == '\r') --stored;
    buffer[stored] = 0;
    // A last line without a line feed still counts as a line; the flag is set only by an end with
    // nothing stored, and is not cleared again here.
    if (c == kConsoleEnd && stored == 0) input_closed_ = true;
    return Status::kOk;
}

// `yes` is set only when the result is kOk; Quit and a request to stop come back as the status.
Status Console::ask_yes_no(bool& yes) {
    char answer[kAnswerSize];
    for (;;) {
        const Status s = read_line(answer, sizeof answer);
        if (!ok(s)) return s;
        // A closed input can never answer: it counts as Quit.
        if (input_closed_) return Status::kQuit;
        char* text = answer;
        while (*text == ' ') ++text;
        if (*text) {
            upcase_ascii(text);
            if (answer_matches(text, kAnswerWords[0])) {
                yes = false;
                return Status::kOk;
            }
            if (answer_matches(text, kAnswerWords[1])) {
                yes = true;
                return Status::kOk;
            }
            // An empty or unknown answer falls through to the question below and is read anew.
            if (answer_matches(text, kAnswerWords[2])) return Status::kQuit;
        }
        print("Yes, No, or Quit? ");
    }
}

Status Console::progress(uint32_t done, uint32_t total, uint32_t data_remaining) {
    // Without a display set, progress is simply accepted.
    return progress_ ? progress_->show(done, total, data_remaining) : Status::kOk;
}

Status Console::poll_break() { return terminal_.break_pending() ? Status::kInterrupted : Status::kOk; }

void Console::print_comment(const char* text) {
    char filtered[256];
    size_t n = 0;
    for (; *text; ++text) {
        const unsigned char c = static_cast<unsigned char>(*text);
        filtered[n++] = passes_comment_filter(c) ? static_cast<char>(c) : '?';
        // Emptying the buffer as soon as it is full leaves room for the next character; the write
        // after the loop sends the rest.
        if (n == sizeof filtered) {
            terminal_.write(filtered, n);
            n = 0;
        }
    }
    terminal_.write(filtered, n);
}

Status Console::pause_seconds(unsigned seconds) {
    terminal_.sleep_seconds(seconds);
    // The pause itself doesn't tell why it ended, so the request is polled afterwards.
    return poll_break();
}

Status Console::poll_keyboard() {
    terminal_.poll_key();
    return poll_break();
}

void trim_blanks(char* text) {
    // The end is trimmed first, so text of blanks alone gives end 0 and the second loop stops at
    // once. The move must allow for overlap, as source and target are the same buffer.
    size_t end = strlen(text);
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    size_t start = 0;
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    memmove(text, text + start, end - start);
    text[end - start] = 0;
}

}  // namespace qov
