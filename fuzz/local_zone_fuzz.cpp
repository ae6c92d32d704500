// The local zone on arbitrary bytes: an input whose first byte is odd is a zone file
// (the rest of the input, written to a scratch file that TZ names), one whose first
// byte is even a TZ value (the rest, up to a zero byte). The zone is chosen from it and
// asked for the offset at moments across the whole range, and every local date and
// time must convert back to the moment it came from.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/local_zone_posix.h"

namespace {

const std::string& scratch_zone_file() {
    static const std::string path = "/tmp/qov-fuzz-zone-" + std::to_string(getpid());
    return path;
}

bool write_scratch(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(scratch_zone_file().c_str(), "wb");
    if (!f) return false;
    const bool whole = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && whole;
}

// The date and time of a moment must count back to the same moment.
void check_round_trip(int64_t seconds) {
    const qov::CivilTime c = qov::civil_from_seconds(seconds);
    if (qov::seconds_from_civil(c) != seconds || c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour > 23 || c.minute > 59 ||
        c.second > 59)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1) {
        if (!write_scratch(data + 1, size - 1)) return 0;
        setenv("TZ", (":" + scratch_zone_file()).c_str(), 1);
    } else {
        setenv("TZ", std::string(reinterpret_cast<const char*>(data + 1), size - 1).c_str(), 1);
    }
    qov::choose_local_zone();
    static const int64_t kMoments[] = {INT64_MIN / 2, -(int64_t{1} << 40), -2208988800, -1, 0, 1, 946684800,
                                       2147483647, 4102444800, 7258118400, int64_t{1} << 40, INT64_MAX / 2};
    for (int64_t t : kMoments) {
        const long offset = qov::local_offset_at(t);
        if (t > -(int64_t{1} << 40) && t < (int64_t{1} << 40)) check_round_trip(t + offset);
    }
    return 0;
}
