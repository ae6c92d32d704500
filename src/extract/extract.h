// Extraction and testing of one member at a time: the Extractor holds what the member
// walk needs from one member to the next (the archive, the decoder, the file-system
// layer, the dialogue with the run, the rules of the command line, the error count and
// the file being written).
//
// Its calls report a status: kOk when the walk may go on (a member that is refused,
// skipped or fails its CRC counts as an error where it should and is not a reason to
// stop), anything else when the run must end; the run tells the user why.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "archive/header.h"
#include "decode/decoder.h"
#include "extract/deferred.h"
#include "extract/dialogue.h"
#include "extract/fs/fs.h"
#include "extract/unix_record.h"

namespace qov {

// The command line's rules as extraction reads them.
struct ExtractRules {
    bool with_paths = true;                // X: the stored path; E: the file name alone
    bool freshen = false;                  // F: only files that exist
    bool update = false;                   // U: only files that are new or newer
    bool only_new = false;                 // N: never an existing file
    bool skip_time_check = false;          // C
    bool overwrite_without_asking = false;     // O or Y
    bool make_directories_without_asking = false;  // M or Y
    bool long_messages = false;            // K
    bool unscramble = false;               // G
    bool allow_win95_names = false;        // J
    const char* password = "";
    const char* target_directory = "";
};

class Extractor {
public:
    Extractor(ArchiveReader& archive, MemberDecoder& decoder, FsLayer& fs, Dialogue& dialogue)
        : archive_(archive), decoder_(decoder), fs_(fs), dialogue_(dialogue) {}

    ExtractRules rules;
    int16_t error_count = 0;

    // Tests the current member; `tested` is false when it was refused.
    Status test_member(bool& tested);
    // Extracts the current member; `extracted` is false when it was refused, skipped
    // or its target failed to open. The stream stands at the next header afterwards.
    Status extract_member(bool& extracted);
    // "Skipped %s\n", and the member's data is passed over.
    void skip_member();
    // True when the member is refused: reason and "Skipped %s\n" printed, data skipped.
    bool refuse_member();
    // The data pass (stored copy or decoder) with its CRC verdict.
    Status process_member_data();
    // Every directory of the path (and, for a directory member, the path itself) made
    // where missing, after one question per member unless allowed. `made` is false
    // after a refusal or a failure.
    Status ensure_directories(const char* target_path, uint16_t file_type, bool& made);
    // Into `verdict`: 0 write the target; 1 skip, the reason was printed; -1 skip, the
    // user said No.
    Status decide_overwrite(const char* target_path, int& verdict);
    // The target path of the current member: install directory plus the stored path (or
    // its file-name part), with any drive prefix and leading separators of the stored
    // path dropped. False when it does not fit.
    bool build_target_path(char* target, size_t size) const;
    // For a run that ends while a file is being written: it is closed and removed.
    void abandon_output();
    // After the member walk of an extraction: makes the deferred symbolic links, then
    // gives the directories their modes and times, deepest first (unix_record.cpp).
    Status finish_deferred();

private:
    class MemberSink;

    const char* stored_part() const;
    void count_error() { ++error_count; }
    Status copy_stored(MemberSink& sink, uint32_t& remaining);
    bool refuse_target(const char* target_path);
    void print_extracting_line();
    Status finish_target();

    ArchiveReader& archive_;
    MemberDecoder& decoder_;
    FsLayer& fs_;
    Dialogue& dialogue_;
    // The file being written: its handle (-1 when none) and its path (empty when none).
    int output_handle_ = -1;
    char output_path_[kPathSize] = "";

    // The Unix record (unix_record.cpp).
    bool record_applies() const;
    bool is_link_member() const;
    unsigned mode_for(const UnixRecord& record);
    void note_damaged_record(const char* ending);
    void apply_record_to_file(int handle);
    void defer_directory(const char* target_path);
    Status extract_link(const char* target_path, bool& extracted);
    void refuse_deferred_link(const char* name);
    void make_deferred_link(const DeferredEntry& e);
    void apply_directory_record(const DeferredEntry& e);
    struct UnixPolicy {
        bool loaded = false;
        bool privileged = false;
        unsigned mask = 0;
    } unix_policy_;
    LinkCapture* link_capture_ = nullptr;  // set while a link member's data pass runs
    LinkCapture link_target_;
    DeferredList links_;
    DeferredList directories_;
};

// True when a component of the path is "..".
bool has_parent_component(const char* path);
// Where the directory walk starts: behind a drive, one leading "." or ".." before a
// separator, and one leading separator.
size_t skip_path_prefix(const char* path);
constexpr size_t kNoSeparator = static_cast<size_t>(-1);
// The next separator at or after `at`; for a directory member the end of the path when
// none follows; kNoSeparator otherwise, and at the end of the path.
size_t next_separator(const char* path, size_t at, uint16_t file_type);

}  // namespace qov
