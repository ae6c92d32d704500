/*
 * Builds the exact console text that tests expect, small archives with a fixed date, and readings
 * of file times and modes. The text helpers nest: heading() starts with opening(), which starts
 * with banner(), so a change of wording in one reaches the longer texts too. archive_of() has the
 * ArchiveBuilder take the main header first, then the members in their given order, then the end.
 * The time and mode readers share stat_of(), which throws, as set_times() does, so a file that
 * can't be read stops a test instead of yielding a meaningless value.
 */
#include "e2e/e2e_support.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <stdexcept>

namespace qov::e2e {

std::string banner(const std::string& program) {
    return "QOVSFX 2.71 - QOV Archive Self-Extractor. " + program + " -? for help.\n\n";
}

std::string opening(const test::SfxRunner& runner) {
    return banner(runner.exe().filename().string()) + "Processing archive: " + runner.exe().string() + "\n";
}

std::string heading(const test::SfxRunner& runner, const std::string& shown_comment, const std::string& date) {
    return opening(runner) + "Archive date      : " + date + "\n" + shown_comment;
}

std::string fatal(const std::string& message) { return "\n" + message + "\n"; }

pack::MainSpec main_header(const std::string& comment) {
    pack::MainSpec m;
    m.comment = comment;
    m.timestamp = kStamp1999;
    return m;
}

pack::MemberSpec stored(const std::string& name, const std::string& content) {
    pack::MemberSpec m = pack::file_member(name, content);
    m.timestamp = kStamp1999;
    m.file_mode = kAttrArchive;
    return m;
}

std::vector<uint8_t> archive_of(const std::vector<pack::MemberSpec>& members, const std::string& comment) {
    pack::ArchiveBuilder b;
    b.main(main_header(comment));
    for (const pack::MemberSpec& m : members) b.member(m);
    b.end();
    return b.bytes();
}

const std::vector<std::pair<std::string, std::string>>& utc_environment() {
    static const std::vector<std::pair<std::string, std::string>> env = {{"TZ", "UTC0"}};
    return env;
}

// Splits the stamp into year since 1980, month, day, hour, minute and two-second units. For
// kStamp1999, 0x279FBF7D, the fields are 19, 12, 31, 23, 59 and 29, hence 1999-12-31 23:59:58. Odd
// seconds can't be expressed.
std::time_t utc_seconds(uint32_t d) {
    std::tm t = {};
    t.tm_year = static_cast<int>((d >> 25) & 0x7F) + 80;
    t.tm_mon = static_cast<int>((d >> 21) & 0x0F) - 1;
    t.tm_mday = static_cast<int>((d >> 16) & 0x1F);
    t.tm_hour = static_cast<int>((d >> 11) & 0x1F);
    t.tm_min = static_cast<int>((d >> 5) & 0x3F);
    t.tm_sec = static_cast<int>((d & 0x1F) * 2);
    return timegm(&t);
}

namespace {
struct stat stat_of(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    return st;
}
}  // namespace

std::time_t mtime_of(const std::filesystem::path& path) { return stat_of(path).st_mtime; }
std::time_t atime_of(const std::filesystem::path& path) { return stat_of(path).st_atime; }

void set_times(const std::filesystem::path& path, std::time_t t) {
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("cannot stamp " + path.string());
}

unsigned permission_bits(const std::filesystem::path& path) { return stat_of(path).st_mode & 07777; }

}  // namespace qov::e2e
