// File-system layer on a system whose file names are long and case-sensitive: stored
// paths keep their backslash separators inside the extractor and are turned into the
// system's form here, at the last moment.
#include "extract/fs/fs.h"

#include <cstring>

#include "run/run_state.h"

namespace qov {

bool long_names = false;

void detect_long_names() { long_names = true; }

bool fs_system_path(const char* path, char* out, size_t size) {
    if (path[0] && path[1] == ':') path += 2;
    size_t n = std::strlen(path);
    if (n + 1 > size) return false;
    for (size_t k = 0; k <= n; ++k) out[k] = path[k] == '\\' ? '/' : path[k];
    return true;
}

std::FILE* fs_open(const char* path, const char* mode) {
    char system_path[kPathSize];
    if (!fs_system_path(path, system_path, sizeof system_path)) return nullptr;
    return std::fopen(system_path, mode);
}

std::FILE* fs_open_system(const char* path, const char* mode) { return std::fopen(path, mode); }

int fs_attributes(const char*, int, unsigned) { return -1; }
int fs_access(const char*, int) { return -1; }
bool fs_exists(const char* path) { return fs_access(path, 0) == 0; }
int fs_mkdir(const char*) { return -1; }
int fs_delete(const char*) { return -1; }

void fs_fold_case(char* text) {
    if (long_names) return;
    for (; *text; ++text)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

}  // namespace qov
