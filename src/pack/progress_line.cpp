// The progress line: "qovpack:  42% app/bin/TOOL.DAT", at most every fifth of a
// second, after the first second of work, cut to the terminal's width.
#include "pack/progress_line.h"

#include "platform/pack_files.h"

namespace qov::pack {

namespace {

// Redraws one status line in place: update() drops calls that come too early or too soon, and
// shown_ tells clear() whether there is text to blank out.
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRefresh = std::chrono::milliseconds(200);
}  // namespace

ProgressLine::ProgressLine(std::FILE* stream, bool enabled)
    : stream_(stream), enabled_(enabled && terminal_columns(stream) > 0) {
    // One column stays free (80 give 79), since filling the last could wrap the cursor to the next
    // row, beyond the reach of "\r".
    if (enabled_) width_ = terminal_columns(stream) - 1;
}

void ProgressLine::update(uint64_t done, uint64_t total, const std::string& member) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (now - started_ < kQuietStart || now - last_shown_ < kRefresh) return;
    last_shown_ = now;
    // A zero total counts as 100 percent, which also avoids dividing by zero.
    const unsigned percent = total ? static_cast<unsigned>(done * 100 / total) : 100;
    char percent_text[8];
    std::snprintf(percent_text, sizeof percent_text, "%3u%%", percent);
    std::string line = std::string("qovpack: ") + percent_text + " " + member;
    if (line.size() > width_) line.resize(width_);
    // Pads with spaces so a short line covers what a longer one left.
    line.resize(width_, ' ');
    std::fprintf(stream_, "\r%s\r", line.c_str());
    std::fflush(stream_);
    shown_ = true;
}

void ProgressLine::clear() {
    if (!shown_) return;
    // width_ spaces suffice, as update() makes every line exactly that long.
    std::fprintf(stream_, "\r%s\r", std::string(width_, ' ').c_str());
    std::fflush(stream_);
    shown_ = false;
}

}  // namespace qov::pack
