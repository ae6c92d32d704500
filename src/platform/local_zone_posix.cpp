// The local time zone, read once per run into a fixed buffer and used in place, and
// the calendar arithmetic (see local_zone_posix.h for how the zone is chosen). The
// readings of a TZ string and of a zone file follow the system's C library step by
// step, where it takes malformed input too, so that the two agree on every value;
// the tests hold them against each other.
#include "platform/local_zone_posix.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qov {

namespace {

constexpr int64_t kDay = 24 * 60 * 60;
constexpr long kHour = 60 * 60;
// The moments whose year fits in an int, as the C library converts them.
constexpr int64_t kLastMoment = 2147483647LL * 31622400;
constexpr size_t kPathBound = 4096;  // a longer name opens no file
constexpr size_t kHeaderSize = 44;
constexpr char kDefaultZoneFile[] = "/etc/localtime";
constexpr char kZoneDirectory[] = "/usr/share/zoneinfo";
constexpr char kDefaultRulesFile[] = "posixrules";

int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b < 0); }

uint32_t be32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }

// A rule of a TZ string: the day and time daylight saving time starts (rule 0, the
// time in standard time) or ends (rule 1, in daylight saving time), and the offset of
// its zone. All zero, as a rule that does not parse is left, it is day 0 at 00:00.
struct Rule {
    char kind;         // 'J': Jn (1-365, 29 February not counted), 'M': Mm.w.d, 0: n (0-365)
    uint16_t mwd[3];   // the day: n, or Mm.w.d's month, week and weekday
    long seconds;      // the time of day, which may be negative or past 24 hours
    long offset;       // seconds east of UTC
};

// The zone: a zone file in place, and the rules of a TZ string (the zone's own, or
// the footer's of the file for moments past its last transition).
struct Zone {
    const uint8_t* times;  // the transitions' moments, `width` bytes each, big-endian
    const uint8_t* kinds;  // each transition's type
    const uint8_t* types;  // 6 bytes each: the offset, the daylight saving flag, a name
    const uint8_t* standard_flags;
    const uint8_t* ut_flags;
    uint32_t count, type_count, standard_count, ut_count, first_type;
    int width;    // 0 where there is no file, else 4 or 8
    bool footer;  // the rules hold the file's footer
    // The file "posixrules" under a TZ string's offsets: each type's offset by its
    // daylight saving flag, and the transitions given in local time moved by the
    // difference to the file's own offsets (remap[] and shift[] by the flag).
    bool remapped;
    long remap[2], shift[2];
    Rule rules[2];

    bool is_dst(uint32_t type) const { return types[type * 6 + 4] != 0; }
    bool flag(const uint8_t* flags, uint32_t n, uint32_t type) const { return type < n && flags[type]; }

    long offset_of(uint32_t type) const {
        return remapped ? remap[is_dst(type)] : static_cast<int32_t>(be32(types + type * 6));
    }

    int64_t time(uint32_t i) const {
        const uint8_t* p = times + i * width;
        int64_t t = static_cast<int32_t>(be32(p + width - 4));
        if (width == 8) t = static_cast<int64_t>(static_cast<uint64_t>(be32(p)) << 32 | static_cast<uint32_t>(t));
        const uint32_t type = kinds[i];
        if (remapped && !flag(ut_flags, ut_count, type))
            t += shift[i > 0 && is_dst(kinds[i - 1]) && !flag(standard_flags, standard_count, type)];
        return t;
    }
};

Zone zone;
bool chosen;
uint8_t file_data[kZoneFileBound];

// Reads a file whole into file_data: its length, or 0 where it cannot be read or is
// kZoneFileBound or more.
size_t read_file(const char* path) {
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) return 0;
    size_t size = 0;
    ssize_t got;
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

// The bytes of the data after a header, with moments `width` bytes wide.
uint64_t data_size(const uint32_t* c, int width) {
    return uint64_t{c[kTimes]} * (width + 1) + uint64_t{c[kTypes]} * 6 + c[kChars] + uint64_t{c[kLeaps]} * (width + 4) +
           c[kStandard] + c[kUt];
}

void read_tz_string(const char* p, bool may_use_default_rules);

// Makes the zone file at `path` the zone if it is good; with `remap`, the TZ string's
// standard and daylight saving offsets, it is the default rules' file, which needs two
// types. Version 2 and later files are read from their 64-bit data, which must be
// followed by a footer: a newline, a TZ string, and a last byte, whatever it is.
bool load_zone_file(const char* path, const long* remap) {
    const size_t size = read_file(path);
    const uint8_t* p = file_data;
    uint32_t c[6];
    if (!read_header(p, size, c)) return false;
    int width = 4;
    if (p[4] != 0) {
        const uint64_t skip = kHeaderSize + data_size(c, 4);
        if (skip > size || !read_header(p + skip, size - skip, c)) return false;
        p += skip;
        width = 8;
    }
    p += kHeaderSize;
    const size_t left = size - static_cast<size_t>(p - file_data);
    if (data_size(c, width) + (width == 8 ? 2 : 0) > left) return false;
    Zone z{};
    z.times = p;
    z.kinds = p + c[kTimes] * width;
    z.types = z.kinds + c[kTimes];
    z.count = c[kTimes];
    z.type_count = c[kTypes];
    for (uint32_t i = 0; i < z.count; ++i)
        if (z.kinds[i] >= z.type_count) return false;
    for (uint32_t i = 0; i < z.type_count; ++i)
        if (z.types[i * 6 + 4] > 1 || z.types[i * 6 + 5] > c[kChars]) return false;
    if (z.type_count < 1u + (remap != nullptr)) return false;
    z.standard_flags = z.types + z.type_count * 6 + c[kChars] + c[kLeaps] * (width + 4);
    z.standard_count = c[kStandard];
    z.ut_flags = z.standard_flags + z.standard_count;
    z.ut_count = c[kUt];
    while (z.first_type < z.type_count && z.is_dst(z.first_type)) ++z.first_type;
    if (z.first_type == z.type_count) z.first_type = 0;
    z.width = width;
    if (remap) {
        // As the library moves them: a transition given in local time after one to
        // standard time by the string's standard offset less the file's (that of its last
        // transition to standard time), one after daylight saving time by the string's
        // daylight saving offset (the library's figure for the file's own being 0).
        long own = z.count ? 0 : z.offset_of(0);
        for (uint32_t i = z.count; i-- > 0;)
            if (!z.is_dst(z.kinds[i])) {
                own = z.offset_of(z.kinds[i]);
                break;
            }
        z.remap[0] = remap[0];
        z.remap[1] = z.shift[1] = remap[1];
        z.shift[0] = remap[0] - own;
        z.remapped = true;
    }
    // The footer: what lies between its newline and the file's last byte.
    const uint8_t* footer = z.ut_flags + z.ut_count;
    if (width == 8 && footer[0] == '\n') {
        file_data[size - 1] = 0;
        z.footer = footer[1] != 0;
    }
    zone = z;
    if (z.footer) read_tz_string(reinterpret_cast<const char*>(footer + 1), false);
    return true;
}

// Makes the named zone file the zone if it is good: the name as it is if absolute,
// else under $TZDIR or the system's directory.
bool load_named_zone_file(const char* name, const long* remap) {
    if (*name == '/') return load_zone_file(name, remap);
    const char* dir = getenv("TZDIR");
    if (!dir || !*dir) dir = kZoneDirectory;
    const size_t a = strlen(dir), b = strlen(name);
    static char path[kPathBound];
    if (a + b + 2 > kPathBound) return false;
    memcpy(path, dir, a);
    path[a] = '/';
    memcpy(path + a + 1, name, b + 1);
    return load_zone_file(path, remap);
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
// '-' between '<' and '>'.
bool read_name(const char*& p) {
    const char* q = p;
    while (is_letter(*q)) ++q;
    if (q - p >= 3) {
        p = q;
        return true;
    }
    if (*p != '<') return false;
    for (q = p + 1; is_letter(*q) || is_digit(*q) || *q == '+' || *q == '-';) ++q;
    if (*q != '>' || q - p < 4) return false;
    p = q + 1;
    return true;
}

// An offset, [+-]hh[:mm[:ss]] west of UTC with the fields held to 24, 59 and 59. The
// standard one is needed; daylight saving time's is one hour ahead where it is left out.
bool read_offset(const char*& p, int which) {
    if (which == 0 && *p != '+' && *p != '-' && !is_digit(*p)) return false;
    long sign = -1;
    if (*p == '+' || *p == '-') sign = *p++ == '-' ? 1 : -1;
    uint16_t f[3] = {0, 0, 0};
    long& offset = zone.rules[which].offset;
    if (read_numbers(p, ':', f) > 0)
        offset = sign * ((f[0] < 24 ? f[0] : 24) * kHour + (f[1] < 59 ? f[1] : 59) * 60 + (f[2] < 59 ? f[2] : 59));
    else if (which == 0)
        return false;
    else
        offset = zone.rules[0].offset + kHour;
    return true;
}

// A rule, after an optional ',': Jn, n or Mm.w.d, then /[-]hh[:mm[:ss]] (2:00 where
// left out). Nothing at all is the default rule, M3.2.0 to start and M11.1.0 to end.
bool read_rule(const char*& p, int which) {
    Rule& r = zone.rules[which];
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
        r.mwd[0] = which ? 11 : 3;
        r.mwd[1] = which ? 1 : 2;
    } else {
        return false;
    }
    if (*p != 0 && *p != '/' && *p != ',') return false;
    r.seconds = 2 * kHour;
    if (*p == '/') {
        r.seconds = 0;
        if (*++p == 0) return false;
        const bool negative = *p == '-';
        p += negative;
        uint16_t f[3] = {2, 0, 0};
        read_numbers(p, ':', f);
        r.seconds = (negative ? -1 : 1) * (f[0] * kHour + f[1] * 60 + f[2]);
    }
    return true;
}

bool load_default_rules() {
    const long offsets[2] = {zone.rules[0].offset, zone.rules[1].offset};
    return load_named_zone_file(kDefaultRulesFile, offsets);
}

// Reads a TZ string into the zone's rules; a dst without rules may take the default
// rules' file.
void read_tz_string(const char* p, bool may_use_default_rules) {
    zone.rules[0] = zone.rules[1] = Rule{};
    if (!read_name(p) || !read_offset(p, 0)) return;
    if (*p == 0) {
        zone.rules[1].offset = zone.rules[0].offset;
        return;
    }
    if (read_name(p)) {
        read_offset(p, 1);
        if (may_use_default_rules && (*p == 0 || (*p == ',' && p[1] == 0)) && load_default_rules()) return;
    }
    if (read_rule(p, 0)) read_rule(p, 1);
}

bool is_leap(int64_t year) { return days_from_civil(year, 3, 1) - days_from_civil(year, 2, 1) == 29; }

// The moment a rule changes the time in a year, as the library reckons it: from
// 1970-01-01 for the years up to 1970.
int64_t change_of(const Rule& r, int64_t year) {
    const int64_t new_year = days_from_civil(year, 1, 1);
    int64_t day = r.mwd[0];
    if (r.kind == 'J') day += (day >= 60 && is_leap(year)) - 1;
    if (r.kind == 'M') {
        const int64_t first = days_from_civil(year, r.mwd[0], 1);
        const int64_t length = days_from_civil(year, r.mwd[0] + 1, 1) - first;
        int64_t d = r.mwd[2] - (first + 4 - floor_div(first + 4, 7) * 7);
        if (d < 0) d += 7;
        for (int week = 1; week < r.mwd[1] && d + 7 < length; ++week) d += 7;
        day = first - new_year + d;
    }
    return ((year > 1970 ? new_year : 0) + day) * kDay - r.offset + r.seconds;
}

long offset_by_rules(int64_t t) {
    const int64_t year = civil_from_seconds(t).year;
    const int64_t start = change_of(zone.rules[0], year), end = change_of(zone.rules[1], year);
    const bool dst = start > end ? t < end || t >= start : t >= start && t < end;
    return zone.rules[dst].offset;
}

}  // namespace

int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    // Years that start in March, so that the leap day is the last.
    const int64_t months = year * 12 + month - 3;
    const int64_t y = floor_div(months, 12);
    const int64_t m = months - y * 12;
    const int64_t era = floor_div(y, 400);
    const int64_t year_of_era = y - era * 400;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + (153 * m + 2) / 5 + day - 1;
    return era * 146097 + day_of_era - 719468;
}

CivilTime civil_from_seconds(int64_t seconds) {
    const int64_t days = floor_div(seconds, kDay);
    const int64_t second_of_day = seconds - days * kDay;
    const int64_t z = days + 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t day_of_era = z - era * 146097;
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t m = (5 * day_of_year + 2) / 153;  // from March
    CivilTime c;
    c.day = static_cast<int>(day_of_year - (153 * m + 2) / 5 + 1);
    c.month = static_cast<int>(m < 10 ? m + 3 : m - 9);
    c.year = year_of_era + era * 400 + (c.month <= 2);
    c.hour = static_cast<int>(second_of_day / kHour);
    c.minute = static_cast<int>(second_of_day / 60 % 60);
    c.second = static_cast<int>(second_of_day % 60);
    return c;
}

void choose_local_zone() {
    chosen = true;
    zone = Zone{};
    const char* name = getenv("TZ");
    if (name && !*name) name = "Universal";
    if (!name) name = kDefaultZoneFile;
    name += *name == ':';
    if (!load_named_zone_file(name, nullptr)) read_tz_string(name, true);
}

long local_offset_at(int64_t t) {
    if (!chosen) choose_local_zone();
    if (t < -kLastMoment || t > kLastMoment) return 0;
    if (!zone.width) return offset_by_rules(t);
    uint32_t i = zone.count;
    while (i > 0 && t < zone.time(i - 1)) --i;
    if (i == 0) return zone.offset_of(zone.first_type);
    if (i == zone.count && zone.footer) return offset_by_rules(t);
    return zone.offset_of(zone.kinds[i - 1]);
}

}  // namespace qov
