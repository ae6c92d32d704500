// The local zone against the C library's (localtime_r after setting TZ and tzset, the
// tests being built with the system's library): every zone file of the system at each
// of its transitions and a second either side of it and at moments spread over
// 1900-2200; a table of TZ strings and of the ways a zone is named, at the same
// spread and around each change of offset the library makes in a set of years; and
// zone files cut short at every length or garbled, made from a real one. Offsets are
// compared, and local fields too but for the leap-second zones (whose fields the
// library moves by the leap seconds and ours does not).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/local_zone_posix.h"
#include "support/sfx_runner.h"

namespace qov {
namespace {

namespace fs = std::filesystem;

const char kZoneInfo[] = "/usr/share/zoneinfo";
constexpr int64_t kYear1900 = -2208988800;
constexpr int64_t kYear2200 = 7258118400;

// Sets TZ (unset where null) and TZDIR (likewise) for both. The library reads a zone
// again only when TZ changes, and keeps a figure from one zone under the default rules'
// file to the next (their daylight saving offset, 0 in a new process, where a run of
// ours, which chooses its zone once, matches it): TZ is first set to a zone under those
// rules whose daylight saving offset is 0.
void use_zone(const char* tz, const char* tzdir = nullptr) {
    unsetenv("TZDIR");
    setenv("TZ", "QOVA-1QOVB0", 1);
    tzset();
    if (tzdir)
        setenv("TZDIR", tzdir, 1);
    else
        unsetenv("TZDIR");
    if (tz)
        setenv("TZ", tz, 1);
    else
        unsetenv("TZ");
    tzset();
    choose_local_zone();
}

// Moments spread over 1900-2200 (the same each run).
std::vector<int64_t> spread(int n) {
    std::vector<int64_t> moments;
    uint64_t x = 88172645463325252u;
    for (int i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        moments.push_back(kYear1900 + static_cast<int64_t>(x % static_cast<uint64_t>(kYear2200 - kYear1900)));
    }
    return moments;
}

// How many of the moments the two disagree on; the first few are reported.
int disagreements(const std::vector<int64_t>& moments, const std::string& zone, bool fields) {
    int wrong = 0;
    for (int64_t m : moments) {
        const time_t t = m;
        struct tm theirs;
        if (!localtime_r(&t, &theirs)) {
            ADD_FAILURE() << zone << ": the C library cannot convert " << m;
            return 1;
        }
        const long offset = local_offset_at(m);
        const CivilTime ours = civil_from_seconds(m + offset);
        const bool same = offset == theirs.tm_gmtoff &&
                          (!fields || (ours.year == theirs.tm_year + 1900 && ours.month == theirs.tm_mon + 1 &&
                                       ours.day == theirs.tm_mday && ours.hour == theirs.tm_hour &&
                                       ours.minute == theirs.tm_min && ours.second == theirs.tm_sec));
        if (!same && ++wrong <= 3)
            ADD_FAILURE() << "TZ=" << zone << " at " << m << ": ours " << offset << " (" << ours.year << "-"
                          << ours.month << "-" << ours.day << " " << ours.hour << ":" << ours.minute << ":"
                          << ours.second << "), the C library's " << theirs.tm_gmtoff << " ("
                          << theirs.tm_year + 1900 << "-" << theirs.tm_mon + 1 << "-" << theirs.tm_mday << " "
                          << theirs.tm_hour << ":" << theirs.tm_min << ":" << theirs.tm_sec << ")";
    }
    return wrong;
}

std::vector<uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t be32_at(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// The transitions of a TZif file (of its 64-bit data where it has them), each with a
// second either side; none where the file is not one.
std::vector<int64_t> around_transitions(const std::vector<uint8_t>& b) {
    std::vector<int64_t> moments;
    if (b.size() < 44 || b[0] != 'T' || b[1] != 'Z' || b[2] != 'i' || b[3] != 'f') return moments;
    auto count = [&](size_t header, int k) { return static_cast<size_t>(be32_at(b, header + 20 + 4 * k)); };
    size_t header = 0;
    int width = 4;
    if (b[4] != 0) {
        header = 44 + count(0, 3) * 5 + count(0, 4) * 6 + count(0, 5) + count(0, 2) * 8 + count(0, 1) + count(0, 0);
        width = 8;
        if (header + 44 > b.size()) return moments;
    }
    const size_t n = count(header, 3);
    if (header + 44 + n * width > b.size()) return moments;
    for (size_t i = 0; i < n; ++i) {
        const size_t at = header + 44 + i * width;
        const int64_t t = width == 8 ? static_cast<int64_t>(static_cast<uint64_t>(be32_at(b, at)) << 32 |
                                                            be32_at(b, at + 4))
                                     : static_cast<int32_t>(be32_at(b, at));
        for (int64_t d : {-1, 0, 1}) moments.push_back(t + d);
    }
    return moments;
}

// The moments around each change of offset the library makes in a set of years: the
// years are stepped through by six hours, and each change is found to the second.
std::vector<int64_t> around_changes() {
    std::vector<int64_t> moments;
    constexpr int64_t kStep = 6 * 3600;
    auto offset = [](int64_t m) {
        const time_t t = m;
        struct tm tm;
        return localtime_r(&t, &tm) ? tm.tm_gmtoff : 0;
    };
    for (int year : {1900, 1969, 1970, 1971, 1980, 1999, 2000, 2024, 2025, 2038, 2100, 2199}) {
        const int64_t start = days_from_civil(year, 1, 1) * 86400 - 2 * kStep;
        const int64_t end = days_from_civil(year + 1, 1, 1) * 86400 + 2 * kStep;
        for (int64_t t = start; t < end; t += kStep) {
            if (offset(t) == offset(t + kStep)) continue;
            int64_t lo = t, hi = t + kStep;  // the offset at lo is the one before
            while (hi - lo > 1) {
                const int64_t mid = lo + (hi - lo) / 2;
                (offset(mid) == offset(lo) ? lo : hi) = mid;
            }
            for (int64_t d : {-1, 0, 1}) moments.push_back(hi + d);
        }
    }
    return moments;
}

std::vector<int64_t> joined(std::vector<int64_t> a, const std::vector<int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The calendar arithmetic against the C library's UTC conversion, and days_from_civil's
// counting on for fields out of range as timegm does.
TEST(LocalZone, CivilArithmeticMatchesTheCLibrary) {
    for (int64_t m : joined(spread(20000), {0, -1, 951782400, 951868800, -62135596800, 253402300799, -100000000000,
                                                 -62167219201, 100000000000})) {
        const time_t t = m;
        struct tm tm;
        ASSERT_TRUE(gmtime_r(&t, &tm));
        const CivilTime c = civil_from_seconds(m);
        ASSERT_EQ(c.year, tm.tm_year + 1900) << m;
        ASSERT_EQ(c.month, tm.tm_mon + 1) << m;
        ASSERT_EQ(c.day, tm.tm_mday) << m;
        ASSERT_EQ(c.hour * 3600 + c.minute * 60 + c.second, tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) << m;
        ASSERT_EQ(seconds_from_civil(c), m);
    }
    for (int month = -13; month <= 27; ++month)
        for (int day : {-40, 0, 1, 29, 31, 32, 70}) {
            struct tm tm = {};
            tm.tm_year = 2023 - 1900;
            tm.tm_mon = month - 1;
            tm.tm_mday = day;
            EXPECT_EQ(days_from_civil(2023, month, day) * 86400, timegm(&tm)) << month << " " << day;
        }
}

// Every zone file of the system, under its name below the zone directory (each file
// once, whichever of its names comes first).
TEST(LocalZone, EveryZoneFileMatchesTheCLibrary) {
    const std::vector<int64_t> moments = spread(300);
    std::set<fs::path> seen;
    int zones = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kZoneInfo)) {
        if (!entry.is_regular_file() || !seen.insert(fs::canonical(entry.path())).second) continue;
        const std::vector<uint8_t> bytes = file_bytes(entry.path());
        if (bytes.size() < 4 || std::string(bytes.begin(), bytes.begin() + 4) != "TZif") continue;
        const std::string name = entry.path().lexically_relative(kZoneInfo).string();
        use_zone(name.c_str());
        const bool leap_seconds = name.rfind("right/", 0) == 0;
        if (disagreements(joined(around_transitions(bytes), moments), name, !leap_seconds) > 0) return;
        ++zones;
    }
    EXPECT_GT(zones, 300);  // the system's tzdata is there (scripts/setup.sh installs it)
}

// TZ strings, well formed and not, and the ways a zone is named.
TEST(LocalZone, TzStringsAndNamesMatchTheCLibrary) {
    test::TempDir dir;
    const std::string other = dir.path().string() + "/zones";
    fs::create_directories(other + "/Test");
    fs::copy_file(std::string(kZoneInfo) + "/Asia/Kolkata", other + "/Test/Zone");
    // A default rules' file of one type: not one the library takes.
    fs::copy_file(std::string(kZoneInfo) + "/Asia/Tokyo", other + "/posixrules");
    const std::string empty = dir.path().string() + "/empty";
    fs::create_directories(empty);
    struct Case {
        std::string tz;
        const char* tzdir;
    };
    const std::vector<Case> cases = {
        // Names: of files, of none, of a directory, with a colon, out of the directory.
        {"", nullptr}, {":", nullptr}, {"Japan", nullptr}, {":Japan", nullptr}, {"posix/Asia/Tokyo", nullptr},
        {"EST5EDT", nullptr}, {":EST5EDT", nullptr}, {"../zoneinfo/Europe/Paris", nullptr},
        {"/usr/share/zoneinfo/America/Sao_Paulo", nullptr}, {":/usr/share/zoneinfo/Africa/Casablanca", nullptr},
        {"Europe", nullptr}, {"No/Such/Zone", nullptr}, {"/etc/localtime", nullptr}, {"Universal", nullptr},
        {std::string(5000, 'A') + "5", nullptr}, {"Test/Zone", other.c_str()}, {"Asia/Tokyo", empty.c_str()},
        // Plain, with names in <...>, offsets with minutes and seconds, held to 24:59:59.
        {"UTC0", nullptr}, {"QOV-3", nullptr}, {"<+0530>-5:30", nullptr}, {"XYZ+5:45:30", nullptr},
        {"<-03>3", nullptr}, {"XYZ-25", nullptr}, {"XYZ5:99:99", nullptr}, {"XYZ99999", nullptr},
        {"XYZ65536", nullptr}, {"XYZ5:30:45:12", nullptr},
        // Rules: M, M.5., both hemispheres, negative times and times past 24 hours.
        {"EST5EDT,M3.2.0,M11.1.0", nullptr}, {"CET-1CEST,M3.5.0,M10.5.0/3", nullptr},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", nullptr}, {"NZST-12NZDT,M9.5.0,M4.1.0/3", nullptr},
        {"<-04>4<-03>,M9.1.6/24,M4.1.6/24", nullptr}, {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", nullptr},
        {"IST-2IDT,M3.4.4/26,M10.5.0", nullptr}, {"ABC-3DEF-4,M3.5.0/167,M10.5.0/-167", nullptr},
        {"ABC3DEF2,M3.2.0/2:30:15,M11.1.0/1:59:59", nullptr}, {"<A1>3<B2>,M2.5.4/-23:59:59,M12.5.6/49", nullptr},
        {"ABC3DEF,M2.5.0,M12.5.0", nullptr},
        // J days and zero-based days around 29 February, and at the year's ends.
        {"ABC3DEF,J59/0,J60/0", nullptr}, {"ABC3DEF,J60,J300", nullptr}, {"ABC3DEF,59,60", nullptr},
        {"ABC3DEF,58/23,59/25", nullptr}, {"ABC3DEF,J365/25,J1", nullptr}, {"ABC3DEF,365/-1,0", nullptr},
        {"ABC-13DEF,J1/0,J365/24", nullptr},
        // Daylight saving time without rules: the default rules' file, or where it is
        // missing (or of one type) the library's own rules.
        {"ABC3DEF", nullptr}, {"ABC3DEF,", nullptr}, {"ABC-3DEF-5", nullptr}, {"UTC0junk", nullptr},
        {"ABC3DEF", empty.c_str()}, {"ABC3DEF,", other.c_str()}, {"ABC3DEF,M4.1.0", nullptr},
        // Malformed: names, offsets, rules, times.
        {"EST", nullptr}, {"ES5", nullptr}, {"<ES>5", nullptr}, {"<EST5", nullptr}, {"EST+", nullptr},
        {"EST-x", nullptr}, {"5EST", nullptr}, {"EST5,M3.2.0,M11.1.0", nullptr}, {"EST5EDT+,M3.2.0,M11.1.0", nullptr},
        {"EST5EDT,M3.6.0,M11.1.0", nullptr}, {"EST5EDT,M3.2.7,M11.1.0", nullptr}, {"EST5EDT,M3.2,M11.1.0", nullptr},
        {"EST5EDT,J0,J100", nullptr}, {"EST5EDT,366,J100", nullptr}, {"EST5EDT,J,J100", nullptr},
        {"EST5EDT,M3.2.0/,M11.1.0", nullptr}, {"EST5EDT,M3.2.0/x,M11.1.0", nullptr},
        {"EST5EDT,M3.2.0/-,M11.1.0", nullptr}, {"EST5EDT,M3.2.0/+3,M11.1.0/--1", nullptr},
        {"EST5EDT;M3.2.0,M11.1.0", nullptr}, {"EST5EDT,M3.2.0,M11.1.0,junk", nullptr},
        {"EST5EDT,M3.2.0", nullptr}, {"EST5EDT,M3.2.0/99999,M11.1.0", nullptr}, {"EST+ 5EDT, M 3. 2.0,M11.1.0", nullptr},
    };
    const std::vector<int64_t> moments = spread(400);
    for (const Case& c : cases) {
        use_zone(c.tz.c_str(), c.tzdir);
        disagreements(joined(around_changes(), moments), c.tz.substr(0, 60), true);
    }
    // TZ unset: the system's default zone file.
    use_zone(nullptr);
    disagreements(moments, "(unset)", true);
}

// Zone files cut at every length, and garbled in each of the ways the reading checks.
TEST(LocalZone, CutAndGarbledFilesMatchTheCLibrary) {
    const std::vector<uint8_t> real = file_bytes(std::string(kZoneInfo) + "/America/New_York");
    ASSERT_GT(real.size(), 1000u);
    const std::vector<int64_t> moments = joined(around_transitions(real), spread(30));
    std::vector<int64_t> few;  // every 10th of the moments, for the many cuts
    for (size_t i = 0; i < moments.size(); i += 10) few.push_back(moments[i]);
    test::TempDir dir;
    int n = 0;
    // Each file under a name of its own: the library reads a zone again only for a new TZ.
    auto check = [&](const std::vector<uint8_t>& bytes, const std::vector<int64_t>& at, const std::string& what) {
        const std::string path = dir.path().string() + "/zone" + std::to_string(n++);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        use_zone(path.c_str());
        return disagreements(at, what, true) == 0;
    };
    // (Not where the cut leaves a footer of "EST5EDT" or "EST5EDT,", daylight saving time
    // without rules, for which the library, in the middle of a conversion, takes the
    // default rules' file as the zone, so that its answers depend on the conversions
    // before (ours takes the rules M3.2.0 and M11.1.0); nor "EST5EDT,M", a month 0, for
    // which the library reads outside its table of months.)
    const size_t footer_rules = real.size() - std::string(",M3.2.0,M11.1.0\n").size();
    for (size_t length = 0; length <= real.size(); ++length) {
        if (length > footer_rules && length <= footer_rules + 3) continue;
        if (!check(std::vector<uint8_t>(real.begin(), real.begin() + length), few, "cut at " + std::to_string(length)))
            break;
    }
    // Where the parts lie, from the counts.
    auto count = [&](size_t header, int k) { return static_cast<size_t>(be32_at(real, header + 20 + 4 * k)); };
    const size_t v1_size = 44 + count(0, 3) * 5 + count(0, 4) * 6 + count(0, 5) + count(0, 2) * 8 + count(0, 1) +
                           count(0, 0);
    const size_t h2 = v1_size;
    const size_t kinds = h2 + 44 + count(h2, 3) * 8;
    const size_t types = kinds + count(h2, 3);
    const size_t footer = types + count(h2, 4) * 6 + count(h2, 5) + count(h2, 2) * 12 + count(h2, 1) + count(h2, 0);
    ASSERT_LT(footer, real.size());
    ASSERT_EQ(real[footer], '\n');
    struct Garbling {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;  // written over the file's at `at`
    };
    auto be = [](uint32_t v) {
        return std::vector<uint8_t>{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                    static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    };
    const std::vector<Garbling> garblings = {
        {"version 0: the 32-bit data alone", 4, {0}},
        {"version 4", 4, {'4'}},
        {"any other version", 4, {'x'}},
        {"the first magic", 0, {'T', 'Z', 'i', 'g'}},
        {"the second magic", h2, {'t'}},
        {"more standard flags than types", h2 + 24, be(static_cast<uint32_t>(count(h2, 4) + 1))},
        {"more UT flags than types", h2 + 20, be(static_cast<uint32_t>(count(h2, 4) + 1))},
        {"no flags", h2 + 20, be(0)},
        {"a transition's type out of range", kinds + 5, {static_cast<uint8_t>(count(h2, 4))}},
        {"a daylight saving flag of 2", types + 4, {2}},
        {"the first type daylight saving time", types + 4, {1}},
        {"a name at the end of the names", types + 5, {static_cast<uint8_t>(count(h2, 5))}},
        {"a name past the names", types + 5, {static_cast<uint8_t>(count(h2, 5) + 1)}},
        {"the footer without its newline", footer, {'X'}},
        {"a NUL in the footer", footer + 4, {0}},
        {"a garbled footer", footer + 1, {'E', '5', 'S', '5'}},
        {"the footer's last byte not a newline", real.size() - 1, {'X'}},
    };
    for (const Garbling& g : garblings) {
        std::vector<uint8_t> bytes = real;
        std::copy(g.bytes.begin(), g.bytes.end(), bytes.begin() + static_cast<ptrdiff_t>(g.at));
        check(bytes, moments, g.what);
    }
    // Footers: empty, a newline alone (too short), none at all, another zone's.
    for (const std::string& tail : {std::string("\n\n"), std::string("\n"), std::string(), std::string("\nAB"),
                                    std::string("\n<+03>-3\n"), std::string("\nAEST-10AEDT,M10.1.0,M4.1.0/3\n")}) {
        std::vector<uint8_t> bytes(real.begin(), real.begin() + static_cast<ptrdiff_t>(footer));
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        check(bytes, moments, "the footer \"" + tail + "\"");
    }
    // A version 1 file: the first data alone, under version 0.
    std::vector<uint8_t> v1(real.begin(), real.begin() + static_cast<ptrdiff_t>(v1_size));
    v1[4] = 0;
    check(v1, moments, "a version 1 file");
    // Files of no types, which the library may fault on (of version 1, after other
    // zones; of version 2, always): ours counts them as none, UTC here.
    auto ours_is_utc = [&](const std::vector<uint8_t>& bytes, const std::string& what) {
        const std::string path = dir.path().string() + "/zone" + std::to_string(n++);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        setenv("TZ", path.c_str(), 1);
        choose_local_zone();
        for (int64_t m : moments) ASSERT_EQ(local_offset_at(m), 0) << what << " at " << m;
    };
    std::vector<uint8_t> header(real.begin(), real.begin() + 44);
    std::fill(header.begin() + 4, header.end(), 0);
    ours_is_utc(header, "a version 1 header of no types");
    header[4] = '2';
    std::vector<uint8_t> v2 = header;
    v2.insert(v2.end(), header.begin(), header.end());
    v2.push_back('\n');
    v2.push_back('\n');
    ours_is_utc(v2, "a version 2 file of no types");
    // A file of the bound or larger counts as none (the C library reads it).
    std::vector<uint8_t> big = real;
    big.resize(kZoneFileBound, '\n');
    ours_is_utc(big, "a file of the bound");
    big.resize(kZoneFileBound - 1);
    check(big, moments, "a file one byte under the bound");
}

}  // namespace
}  // namespace qov
