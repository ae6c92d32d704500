// The running executable's path, from the process's own link.
#include <unistd.h>

#include "platform/own_path.h"

namespace qov {

bool platform_own_executable_path(char* path, size_t size) {
    if (size == 0) return false;
    ssize_t n = readlink("/proc/self/exe", path, size - 1);
    if (n <= 0 || static_cast<size_t>(n) >= size - 1) return false;
    path[n] = 0;
    return true;
}

}  // namespace qov
