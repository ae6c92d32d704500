// The directory walk: each prefix of the target path that ends before a separator is a
// directory that has to exist (for a directory member the whole path is one too).
#include <string.h>

#include "extract/extract.h"
#include "format/names.h"

namespace qov {

size_t skip_path_prefix(const char* path) {
    size_t p = 0;
    if (path[0] && path[1] == ':') p = 2;
    if (path[p] == '.') {
        if (path[p + 1] == '.' && is_path_separator(path[p + 2])) ++p;
        if (is_path_separator(path[p + 1])) ++p;
    }
    if (is_path_separator(path[p])) ++p;
    return p;
}

size_t next_separator(const char* path, size_t at, uint16_t file_type) {
    if (path[at] == 0) return kNoSeparator;
    for (size_t k = at; path[k]; ++k)
        if (is_path_separator(path[k])) return k;
    return file_type == kTypeDirectory ? strlen(path) : kNoSeparator;
}

Status Extractor::ensure_directories(const char* target_path, uint16_t file_type, bool& made) {
    bool permitted = rules.make_directories_without_asking;
    char prefix[kPathSize];
    made = false;
    for (size_t p = skip_path_prefix(target_path);;) {
        p = next_separator(target_path, p, file_type);
        if (p == kNoSeparator) break;
        memcpy(prefix, target_path, p);
        prefix[p] = 0;
        const int attributes = fs_.attributes(prefix);
        if (attributes == -1) {
            if (!permitted) {
                dialogue_.print("%s, Create this directory? ", target_path);
                const Status s = dialogue_.ask_yes_no(permitted);
                if (!ok(s)) return s;
            }
            if (!permitted) return Status::kOk;
            if (fs_.make_directory(prefix) != 0) {
                dialogue_.print("Can't make directory %s\n", prefix);
                return Status::kOk;
            }
        } else if (!(attributes & kFsDirectory)) {
            dialogue_.print("Can't make directory %s\n", target_path);
            return Status::kOk;
        }
        if (target_path[p] == 0) break;
        ++p;
    }
    made = true;
    return Status::kOk;
}

}  // namespace qov
