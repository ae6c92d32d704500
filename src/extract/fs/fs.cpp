// The file-system layer: the system's form of a target and the walk down its
// directories on open handles. On POSIX a drive prefix names nothing and is dropped,
// and the root is "/"; on Windows a drive prefix (of the install directory: a member's
// own was dropped before) names its drive, and the root of a path is its drive's
// root, its drive's current directory ("C:") or its server's share.
#include "extract/fs/fs.h"

#include <string.h>

#include "format/names.h"

namespace qov {

namespace {

bool has_drive_prefix(const char* path) {
    const char c = path[0];
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

constexpr bool kDriveNamesDrive = kSystemSeparator == '\\';

// Characters of the drive prefix dropped from a path on its way to the system.
size_t dropped_prefix(const char* path) { return !kDriveNamesDrive && has_drive_prefix(path) ? 2 : 0; }

size_t root_length(const char* text) {
    if (kDriveNamesDrive) return windows_root_length(text);
    return text[0] == kSystemSeparator ? 1 : 0;
}

}  // namespace

size_t windows_root_length(const char* text) {
    if (has_drive_prefix(text)) return is_path_separator(text[2]) ? 3 : 2;
    if (!is_path_separator(text[0])) return 0;
    if (!is_path_separator(text[1])) return 1;
    // \\server\share\: the two components behind the double separator.
    size_t k = 2;
    for (int part = 0; part < 2; ++part) {
        while (text[k] && !is_path_separator(text[k])) ++k;
        if (text[k]) ++k;
    }
    return k;
}

bool fs_system_path(const char* path, char* out, size_t size) {
    path += dropped_prefix(path);
    const size_t n = strlen(path);
    if (n + 1 > size) return false;
    for (size_t k = 0; k <= n; ++k) out[k] = path[k] == kStoredSeparator ? kSystemSeparator : path[k];
    return true;
}

bool TargetPath::assign(const char* stored, size_t install_length, bool directory_member) {
    if (!fs_system_path(stored, text, sizeof text)) return false;
    dropped = dropped_prefix(stored);
    install_end = install_length > dropped ? install_length - dropped : 0;
    const size_t base = root_length(text);
    size_t n = strlen(text);
    if (directory_member) {
        while (n > base && text[n - 1] == kSystemSeparator) --n;
        text[n] = 0;
    }
    size_t last = n;
    while (last > base && text[last - 1] != kSystemSeparator) --last;
    leaf = last;
    directory_end = last > base ? last - 1 : base;
    return true;
}

void FsLayer::fold_case(char* text) const {
    if (!long_names) upcase_ascii(text);
}

bool FsLayer::is_directory(const char* path) {
    char system_path[kPathSize];
    if (!fs_system_path(path, system_path, sizeof system_path) || !*system_path) return false;
    FsOpenFailure why;
    const int directory = fs_.open_directory(kFsWorkingDirectory, system_path, true, why);
    if (directory < 0) return false;
    fs_.close_directory(directory);
    return true;
}

void FsLayer::close_directories() {
    while (depth_ > 0) fs_.close_directory(levels_[--depth_].handle);
}

// Keeps the levels of the chain that lie on the target's directory part, and closes
// the rest. A level is kept when its path is a beginning of the part that ends at a
// component boundary.
void FsLayer::keep_common_part(const TargetPath& target, size_t end) {
    if (target.install_end != held_install_end_) {
        close_directories();
        held_install_end_ = target.install_end;
    }
    size_t kept = 0;
    while (kept < depth_) {
        const size_t e = levels_[kept].end;
        const bool boundary = e == end || target.text[e] == kSystemSeparator || target.text[e - 1] == kSystemSeparator;
        if (e > end || !boundary || memcmp(held_, target.text, e) != 0) break;
        ++kept;
    }
    while (depth_ > kept) fs_.close_directory(levels_[--depth_].handle);
}

bool FsLayer::push(const TargetPath& target, size_t start, size_t end, bool make, WalkStop& stop) {
    if (depth_ == kMaxDepth) {
        stop = WalkStop::kFailed;
        return false;
    }
    char name[kPathSize];
    memcpy(name, target.text + start, end - start);
    name[end - start] = 0;
    const bool follow = end <= target.install_end;
    const int at = directory();
    FsOpenFailure why;
    int handle = fs_.open_directory(at, name, follow, why);
    if (handle < 0 && why == FsOpenFailure::kMissing && make) {
        if (fs_.make_directory(at, name) != 0) {
            stop = WalkStop::kFailed;
            return false;
        }
        handle = fs_.open_directory(at, name, follow, why);
    }
    if (handle < 0) {
        switch (why) {
            case FsOpenFailure::kMissing: stop = WalkStop::kMissing; break;
            case FsOpenFailure::kLink: stop = WalkStop::kLink; break;
            case FsOpenFailure::kNotDirectory: stop = WalkStop::kNotDirectory; break;
            default: stop = WalkStop::kFailed; break;
        }
        return false;
    }
    const size_t from = depth_ ? levels_[depth_ - 1].end : 0;
    memcpy(held_ + from, target.text + from, end - from);
    levels_[depth_++] = {end, handle, kFsNotSeen};
    return true;
}

WalkStop FsLayer::walk(const TargetPath& target, bool make, size_t& stopped_end) {
    const size_t end = target.directory_end;
    keep_common_part(target, end);
    size_t at = depth_ ? levels_[depth_ - 1].end : 0;
    WalkStop stop = WalkStop::kReached;
    stopped_end = 0;
    const size_t root = root_length(target.text);
    if (at == 0 && root > 0) {
        char root_text[kPathSize];
        memcpy(root_text, target.text, root);
        root_text[root] = 0;
        FsOpenFailure why;
        const int handle = fs_.open_directory(kFsWorkingDirectory, root_text, true, why);
        if (handle < 0) return WalkStop::kFailed;
        memcpy(held_, target.text, root);
        levels_[depth_++] = {root, handle, kFsNotSeen};
        at = root;
    }
    for (;;) {
        while (at < end && target.text[at] == kSystemSeparator) ++at;
        if (at >= end) return WalkStop::kReached;
        size_t component_end = at;
        while (component_end < end && target.text[component_end] != kSystemSeparator) ++component_end;
        if (!push(target, at, component_end, make, stop)) {
            stopped_end = component_end;
            return stop;
        }
        at = component_end;
    }
}

}  // namespace qov
