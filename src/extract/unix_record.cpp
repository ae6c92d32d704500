// Applying the Unix record: permission bits and exact times of files, directories
// deferred to the end of the walk (deepest first, so that writing their contents
// does not undo their times and a mode that forbids writing comes last), and
// symbolic links made after every other member, only where they stay inside the
// install directory, never through a link and never over one without the overwrite
// rules. Assumes on entry that the header reader checked the record (CRC-32, ranges,
// type against the header).
#include "extract/unix_record.h"

#include <string.h>

#include "extract/extract.h"
#include "format/names.h"

namespace qov {

unsigned applied_mode(const UnixRecord& record, bool privileged, unsigned creation_mask) {
    unsigned mode = record.mode & kUnixAccessBits;
    if (!privileged) mode &= ~creation_mask;
    return mode;
}

namespace {

bool is_dot(const char* p, size_t n) { return n == 1 && p[0] == '.'; }
bool is_dot_dot(const char* p, size_t n) { return n == 2 && p[0] == '.' && p[1] == '.'; }

// Normal components of the path's directory part (all but the last component).
size_t directory_depth(const char* path) {
    size_t depth = 0;
    const char* p = path;
    for (;;) {
        const char* end = p;
        while (*end && !is_path_separator(*end)) ++end;
        if (!*end) return depth;  // the last component: the link itself
        const size_t n = static_cast<size_t>(end - p);
        if (n > 0 && !is_dot(p, n)) ++depth;
        p = end + 1;
    }
}

}  // namespace

bool link_stays_inside(const char* link_path, const char* target) {
    if (!*target || *target == '/') return false;
    size_t ups = 0;
    bool past_front = false;
    for (const char* p = target;;) {
        const char* end = strchr(p, '/');
        const size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
        if (is_dot_dot(p, n)) {
            if (past_front) return false;
            ++ups;
        } else if (n > 0 && !is_dot(p, n)) {
            past_front = true;
        }
        if (!end) break;
        p = end + 1;
    }
    return ups <= directory_depth(link_path);
}

bool has_normal_component(const char* path) {
    for (const char* p = path;;) {
        const char* end = p;
        while (*end && !is_path_separator(*end)) ++end;
        const size_t n = static_cast<size_t>(end - p);
        if (n > 0 && !is_dot(p, n)) return true;
        if (!*end) return false;
        p = end + 1;
    }
}

void LinkCapture::reset() {
    length = 0;
    overflow = has_zero = false;
    text[0] = 0;
    crc.reset();
}

void LinkCapture::take(const uint8_t* data, size_t n) {
    crc.update(data, n);
    if (memchr(data, 0, n)) has_zero = true;
    const size_t room = kMaxLinkTarget - length;
    if (n > room) overflow = true;
    const size_t kept = n < room ? n : room;
    memcpy(text + length, data, kept);
    length += kept;
    text[length] = 0;
}

// --- The Extractor's side -------------------------------------------------------

bool Extractor::record_applies() const { return archive_.header.has_unix_record(); }

bool Extractor::is_link_member() const {
    return record_applies() && archive_.header.unix_record.type == UnixType::kSymbolicLink;
}

unsigned Extractor::mode_for(const UnixRecord& record) {
    if (!unix_policy_.loaded) {
        unix_policy_.privileged = fs_.system().privileged();
        unix_policy_.mask = fs_.system().creation_mask();
        unix_policy_.loaded = true;
    }
    return applied_mode(record, unix_policy_.privileged, unix_policy_.mask);
}

void Extractor::note_damaged_record(const char* ending) {
    if (rules.long_messages && archive_.header.unix_state == ArchiveHeader::Record::kDamaged)
        dialogue_.print("Damaged Unix record ignored%s", ending);
}

void Extractor::apply_record_to_file(int handle) {
    const UnixRecord& r = archive_.header.unix_record;
    (void)fs_.system().set_mode(handle, mode_for(r));
    (void)fs_.system().set_exact_time(handle, r.seconds, r.nanoseconds);
}

void Extractor::defer_directory(const char* target_path) {
    const size_t base = strlen(rules.target_directory);
    // The install directory itself is the user's: no member changes its mode.
    if (strlen(target_path) < base || !has_normal_component(target_path + base)) return;
    const DeferredEntry e = {archive_.header.unix_record, static_cast<uint16_t>(base), false, 0, 0, 0};
    if (!directories_.add(e, target_path, archive_.header.name, "")) {
        dialogue_.print("Too many directories, mode and time not restored: %s\n", archive_.header.name);
        count_error();
    }
}

// A link member: its overwrite decision now, its target read and checked by its CRC-32,
// the link itself made by finish_deferred.
Status Extractor::extract_link(const char* target_path, bool& extracted) {
    const ArchiveHeader& h = archive_.header;
    if (!rules.with_paths) {
        dialogue_.print("Symbolic link needs command X, ");
        skip_member();
        return Status::kOk;
    }
    if (h.original_size > kMaxLinkTarget || (h.method == kMethodStored && h.compressed_size > kMaxLinkTarget)) {
        dialogue_.print("Link target too long, ");
        skip_member();
        count_error();
        return Status::kOk;
    }
    const bool existed = fs_.exists(target_path);
    int verdict;
    Status s = decide_overwrite(target_path, verdict);
    if (!ok(s)) return s;
    if (verdict != 0) {
        skip_member();
        return Status::kOk;
    }
    // The name is shown, never removed: nothing is written to it until the link is made.
    memcpy(output_path_, target_path, sizeof output_path_);
    print_extracting_line();
    output_path_[0] = 0;
    link_target_.reset();
    link_capture_ = &link_target_;
    s = process_member_data();
    link_capture_ = nullptr;
    if (!ok(s)) return s;
    if (link_target_.crc.result() != h.file_crc) return Status::kOk;  // "Data error!" was told and counted
    const DeferredEntry e = {h.unix_record, static_cast<uint16_t>(strlen(rules.target_directory)), existed, 0, 0, 0};
    if (link_target_.overflow || link_target_.has_zero) {
        dialogue_.print("Can't make link %s\n", target_path);
        count_error();
    } else if (!links_.add(e, target_path, h.name, link_target_.text)) {
        dialogue_.print("Too many symbolic links, ");
        dialogue_.print("Skipped %s\n", h.name);
        count_error();
    } else {
        extracted = true;
    }
    return Status::kOk;
}

void Extractor::refuse_deferred_link(const char* name) {
    dialogue_.print("Path outside target directory, ");
    dialogue_.print("Skipped %s\n", name);
    count_error();
}

void Extractor::make_deferred_link(const DeferredEntry& e) {
    const char* path = links_.path(e);
    const char* name = links_.name(e);
    const char* target = links_.text(e);
    if (!link_stays_inside(path + e.base_length, target)) return refuse_deferred_link(name);
    // The link's directory, opened without following a link below the install directory.
    size_t leaf = e.base_length;
    for (size_t k = e.base_length; path[k]; ++k)
        if (is_path_separator(path[k])) leaf = k + 1;
    const size_t directory_end = leaf > e.base_length ? leaf - 1 : leaf;
    bool through_link = false;
    const int directory = fs_.open_directory(path, e.base_length, directory_end, through_link);
    if (directory < 0) {
        if (through_link) return refuse_deferred_link(name);
        dialogue_.print("Can't make link %s\n", path);
        count_error();
        return;
    }
    FileSystem& system = fs_.system();
    const LinkResult made = e.replace ? system.replace_with_link_at(directory, path + leaf, target)
                                      : system.make_link_at(directory, path + leaf, target);
    if (made == LinkResult::kMade) {
        (void)system.set_link_time_at(directory, path + leaf, e.record.seconds, e.record.nanoseconds);
    } else if (made == LinkResult::kExists) {
        // Something took the name after the link's member: a later member, which stays.
        dialogue_.print("%-12s exists, ", path);
        dialogue_.print("Skipped %s\n", name);
    } else {
        dialogue_.print("Can't make link %s\n", path);
        count_error();
    }
    (void)system.close(directory);
}

void Extractor::apply_directory_record(const DeferredEntry& e) {
    const char* path = directories_.path(e);
    bool through_link = false;
    const int directory = fs_.open_directory(path, e.base_length, strlen(path), through_link);
    if (directory < 0) return;  // as for any time stamp that can't be set
    FileSystem& system = fs_.system();
    (void)system.set_exact_time(directory, e.record.seconds, e.record.nanoseconds);
    (void)system.set_mode(directory, mode_for(e.record));
    (void)system.close(directory);
}

Status Extractor::finish_deferred() {
    for (size_t k = 0; k < links_.count(); ++k) {
        const Status s = dialogue_.poll_break();
        if (!ok(s)) return s;
        make_deferred_link(links_.at(k));
    }
    links_.clear();
    directories_.sort_deepest_first();
    for (size_t k = 0; k < directories_.count(); ++k) {
        const Status s = dialogue_.poll_break();
        if (!ok(s)) return s;
        apply_directory_record(directories_.at(k));
    }
    directories_.clear();
    return Status::kOk;
}

}  // namespace qov
