// DOS date and time, as every header stores it: one 32-bit word of local time in
// two-second steps, year - 1980 in bits 31..25, month 24..21, day 20..16, hours 15..11,
// minutes 10..5 and seconds / 2 in bits 4..0.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace qov {

constexpr int kDosFirstYear = 1980;
constexpr int kDosLastYear = kDosFirstYear + 127;

struct DosTime {
    int year, month, day, hour, minute, second;
};

constexpr uint32_t pack_dos_time(const DosTime& t) {
    return (static_cast<uint32_t>(t.year - kDosFirstYear) << 25) | (static_cast<uint32_t>(t.month) << 21) |
           (static_cast<uint32_t>(t.day) << 16) | (static_cast<uint32_t>(t.hour) << 11) |
           (static_cast<uint32_t>(t.minute) << 5) | static_cast<uint32_t>(t.second / 2);
}

// The latest moment a DOS time holds: what a later time is kept as, so that it still
// compares as the newest.
constexpr uint32_t kDosLastMoment = pack_dos_time({kDosLastYear, 12, 31, 23, 59, 58});

// The fields as stored; none is range-checked.
constexpr DosTime unpack_dos_time(uint32_t d) {
    return {static_cast<int>((d >> 25) & 0x7F) + kDosFirstYear, static_cast<int>((d >> 21) & 0x0F),
            static_cast<int>((d >> 16) & 0x1F), static_cast<int>((d >> 11) & 0x1F),
            static_cast<int>((d >> 5) & 0x3F), static_cast<int>((d & 0x1F) * 2)};
}

constexpr size_t kTimestampTextSize = 20;  // 19 characters and a terminator

// "YYYY-MM-DD HH:MM:SS".
void format_timestamp(char* text, uint32_t dos_time);

}  // namespace qov
