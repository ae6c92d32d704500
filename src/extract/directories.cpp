// The directory walk: each prefix of the target path that ends before a separator is a
// directory that has to exist (for a directory member the whole path is one too).
#include "extract/directories.h"

#include <cstdio>
#include <cstring>

#include "archive/header.h"
#include "extract/fs/fs.h"
#include "platform/files.h"
#include "run/console.h"
#include "run/options.h"
#include "run/run_state.h"

namespace qov {

namespace {
bool is_separator(char c) { return c == '\\' || c == '/'; }
}  // namespace

size_t skip_path_prefix(const char* path) {
    size_t p = 0;
    if (path[0] && path[1] == ':') p = 2;
    if (path[p] == '.') {
        if (path[p + 1] == '.' && is_separator(path[p + 2])) ++p;
        if (is_separator(path[p + 1])) ++p;
    }
    if (is_separator(path[p])) ++p;
    return p;
}

size_t next_separator(const char* path, size_t at, uint16_t file_type) {
    if (path[at] == 0) return kNoSeparator;
    for (size_t k = at; path[k]; ++k)
        if (is_separator(path[k])) return k;
    return file_type == kTypeDirectory ? std::strlen(path) : kNoSeparator;
}

int ensure_directories(const char* target_path, uint16_t file_type) {
    bool permitted = opt('Y') || opt('M');
    char prefix[kPathSize];
    for (size_t p = skip_path_prefix(target_path);;) {
        p = next_separator(target_path, p, file_type);
        if (p == kNoSeparator) return 0;
        std::memcpy(prefix, target_path, p);
        prefix[p] = 0;
        const int attributes = fs_attributes(prefix, 0, 0);
        if (attributes == -1) {
            if (!permitted) {
                std::printf("%s, Create this directory? ", target_path);
                permitted = ask_yes_no() != 0;
            }
            if (!permitted) return 1;
            if (fs_mkdir(prefix) != 0) {
                std::printf("Can't make directory %s\n", prefix);
                return 1;
            }
        } else if (!(attributes & kAttrDirectory)) {
            std::printf("Can't make directory %s\n", target_path);
            return 1;
        }
        if (target_path[p] == 0) return 0;
        ++p;
    }
}

}  // namespace qov
