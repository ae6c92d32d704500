#include "e2e/e2e_support.h"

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
    m.file_mode = pack::kModeArchive;
    return m;
}

std::vector<uint8_t> archive_of(const std::vector<pack::MemberSpec>& members, const std::string& comment) {
    pack::ArchiveBuilder b;
    b.main(main_header(comment));
    for (const pack::MemberSpec& m : members) b.member(m);
    b.end();
    return b.bytes();
}

}  // namespace qov::e2e
