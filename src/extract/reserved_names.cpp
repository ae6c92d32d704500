// The names that Windows does not take as plain file names. A device name is the part
// before the first dot, blanks behind it not counting; COM0 and LPT0 are no devices.
#include <string.h>

#include "extract/extract.h"
#include "format/names.h"

namespace qov {

namespace {

const char* const kDeviceNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
const char* const kNumberedDevices[] = {"COM", "LPT"};
constexpr size_t kNumberedStemLength = 3;

bool is_device_name(const char* name, size_t n) {
    size_t stem = 0;
    while (stem < n && name[stem] != '.') ++stem;
    while (stem > 0 && name[stem - 1] == ' ') --stem;
    for (const char* device : kDeviceNames)
        if (stem == strlen(device) && equal_ignoring_case(name, device, stem)) return true;
    if (stem != kNumberedStemLength + 1 || name[stem - 1] < '1' || name[stem - 1] > '9') return false;
    for (const char* device : kNumberedDevices)
        if (equal_ignoring_case(name, device, kNumberedStemLength)) return true;
    return false;
}

bool is_reserved(const char* name, size_t n) {
    if (memchr(name, ':', n)) return true;
    if (name[n - 1] == '.' || name[n - 1] == ' ') return true;
    return is_device_name(name, n);
}

}  // namespace

bool has_reserved_component(const char* path) {
    for (const char* p = path; *p;) {
        const char* end = p;
        while (*end && !is_path_separator(*end)) ++end;
        if (end > p && is_reserved(p, static_cast<size_t>(end - p))) return true;
        p = *end ? end + 1 : end;
    }
    return false;
}

}  // namespace qov
