// The local time zone, read once per run into fixed buffers, and the calendar
// arithmetic (see local_zone_posix.h for how the zone is chosen). The readings of a TZ
// string and of a zone file follow the system's C library step by step, where it takes
// malformed input too, so that the two agree on every value; the tests hold them
// against each other. Size first: this is all the stub has of time zones.
#include "platform/local_zone_posix.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qov {

namespace {

// The moments whose year fits in an int, as the C library converts them.
constexpr int64_t kLastMoment = 2147483647LL * 31622400;
constexpr size_t kHeaderSize = 44;
// Each transition takes at least 5 bytes of the file.
constexpr size_t kTransitionBound = kZoneFileBound / 5;
constexpr char kDefaultZoneFile[] = "/etc/localtime";
constexpr char kZoneDirectory[] = "/usr/share/zoneinfo";
constexpr char kDefaultRulesFile[] = "posixrules";

int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b < 0); }

uint32_t be32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
bool is_letter(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }

// A rule of a TZ string: the day and time daylight saving time starts (rule 0, the
// time in standard time) or ends (rule 1, in daylight saving time), and the offset of
// its zone. All zero, as a rule that does not parse is left, it is day 0 at 00:00.
struct Rule {
    uint16_t kind;    // 'J': Jn (1-365, 29 February not counted), 'M': Mm.w.d, 0: n (0-365)
    uint16_t mwd[3];  // the day: n, or Mm.w.d's month, week and weekday
    int32_t seconds;  // the time of day, which may be negative or past 24 hours
    int32_t offset;   // seconds east of UTC
};

// The zone: a zone file's transitions and types, and the rules of a TZ string (the
// zone's own, or the file's footer's for moments past its last transition).
struct Zone {
    int width;      // 0 where there is no file, else 4 or 8 (the width of its moments)
    bool footer;    // the rules hold the file's footer
    uint32_t count, first_type;
    const uint8_t* kinds;  // each transition's type
    const uint8_t* types;  // 6 bytes each: the offset, the daylight saving flag, a name
    Rule rules[2];
};

Zone zone;
bool chosen;
uint8_t file_data[kZoneFileBound];
int64_t transition_times[kTransitionBound];

bool is_dst(uint32_t type) { return zone.types[type * 6 + 4] != 0; }
long offset_of(uint32_t type) { return static_cast<int32_t>(be32(zone.types + type * 6)); }

// Reads the file `name` names (under `directory` unless absolute) whole into
// file_data: its length, or 0 where it cannot be read or is kZoneFileBound or more.
// (The library joins the two into one path, and so refuses a name that is within
// the system's path bound only without the directory; none such is a zone.)
size_t read_file(const char* directory, const char* name) {
    const int at = static_cast<int>(syscall(SYS_openat, AT_FDCWD, directory, O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int fd = static_cast<int>(syscall(SYS_openat, at, name, O_RDONLY | O_CLOEXEC));
    close(at);
    size_t size = 0;
    ssize_t got = -1;
    if (fd >= 0)
        while ((got = read(fd, file_data + size, kZoneFileBound - size)) > 0) size += static_cast<size_t>(got);
    close(fd);
    return got < 0 || size == kZoneFileBound ? 0 : size;
}

// A header's counts, in the file's order, and whether they are good: the flags fit
// the types.
enum { kUt, kStandard, kLeaps, kTimes, kTypes, kChars };
bool read_header(const uint8_t* p, size_t left, uint32_t* c) {
    if (left < kHeaderSize || memcmp(p, "TZif", 4) != 0) return false;
    for (int i = 0; i < 6; ++i) c[i] = be32(p + 20 + 4 * i);
    return c[kUt] <= c[kTypes] && c[kStandard] <= c[kTypes];
}

// Where the parts after a header at `at` lie, with moments `width` bytes wide: the
// moments, the transitions' types, the types, the standard and the UT flags, and the
// end (the footer's start).
enum { kMomentsAt, kKindsAt, kTypesAt, kStandardAt, kUtAt, kEndAt };
void lay_out(const uint32_t* c, int width, uint64_t at, uint64_t* parts) {
    const uint64_t sizes[] = {kHeaderSize, uint64_t{c[kTimes]} * width, c[kTimes],
                              uint64_t{c[kTypes]} * 6 + c[kChars] + uint64_t{c[kLeaps]} * (width + 4), c[kStandard],
                              c[kUt]};
    for (int i = 0; i < 6; ++i) parts[i] = at += sizes[i];
}

void read_tz_string(const char* p, bool may_use_default_rules);

// Makes the zone file `name` names the zone if it is good (see read_file). With
// `remap`, it is the default rules' file under the standard and daylight saving
// offsets the rules hold (a TZ string's): it needs two types, its types' offsets are
// replaced by the string's and its transitions moved as the library moves them. Version 2 and later files are read
// from their 64-bit data, which must be followed by a footer: a newline, a TZ string,
// and a last byte, whatever it is.
bool load_zone_file(const char* name, bool remap) {
    const char* dir = getenv("TZDIR");
    const size_t size = read_file(dir && *dir ? dir : kZoneDirectory, name);
    uint32_t c[6];
    uint64_t at[6];
    if (!read_header(file_data, size, c)) return false;
    int width = 4;
    lay_out(c, width, 0, at);
    if (file_data[4] != 0) {
        if (at[kEndAt] > size || !read_header(file_data + at[kEndAt], size - at[kEndAt], c)) return false;
        width = 8;
        lay_out(c, width, at[kEndAt], at);
    }
    if (at[kEndAt] + (width == 8 ? 2 : 0) > size) return false;
    const uint32_t count = c[kTimes], type_count = c[kTypes];
    const uint8_t* kinds = file_data + at[kKindsAt];
    uint8_t* types = file_data + at[kTypesAt];
    const uint8_t* standard_flags = file_data + at[kStandardAt];
    const uint8_t* ut_flags = file_data + at[kUtAt];
    if (type_count < 1u + remap) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (kinds[i] >= type_count) return false;
    for (uint32_t i = 0; i < type_count; ++i)
        if (types[i * 6 + 4] > 1 || types[i * 6 + 5] > c[kChars]) return false;
    zone.kinds = kinds;
    zone.types = types;
    zone.count = count;
    uint32_t first = 0;
    while (first < type_count && is_dst(first)) ++first;
    zone.first_type = first == type_count ? 0 : first;
    // The default rules' transitions in local time: after one to standard time moved
    // by the string's standard offset less the file's (that of its last transition to
    // standard time), after one to daylight saving time by the string's daylight
    // saving offset (the library's figure for the file's own being 0).
    int32_t shift[2] = {0, 0};
    if (remap) {
        long own = count ? 0 : offset_of(0);
        for (uint32_t i = count; i-- > 0;)
            if (!is_dst(kinds[i])) {
                own = offset_of(kinds[i]);
                break;
            }
        shift[0] = static_cast<int32_t>(zone.rules[0].offset - own);
        shift[1] = zone.rules[1].offset;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* q = file_data + at[kMomentsAt] + i * width;
        int64_t t = static_cast<int32_t>(be32(q + width - 4));
        if (width == 8) t = static_cast<int64_t>(static_cast<uint64_t>(be32(q)) << 32 | static_cast<uint32_t>(t));
        const uint32_t type = kinds[i];
        if (!(type < c[kUt] && ut_flags[type]))
            t += shift[i > 0 && is_dst(kinds[i - 1]) && !(type < c[kStandard] && standard_flags[type])];
        transition_times[i] = t;
    }
    if (remap)
        for (uint32_t i = 0; i < type_count; ++i) {
            const uint32_t v = __builtin_bswap32(static_cast<uint32_t>(zone.rules[is_dst(i)].offset));
            memcpy(types + i * 6, &v, 4);
        }
    zone.width = width;
    // The footer: what lies between its newline and the file's last byte.
    const uint8_t* footer = file_data + at[kEndAt];
    zone.footer = false;
    if (width == 8 && footer[0] == '\n') {
        file_data[size - 1] = 0;
        zone.footer = footer[1] != 0;
        read_tz_string(reinterpret_cast<const char*>(footer + 1), false);
    }
    return true;
}

// Up to three numbers separated by `separator`, as the library's "%hu%n:%hu%n:%hu%n"
// reads them (each after optional white space and sign, kept modulo 2^16): the count
// read into `out`, with `p` past the last.
int read_numbers(const char*& p, char separator, uint16_t* out) {
    int n = 0;
    for (const char* q = p; n < 3; ++q) {
        while (*q == ' ' || static_cast<unsigned char>(*q - '\t') < 5) ++q;
        const bool negative = *q == '-';
        q += negative || *q == '+';
        if (!is_digit(*q)) break;
        uint16_t v = 0;
        while (is_digit(*q)) v = static_cast<uint16_t>(v * 10 + (*q++ - '0'));
        out[n++] = static_cast<uint16_t>(negative ? -v : v);
        p = q;
        if (*q != separator) break;
    }
    return n;
}

// A zone's name: three or more letters, or three or more letters, digits, '+' and
// '-' between '<' and '>'. Past it, or null.
const char* read_name(const char* p) {
    const char* q = p;
    while (is_letter(*q)) ++q;
    if (q - p >= 3) return q;
    if (*p != '<') return nullptr;
    for (q = p + 1; is_letter(*q) || is_digit(*q) || *q == '+' || *q == '-';) ++q;
    return *q == '>' && q - p >= 4 ? q + 1 : nullptr;
}

// An offset, [+-]hh[:mm[:ss]] west of UTC with the fields held to 24, 59 and 59. The
// standard one is needed; daylight saving time's is one hour ahead where it is left out.
bool read_offset(const char*& p, Rule& r) {
    const bool standard = &r == zone.rules;
    const char first = *p;
    if (first == '+' || first == '-')
        ++p;
    else if (standard && !is_digit(first))
        return false;
    const int sign = first == '-' ? 1 : -1;
    uint16_t f[3] = {0, 0, 0};
    if (read_numbers(p, ':', f) > 0)
        r.offset = sign * ((f[0] < 24 ? f[0] : 24) * 3600 + (f[1] < 59 ? f[1] : 59) * 60 + (f[2] < 59 ? f[2] : 59));
    else if (standard)
        return false;
    else
        r.offset = zone.rules[0].offset + 3600;
    return true;
}

// A rule, after an optional ',': Jn, n or Mm.w.d, then /[-]hh[:mm[:ss]] (2:00 where
// left out). Nothing at all is the default rule, M3.2.0 to start and M11.1.0 to end.
bool read_rule(const char*& p, Rule& r) {
    const bool end = &r != zone.rules;
    p += *p == ',';
    if (*p == 'J' || is_digit(*p)) {
        r.kind = *p == 'J' ? 'J' : 0;
        if (r.kind && !is_digit(*++p)) return false;
        unsigned d = 0;
        for (; is_digit(*p); ++p)
            if (d <= 365) d = d * 10 + (*p - '0');
        if (d > 365 || (r.kind && d == 0)) return false;
        r.mwd[0] = static_cast<uint16_t>(d);
    } else if (*p == 'M') {
        r.kind = 'M';
        ++p;
        if (read_numbers(p, '.', r.mwd) != 3 || r.mwd[0] - 1u > 11 || r.mwd[1] - 1u > 4 || r.mwd[2] > 6) return false;
    } else if (*p == 0) {
        r.kind = 'M';
        r.mwd[0] = end ? 11 : 3;
        r.mwd[1] = end ? 1 : 2;
    } else {
        return false;
    }
    if (*p != 0 && *p != '/' && *p != ',') return false;
    r.seconds = 2 * 3600;
    if (*p == '/') {
        r.seconds = 0;
        if (*++p == 0) return false;
        const bool negative = *p == '-';
        p += negative;
        uint16_t f[3] = {2, 0, 0};
        read_numbers(p, ':', f);
        r.seconds = (negative ? -1 : 1) * (f[0] * 3600 + f[1] * 60 + f[2]);
    }
    return true;
}

// Reads a TZ string into the zone's rules; a dst without rules may take the default
// rules' file.
void read_tz_string(const char* p, bool may_use_default_rules) {
    Rule* r = zone.rules;
    r[0] = r[1] = Rule{};
    if (!(p = read_name(p)) || !read_offset(p, r[0])) return;
    if (*p == 0) {
        r[1].offset = r[0].offset;
        return;
    }
    if (const char* q = read_name(p)) {
        p = q;
        read_offset(p, r[1]);
        if (may_use_default_rules && (*p == 0 || (*p == ',' && p[1] == 0)) && load_zone_file(kDefaultRulesFile, true))
            return;
    }
    if (read_rule(p, r[0])) read_rule(p, r[1]);
}

// The moment a rule changes the time in a year, as the library reckons it: from
// 1970-01-01 for the years up to 1970.
int64_t change_of(const Rule& r, int64_t year) {
    const int64_t new_year = days_from_civil(year, 1, 1);
    int64_t day = r.mwd[0];
    if (r.kind == 'J') day += (day >= 60 && days_from_civil(year + 1, 1, 1) - new_year == 366) - 1;
    if (r.kind == 'M') {
        const int64_t first = days_from_civil(year, r.mwd[0], 1);
        const int64_t length = days_from_civil(year, r.mwd[0] + 1, 1) - first;
        int64_t d = r.mwd[2] - (first + 4 - floor_div(first + 4, 7) * 7);
        if (d < 0) d += 7;
        for (int week = 1; week < r.mwd[1] && d + 7 < length; ++week) d += 7;
        day = first - new_year + d;
    }
    return ((year > 1970 ? new_year : 0) + day) * kSecondsPerDay - r.offset + r.seconds;
}

long offset_by_rules(int64_t t) {
    const int64_t year = civil_from_seconds(t).year;
    const int64_t start = change_of(zone.rules[0], year), end = change_of(zone.rules[1], year);
    const bool dst = start > end ? t < end || t >= start : t >= start && t < end;
    return zone.rules[dst].offset;
}

}  // namespace

int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    // Years that start in March, so that the leap day is the last, counted from 0000-03-01.
    const int64_t months = year * 12 + month - 3;
    const int64_t y = floor_div(months, 12);
    return y * 365 + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400) + (153 * (months - y * 12) + 2) / 5 + day -
           719469;
}

CivilTime civil_from_seconds(int64_t seconds) {
    const int64_t days = floor_div(seconds, kSecondsPerDay);
    const int64_t second_of_day = seconds - days * kSecondsPerDay;
    // The year from the mean year's length, less one where that is one too many; the
    // month by counting.
    CivilTime c;
    c.year = 1971 + floor_div(days * 400, 146097);
    while (days_from_civil(c.year, 1, 1) > days) --c.year;
    c.month = 1;
    while (c.month < 12 && days_from_civil(c.year, c.month + 1, 1) <= days) ++c.month;
    c.day = static_cast<int>(days - days_from_civil(c.year, c.month, 1) + 1);
    const int minutes = static_cast<int>(second_of_day / 60);
    c.second = static_cast<int>(second_of_day % 60);
    c.minute = minutes % 60;
    c.hour = minutes / 60;
    return c;
}

void choose_local_zone() {
    chosen = true;
    zone.width = 0;
    const char* name = getenv("TZ");
    if (name && !*name) name = "Universal";
    if (!name) name = kDefaultZoneFile;
    name += *name == ':';
    if (!load_zone_file(name, false)) read_tz_string(name, true);
}

long local_offset_at(int64_t t) {
    if (!chosen) choose_local_zone();
    if (t < -kLastMoment || t > kLastMoment) return 0;
    if (!zone.width) return offset_by_rules(t);
    uint32_t i = zone.count;
    while (i > 0 && t < transition_times[i - 1]) --i;
    if (i == 0) return offset_of(zone.first_type);
    if (i == zone.count && zone.footer) return offset_by_rules(t);
    return offset_of(zone.kinds[i - 1]);
}

}  // namespace qov
