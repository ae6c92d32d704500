// Extraction to disk. A stored path never leads outside the install directory: a drive
// prefix and leading separators are dropped, and a path with a ".." component is not
// written at all.
#include "extract/extract.h"

#include <stdio.h>
#include <string.h>

#include "format/names.h"

namespace qov {

namespace {
constexpr uint16_t kAppliedAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
}  // namespace

bool has_parent_component(const char* path) {
    for (const char* p = path; *p;) {
        const char* end = p;
        while (*end && !is_path_separator(*end)) ++end;
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
        p = *end ? end + 1 : end;
    }
    return false;
}

// The stored part of the target: the whole path with X, the file name alone with E.
// Drives and separators are dropped for as long as one of them leads, so that none
// is left at the front ("\C:\x" would otherwise name the root directory).
const char* Extractor::stored_part() const {
    const char* part = rules.with_paths ? archive_.header.name : archive_.header.file_name;
    for (;;) {
        if (part[0] && part[1] == ':')
            part += 2;
        else if (is_path_separator(*part))
            ++part;
        else
            return part;
    }
}

bool Extractor::build_target_path(char* target, size_t size) const {
    const int n = snprintf(target, size, "%s%s", rules.target_directory, stored_part());
    return n >= 0 && static_cast<size_t>(n) < size;
}

Status Extractor::decide_overwrite(const char* target_path, int& verdict) {
    const ArchiveHeader& h = archive_.header;
    verdict = 1;
    if (!fs_.exists(target_path)) {
        if (rules.freshen) {
            dialogue_.print("%-12s does not exist, ", target_path);
            return Status::kOk;
        }
        bool made;
        const Status s = ensure_directories(target_path, h.file_type, made);
        verdict = 0;
        return s;
    }
    if (rules.only_new) {
        dialogue_.print("%-12s exists, ", target_path);
        return Status::kOk;
    }
    const bool same_or_newer = h.timestamp <= fs_.file_time(target_path);
    if (!rules.skip_time_check && (rules.freshen || rules.update) && same_or_newer) {
        dialogue_.print("%-12s is same or newer, ", target_path);
        return Status::kOk;
    }
    verdict = 0;
    if (rules.overwrite_without_asking) return Status::kOk;
    dialogue_.print(same_or_newer ? "%-12s is same or newer, " : "%-12s exists, ", target_path);
    dialogue_.print("Overwrite? ");
    bool yes = false;
    const Status s = dialogue_.ask_yes_no(yes);
    verdict = yes ? 0 : -1;
    return s;
}

// The target could not be opened: reported, counted, and the data skipped.
bool Extractor::refuse_target(const char* target_path) {
    output_path_[0] = 0;
    dialogue_.print("Can't open %s\n", target_path);
    skip_member();
    count_error();
    return false;
}

void Extractor::print_extracting_line() {
    const ArchiveHeader& h = archive_.header;
    if (!equal_ignoring_case(h.name, output_path_))
        dialogue_.print("Extracting %-12s to %s, ", h.name, output_path_);
    else
        dialogue_.print("Extracting %s, ", h.name);
    if (rules.long_messages) {
        const bool foreign_binary = !is_dos_like_host(h.host_os) && h.file_type == kTypeBinary;
        dialogue_.print(foreign_binary ? ", Binary file from another OS!\n" : "\n");
        note_damaged_record("\n");
        dialogue_.print(h.method == kMethodStored ? "Unstoring     " : "Uncompressing ");
    }
}

// The time stamp goes on the open file; a close that fails loses what was written: it
// is a failed write. The attributes follow on the closed file. With the Unix record,
// mode and exact time go on the open file; a directory's wait for the end of the walk.
Status Extractor::finish_target() {
    const ArchiveHeader& h = archive_.header;
    if (output_handle_ >= 0) {
        const int handle = output_handle_;
        output_handle_ = -1;
        if (record_applies())
            apply_record_to_file(handle);
        else
            (void)fs_.system().set_time(handle, h.timestamp);
        if (!fs_.system().close(handle)) return Status::kWriteFailed;
    }
    if (record_applies()) {
        if (h.file_type == kTypeDirectory) defer_directory(output_path_);
    } else if (is_dos_like_host(h.host_os)) {
        (void)fs_.set_attributes(output_path_, h.file_mode & kAppliedAttributes);
    }
    output_path_[0] = 0;
    return Status::kOk;
}

Status Extractor::extract_member(bool& extracted) {
    const ArchiveHeader& h = archive_.header;
    extracted = false;
    if (refuse_member()) return Status::kOk;
    if (has_parent_component(stored_part())) {
        dialogue_.print("Path outside target directory, ");
        skip_member();
        count_error();
        return Status::kOk;
    }
    char target_path[kPathSize];
    if (!build_target_path(target_path, sizeof target_path)) {
        dialogue_.print("Can't open %s%s\n", rules.target_directory, stored_part());
        skip_member();
        count_error();
        return Status::kOk;
    }
    if (is_link_member()) return extract_link(target_path, extracted);
    int verdict;
    Status s = decide_overwrite(target_path, verdict);
    if (!ok(s)) return s;
    if (verdict != 0) {
        skip_member();
        return Status::kOk;
    }
    memcpy(output_path_, target_path, sizeof output_path_);
    if (h.file_type != kTypeDirectory) {
        output_handle_ = fs_.create(target_path);
        if (output_handle_ < 0) return refuse_target(target_path), Status::kOk;
    }
    print_extracting_line();
    s = process_member_data();
    if (!ok(s)) return s;
    s = finish_target();
    if (!ok(s)) return s;
    extracted = true;
    return Status::kOk;
}

void Extractor::abandon_output() {
    if (output_handle_ >= 0) {
        (void)fs_.system().close(output_handle_);
        output_handle_ = -1;
    }
    if (output_path_[0]) {
        (void)fs_.remove(output_path_);
        output_path_[0] = 0;
    }
}

}  // namespace qov
