// The progress line: on a terminal, long work shows one line on standard error,
// rewritten in place, with the percentage done and the member at work. Short runs
// show nothing; the line is wiped when the work ends.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qov::pack {

class ProgressLine {
public:
    // Shows nothing unless `enabled` and `stream` is a terminal.
    ProgressLine(std::FILE* stream, bool enabled);
    ~ProgressLine() { clear(); }

    void update(uint64_t done, uint64_t total, const std::string& member);
    // Wipes the line, before other messages and at the end.
    void clear();

private:
    using Clock = std::chrono::steady_clock;

    std::FILE* stream_;
    bool enabled_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point last_shown_{};
    bool shown_ = false;
    unsigned width_ = 0;  // characters the line may take
};

}  // namespace qov::pack
