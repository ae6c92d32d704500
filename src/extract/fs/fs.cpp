// The file-system layer on a system whose file names are long and case-sensitive.
#include "extract/fs/fs.h"

#include <string.h>

#include "format/names.h"

namespace qov {

namespace {

bool has_drive_prefix(const char* path) {
    const char c = path[0];
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

// The system's form of a path, made once per call.
struct SystemPath {
    explicit SystemPath(const char* path) : ok(fs_system_path(path, text, sizeof text)) {}
    char text[kPathSize];
    bool ok;
};

}  // namespace

bool fs_system_path(const char* path, char* out, size_t size) {
    if (has_drive_prefix(path)) path += 2;
    const size_t n = strlen(path);
    if (n + 1 > size) return false;
    for (size_t k = 0; k <= n; ++k) out[k] = path[k] == kStoredSeparator ? kSystemSeparator : path[k];
    return true;
}

void FsLayer::fold_case(char* text) const {
    if (!long_names) upcase_ascii(text);
}

int FsLayer::create(const char* path) {
    SystemPath p(path);
    return p.ok ? fs_.create(p.text) : -1;
}

uint32_t FsLayer::file_time(const char* path) {
    SystemPath p(path);
    return p.ok ? fs_.file_time(p.text) : 0;
}

int FsLayer::attributes(const char* path) {
    SystemPath p(path);
    return p.ok ? fs_.attributes(p.text) : -1;
}

int FsLayer::set_attributes(const char* path, unsigned bits) {
    SystemPath p(path);
    return p.ok ? fs_.set_attributes(p.text, bits) : -1;
}

bool FsLayer::exists(const char* path) {
    SystemPath p(path);
    return p.ok && fs_.exists(p.text);
}

int FsLayer::make_directory(const char* path) {
    SystemPath p(path);
    return p.ok ? fs_.make_directory(p.text) : -1;
}

int FsLayer::remove(const char* path) {
    SystemPath p(path);
    return p.ok ? fs_.remove(p.text) : -1;
}

int FsLayer::open_directory(const char* path, size_t base_length, size_t end, bool& through_link) {
    through_link = false;
    char base[kPathSize], below[kPathSize];
    if (end >= kPathSize || base_length > end) return -1;
    memcpy(base, path, base_length);
    base[base_length] = 0;
    memcpy(below, path + base_length, end - base_length);
    below[end - base_length] = 0;
    SystemPath b(base), w(below);
    return b.ok && w.ok ? fs_.open_directory(b.text, w.text, through_link) : -1;
}

}  // namespace qov
