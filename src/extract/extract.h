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
#include "extract/solid_chain.h"
#include "extract/unix_record.h"

namespace qov {

// The command line's rules as extraction reads them.
struct ExtractRules {
    bool with_paths = true;                // X: the stored path; E: the file name alone
    unsigned creation_mask = 0;            // taken from a stored mode: FileSystem::creation_mask
    bool freshen = false;                  // F: only files that exist
    bool update = false;                   // U: only files that are new or newer
    bool only_new = false;                 // N: never an existing file
    bool skip_time_check = false;          // C
    bool overwrite_without_asking = false;     // O or Y
    bool make_directories_without_asking = false;  // M or Y
    bool long_messages = false;            // K
    bool unscramble = false;               // G
    bool allow_win95_names = false;        // J
    bool hold_small_files = false;         // may be written while the next member is decoded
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
    // Extracts the current member; `extracted` is false when it was refused, skipped,
    // its target failed to open or its directory was not made. The stream stands at the
    // next header afterwards.
    Status extract_member(bool& extracted);
    // A member the run does not want: its data is passed over, and the chain it
    // belongs to notes that the window is behind (solid_chain.cpp).
    void pass_over_member();
    // The window holds nothing a chained member may build on (after the test-first pass).
    void restart_chains() { chain_ = SolidChain{}; }
    // "Skipped %s\n", and the member's data is passed over.
    void skip_member();
    // "Skipped NAME" and its line end, the name cleaned for the terminal.
    void tell_skipped(const char* name);
    // True when the member is refused: reason and "Skipped %s\n" printed, data skipped.
    bool refuse_member();
    // The data pass (stored copy or decoder) with its CRC verdict.
    Status process_member_data();
    // Every directory of the target's directory part (and, for a directory member, the
    // target itself) made where missing, after one question per member unless allowed;
    // `outcome` tells how far it got (a failure is reported here; a link on the way,
    // kOutside, is the caller's to refuse).
    enum class Made : uint8_t { kMade, kDeclined, kFailed, kOutside };
    Status ensure_directories(const char* target_path, const TargetPath& target, bool directory_member, Made& outcome);
    // Into `verdict`: 0 write the target; 1 skip, the reason was printed; -1 skip, the
    // user said No. `entry` is what stands at the target now.
    Status decide_overwrite(const char* target_path, const FsEntry& entry, int& verdict);
    // The target path of the current member: install directory plus the stored path (or
    // its file-name part), with any drive prefix and leading separators of the stored
    // path dropped. False when it does not fit.
    bool build_target_path(char* target, size_t size) const;
    // For a run that ends while a file is being written: it is closed and removed (a
    // file it was to replace stays as it was).
    void abandon_output();
    // Waits for the file the system still writes in the background, if any: kOk, and
    // what was printed since its first write is shown; or kWriteFailed, as if its write
    // had failed where it was made: the file is gone, what was printed since is never
    // shown and the file being written now is abandoned. Called before anything that
    // a failure there would have prevented: every other file-system change, a
    // question, the end of the walk whatever ends it.
    Status settle_writes();
    // Closes the directories held from one member to the next.
    void close_directories() { fs_.close_directories(); }
    // After the member walk of an extraction: makes the deferred symbolic links, then
    // gives the directories their modes and times, deepest first (unix_record.cpp).
    Status finish_deferred();

private:
    class MemberSink;

    Status test_one(bool& tested);
    Status extract_one(bool& extracted);

    const char* stored_part() const;
    void count_error() { ++error_count; }
    Status copy_stored(MemberSink& sink, uint32_t& remaining);
    Status pass_data(MemberSink& sink, MemberInput& input);
    bool refuse_target(const char* target_path);
    void refuse_outside();
    // "Path outside target directory, Skipped NAME", one error counted.
    void tell_outside(const char* name);
    bool open_output(const char* target_path, const TargetPath& target, const FsEntry& entry);
    bool create_at_once(const char* target_path, const TargetPath& target);
    void take_output(const char* target_path, const TargetPath& target);
    void print_extracting_line();
    Status finish_target(bool& kept);
    void hold_if_small();
    Status hold_verdict();
    Status finish_directory(const char* target_path, const TargetPath& target);
    void clear_output();

    ArchiveReader& archive_;
    MemberDecoder& decoder_;
    FsLayer& fs_;
    Dialogue& dialogue_;
    // The file being written: its handle (-1 when none), its path as shown, the
    // directory it is in, its name there (empty when none) and, when it replaces an
    // existing entry, the name it is written under until it is complete (empty when it
    // is written in place).
    int output_handle_ = -1;
    char output_path_[kPathSize] = "";
    int output_directory_ = kFsWorkingDirectory;
    char output_name_[kPathSize] = "";
    char temporary_name_[kFsTemporaryNameSize] = "";
    // The verdict of the last data pass.
    bool crc_ok_ = false;
    // The file being written is held in memory until its close (FileSystem::hold),
    // and what is printed is held since its first write; one held file is still in
    // the system's hands; this member handed one over; the error count when the
    // output began to be held for the one in hand.
    bool output_held_ = false;
    bool verdict_held_ = false;
    bool handed_over_ = false;
    bool handed_this_member_ = false;
    // Where the output stood at each write of the held file (the bytes written to it
    // before, the length of the held text, the error count), and when it was handed
    // over: a write that fails takes the output back to the write it failed in, a close
    // that fails to the hand-over. A held file comes in a write per window, and the
    // last one may run past its size by a match.
    struct HeldMark {
        size_t written;
        size_t text;
        int16_t errors;
    };
    static constexpr unsigned kHeldWrites = 4;
    static_assert((kFsHeldBytes + kMaxMatch) / kWindowSize + 1 <= kHeldWrites);
    HeldMark held_writes_[kHeldWrites];
    unsigned held_write_count_ = 0;
    HeldMark handed_;
    size_t held_bytes_ = 0;  // written to the held file so far
    Status note_held_write();
    Status take_back_to_failure(size_t written);
    Status write_out_held(Status reason);

    // The Unix record (unix_record.cpp).
    bool record_applies() const;
    bool is_link_member() const;
    void note_damaged_record(const char* ending);
    void apply_record_to_file(int handle);
    bool defer(const char* target_path, bool link, bool replace, const char* text);
    void defer_directory(const char* target_path, const TargetPath& target);
    bool link_allowed();
    void defer_link(const char* target_path, bool existed, bool& extracted);
    WalkStop reach(const DeferredEntry& e, TargetPath& where);
    void make_deferred_link(const DeferredEntry& e);
    LinkCapture* link_capture_ = nullptr;  // set while a link member's data pass runs
    LinkCapture link_target_;
    DeferredList deferred_;  // links and directories, in the order of their members

    // Solid chains (solid_chain.cpp).
    bool is_chained() const;
    void begin_chain_member();
    void end_chain_member();
    Status chain_ready(bool& ready);
    Status catch_up();
    Status decode_quietly();
    SolidChain chain_;
};

// True when a component of the path is "..".
bool has_parent_component(const char* path);
// True when a component of the path is a name that Windows gives another meaning: a
// device (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9, with any extension and
// any case), a name that ends in a dot or a blank, or one holding ':' (a stream of a
// file). Pure: the rule is tested on every system and applied where it holds.
bool has_reserved_component(const char* path);

}  // namespace qov
