/*
 * Puts the extractor's program-wide records back to a blank start for unit tests, and feeds its
 * archive stream from bytes through a temporary file. A test resets first and attaches afterwards,
 * because the reset closes a stream that is still open.
 */
#include "support/global_state.h"

#include <cstring>

#include "archive/archive_stream.h"
#include "archive/crc32.h"
#include "archive/header.h"
#include "extract/fs/fs.h"
#include "run/options.h"
#include "run/run_state.h"

namespace qov::testing {

namespace {
char empty_text[1] = "";
}

void reset_global_state() {
    crc32_init_table();
    std::memset(&options, 0, sizeof options);
    // The memset leaves null pointers, so each string option is pointed at an empty text.
    options.target_directory = empty_text;
    options.password = empty_text;
    options.final_command = empty_text;
    std::memset(&run, 0, sizeof run);
    run.program_name = run.own_path;
    std::memset(&header, 0, sizeof header);
    header.file_name = header.name;
    std::memset(&archive_info, 0, sizeof archive_info);
    long_names = true;
    if (stream_is_open()) stream_close();
}

std::FILE* attach_stream_bytes(const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::tmpfile();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
    std::rewind(file);
    stream_attach(file);
    return file;
}

}  // namespace qov::testing
