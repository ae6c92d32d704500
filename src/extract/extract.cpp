// Extraction to disk. A stored path never leads outside the install directory: a drive
// prefix and leading separators are dropped, and a path with a ".." component is not
// written at all.
#include "extract/extract.h"

#include <cstdio>
#include <cstring>

#include "archive/header.h"
#include "archive/names.h"
#include "extract/directories.h"
#include "extract/fs/fs.h"
#include "extract/member_data.h"
#include "platform/files.h"
#include "run/console.h"
#include "run/options.h"
#include "run/run_state.h"

namespace qov {

namespace {

constexpr uint16_t kAppliedAttributes = 0x27;  // read-only, hidden, system, archive

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The stored part of the target: the whole path with X, the file name alone with E.
// Drives and separators are dropped for as long as one of them leads, so that none
// is left at the front ("\C:\x" would otherwise name the root directory).
const char* stored_part() {
    const char* part = run.with_paths ? header.name : header.file_name;
    for (;;) {
        if (part[0] && part[1] == ':')
            part += 2;
        else if (is_separator(*part))
            ++part;
        else
            return part;
    }
}

const char* open_mode() { return (header.file_type & 1) ? "w" : "wb"; }

// The target could not be opened: reported, counted, and the data skipped.
int refuse_target(const char* target_path) {
    run.output_path[0] = 0;
    std::printf("Can't open %s\n", target_path);
    skip_member();
    count_error();
    return 0;
}

void print_extracting_line() {
    if (!equal_ignoring_case(header.name, run.output_path))
        std::printf("Extracting %-12s to %s, ", header.name, run.output_path);
    else
        std::printf("Extracting %s, ", header.name);
    if (opt('K')) {
        const bool foreign_binary = !is_dos_like_host(header.host_os) && header.file_type == kTypeBinary;
        std::printf(foreign_binary ? ", Binary file from another OS!\n" : "\n");
        std::printf(header.method == 0 ? "Unstoring     " : "Uncompressing ");
    }
}

// A close that fails loses what the stream still held: it is a failed write.
void close_target() {
    std::FILE* file = run.output_file;
    run.output_file = nullptr;
    if (std::fclose(file) != 0) report_fatal("Can't write file!  Disk full?");
}

}  // namespace

bool has_parent_component(const char* path) {
    for (const char* p = path; *p;) {
        const char* end = p;
        while (*end && !is_separator(*end)) ++end;
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
        p = *end ? end + 1 : end;
    }
    return false;
}

bool build_target_path(char* target, size_t size) {
    const int n = std::snprintf(target, size, "%s%s", options.target_directory, stored_part());
    return n >= 0 && static_cast<size_t>(n) < size;
}

uint32_t get_file_timestamp(const char* path) {
    std::FILE* file = fs_open(path, "rb");
    if (!file) return 0;
    const uint32_t stamp = platform_get_file_time(file);
    std::fclose(file);
    return stamp;
}

int set_file_timestamp(const char* path, uint32_t stamp) {
    std::FILE* file = fs_open(path, "r+b");
    if (!file) return -1;
    const int result = platform_set_file_time(file, stamp);
    std::fclose(file);
    return result;
}

int set_file_attributes(const char* path, uint16_t bits) {
    return fs_attributes(path, 1, bits & kAppliedAttributes) == -1 ? -1 : 0;
}

int decide_overwrite(const char* target_path) {
    if (!fs_exists(target_path)) {
        if (opt('F')) {
            std::printf("%-12s does not exist, ", target_path);
            return 1;
        }
        ensure_directories(target_path, header.file_type);
        return 0;
    }
    if (opt('N')) {
        std::printf("%-12s exists, ", target_path);
        return 1;
    }
    const bool same_or_newer = header.timestamp <= get_file_timestamp(target_path);
    if (!opt('C') && (opt('F') || opt('U')) && same_or_newer) {
        std::printf("%-12s is same or newer, ", target_path);
        return 1;
    }
    if (opt('Y') || opt('O')) return 0;
    std::printf(same_or_newer ? "%-12s is same or newer, " : "%-12s exists, ", target_path);
    std::printf("Overwrite? ");
    return ask_yes_no() ? 0 : -1;
}

int extract_member() {
    if (refuse_member()) return 0;
    if (has_parent_component(stored_part())) {
        std::printf("Path outside target directory, ");
        skip_member();
        count_error();
        return 0;
    }
    char target_path[kPathSize];
    if (!build_target_path(target_path, sizeof target_path)) {
        std::printf("Can't open %s%s\n", options.target_directory, stored_part());
        skip_member();
        count_error();
        return 0;
    }
    if (decide_overwrite(target_path) != 0) {
        skip_member();
        return 0;
    }
    std::strcpy(run.output_path, target_path);
    if (header.file_type != kTypeDirectory) {
        run.output_file = fs_open(target_path, open_mode());
        if (!run.output_file) return refuse_target(target_path);
    }
    print_extracting_line();
    process_member_data();
    if (run.output_file) close_target();
    set_file_timestamp(run.output_path, header.timestamp);
    if (is_dos_like_host(header.host_os)) set_file_attributes(run.output_path, header.file_mode);
    run.output_path[0] = 0;
    return 1;
}

}  // namespace qov
