// Shared pieces of the end-to-end tests: the texts that open every run and small
// builders for typical archives.
#pragma once
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/sfx.h"
#include "support/sfx_runner.h"

namespace qov::e2e {

constexpr uint32_t kStamp1999 = 0x279FBF7D;  // 1999-12-31 23:59:58

// The banner with the program's name.
std::string banner(const std::string& program = "setup.run");
// Banner and "Processing archive" line for the self-extractor of `runner`.
std::string opening(const test::SfxRunner& runner);
// Opening, archive date (kStamp1999 unless given) and the comment as displayed.
std::string heading(const test::SfxRunner& runner, const std::string& shown_comment,
                    const std::string& date = "1999-12-31 23:59:58");
// What report_fatal adds behind whatever was printed before it.
std::string fatal(const std::string& message);

// A main header with the 1999 date and the given comment.
pack::MainSpec main_header(const std::string& comment = "");
// A stored binary member dated 1999 with the archive attribute.
pack::MemberSpec stored(const std::string& name, const std::string& content);

// An archive of the main header (with the comment) and the members, ended.
std::vector<uint8_t> archive_of(const std::vector<pack::MemberSpec>& members, const std::string& comment = "");

// Environment of a child that reads DOS dates as UTC.
const std::vector<std::pair<std::string, std::string>>& utc_environment();
// Seconds since the epoch of a DOS date and time read as UTC.
std::time_t utc_seconds(uint32_t dos_stamp);
// Modification and access time of a file (seconds), and setting both.
std::time_t mtime_of(const std::filesystem::path& path);
std::time_t atime_of(const std::filesystem::path& path);
void set_times(const std::filesystem::path& path, std::time_t t);
// Permission bits of a file (st_mode & 07777).
unsigned permission_bits(const std::filesystem::path& path);

}  // namespace qov::e2e
