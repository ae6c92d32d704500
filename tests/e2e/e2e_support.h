// Shared pieces of the end-to-end tests: the texts that open every run and small
// builders for typical archives.
#pragma once
#include <string>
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

}  // namespace qov::e2e
