// Progress display: the percent indicator, or calls of the external display program.
#pragma once
#include <stdint.h>

#include "archive/header.h"
#include "format/status.h"
#include "platform/programs.h"
#include "run/options.h"
#include "run/run_state.h"

namespace qov {

class Console;

// The percent indicator's value for `done` bytes of `total`: 0 to 100.
unsigned percent_done(uint32_t done, uint32_t total);

class ProgressDisplay {
public:
    ProgressDisplay(Console& console, Programs& programs, const Options& options, const RunState& run,
                    const ArchiveHeader& header)
        : console_(console), programs_(programs), options_(options), run_(run), header_(header) {}

    // The member's progress: bytes done of `total`, data bytes not yet taken.
    Status show(uint32_t done, uint32_t total, uint32_t data_remaining);
    // A header has been read: its data bytes are the ones not yet taken.
    void note_header(uint32_t compressed_size) { remaining_ = compressed_size; }
    // The display program's calls at the start (before the archive is read) and at
    // the end of the run.
    Status start_call();
    Status end_call();

private:
    Status call_display_program(uint32_t done);

    Console& console_;
    Programs& programs_;
    const Options& options_;
    const RunState& run_;
    const ArchiveHeader& header_;
    // The values shown, as the last member left them.
    int32_t total_ = 0;
    uint32_t remaining_ = 0;
    char mode_ = 0;  // the run's mode, or the start and end call's own
};

}  // namespace qov
