// The file-system layer on a system whose file names are long and case-sensitive.
// Paths keep the extractor's own form inside (backslash separators, as the header
// reader makes them, perhaps a drive prefix); each call turns them into the system's
// form at the last moment. A path that does not fit is never cut: the call fails.
#include "extract/fs/fs.h"

#include <cstring>

#include "platform/files.h"
#include "platform/own_path.h"
#include "run/run_state.h"

namespace qov {

bool long_names = false;

namespace {

constexpr int kAccessWrite = 2;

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

// Names are kept long and as stored on this system; switch J can still clear the flag.
void detect_long_names() { long_names = true; }

bool fs_system_path(const char* path, char* out, size_t size) {
    if (has_drive_prefix(path)) path += 2;
    const size_t n = std::strlen(path);
    if (n + 1 > size) return false;
    for (size_t k = 0; k <= n; ++k) out[k] = path[k] == '\\' ? kSystemSeparator : path[k];
    return true;
}

std::FILE* fs_open(const char* path, const char* mode) {
    SystemPath p(path);
    return p.ok ? std::fopen(p.text, mode) : nullptr;
}

std::FILE* fs_open_system(const char* path, const char* mode) { return std::fopen(path, mode); }

int fs_attributes(const char* path, int action, unsigned bits) {
    SystemPath p(path);
    if (!p.ok) return -1;
    return action == 0 ? platform_get_attributes(p.text) : platform_set_attributes(p.text, bits);
}

int fs_access(const char* path, int mode) {
    SystemPath p(path);
    if (!p.ok || !platform_exists(p.text)) return -1;
    if ((mode & kAccessWrite) && !platform_writable(p.text)) return -1;
    return 0;
}

bool fs_exists(const char* path) { return fs_access(path, 0) == 0; }

int fs_mkdir(const char* path) {
    SystemPath p(path);
    return p.ok ? platform_mkdir(p.text) : -1;
}

int fs_delete(const char* path) {
    SystemPath p(path);
    return p.ok ? platform_delete(p.text) : -1;
}

void fs_fold_case(char* text) {
    if (long_names) return;
    for (; *text; ++text)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

}  // namespace qov
