// The local time zone of the POSIX programs and the calendar arithmetic between
// moments and dates, without the C library's time-zone code (some 4-5 KB of the small
// stub) and without the heap. The zone is chosen once per run, as the system's C
// library on Linux chooses it:
//   - TZ unset: the file /etc/localtime; TZ empty: the zone file "Universal"; a leading
//     ':' is dropped;
//   - a value that names a good zone file, absolute or under $TZDIR (by default
//     /usr/share/zoneinfo), is that file ("..", as there, is refused only to set-user-ID
//     programs, which these are not);
//   - any other value is read as a POSIX TZ string, std offset [dst [offset]
//     [,start[/time],end[/time]]], read as there even where it is malformed: what
//     parses is kept, a name or standard offset that does not is UTC, a rule that does
//     not is the start of the year; a dst without rules takes the rules of the zone
//     file "posixrules" with the string's offsets, or where there is none M3.2.0 and
//     M11.1.0;
//   - a file that cannot be read or is not a good TZif file (of any version, checked as
//     the library checks it before use), or of kZoneFileBound bytes or more, counts as
//     no file.
// In a zone file a moment before the first transition takes the first type that is not
// daylight saving time (the first type where all are), a moment past the last the
// file's footer TZ string where there is one, the last type where not. The leap
// seconds of the "right/" zones are not applied to the fields: the offset is the type's,
// as the library's tm_gmtoff is, and local fields are UTC's plus that offset, so that
// converting back with the same offset gives the moment again.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace qov {

// The largest zone file read, in bytes (the system's largest is under 4 KiB).
constexpr size_t kZoneFileBound = 16 * 1024;

constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

// A date and time of day in the proleptic Gregorian calendar.
struct CivilTime {
    int64_t year;
    int month, day, hour, minute, second;  // 1-12, 1-31, 0-23, 0-59, 0-59
};

// Days from 1970-01-01 to a date; the month and the day may lie outside their ranges
// and count on (month 0 is December of the year before, day 0 the last of the month
// before).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);

// The date and time `seconds` after 1970-01-01 00:00:00.
CivilTime civil_from_seconds(int64_t seconds);

// Seconds from 1970-01-01 00:00:00 to a date and time (the fields counting on as
// days_from_civil's do): civil_from_seconds the other way.
inline int64_t seconds_from_civil(const CivilTime& c) {
    return days_from_civil(c.year, c.month, c.day) * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second;
}

// The local time zone's offset from UTC at a moment, in seconds east; 0 for moments
// whose year would not fit in an int. The zone is chosen at the first call.
long local_offset_at(int64_t moment);

// Chooses the zone from the environment again (the tests change TZ). The zone is not
// for two threads to choose at once: the programs convert times on one thread.
void choose_local_zone();

}  // namespace qov
