// POSIX forms of the file calls.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>

#include "platform/files.h"

namespace qov {

bool platform_seek(std::FILE* file, uint64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

uint64_t platform_file_size(std::FILE* file) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace qov
