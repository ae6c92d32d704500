// The packer: writes a QOV archive of the walked inputs into an open file, member by
// member: main header (dated with the newest input), one member per entry, end marker.
//
// Files are compressed at the chosen level by several threads at once, segment by
// segment (segment_queue.h), and written in order as the segments come; when that gives no
// fewer bytes than the file has, the member is written again stored (method 0). With
// a password every member's data is garbled (flag 0x01). A member's header goes out
// first with its sizes still open and is written again, at the same place and of the
// same size, once they are known. The limits an extractor holds headers to (body
// size, name and comment lengths) are checked before anything is written.
#pragma once
#include "pack/tree.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "format/archive_layout.h"

namespace qov::pack {

// Limits of one basic header as an extractor reads it.
constexpr int kStoreLevel = 0;
constexpr int kDefaultLevel = 6;
constexpr int kBestLevel = 12;  // the smallest output, and the slowest: --best
constexpr uint8_t kMethodCompressed = 1;

struct PackSettings {
    std::string archive_name;  // stored in the main header
    std::string comment;       // the archive comment, built-in command line included
    int level = kDefaultLevel; // 0 stores every member, 1 to kBestLevel compress
    std::string password;      // empty: nothing is garbled
    unsigned threads = 0;      // compressing threads; 0: one per core. The output is the same for any
    // Solid packing (chain_queue.h): runs of small files, neither stored nor garbled,
    // are compressed as chains, each member reaching into the window its chain's
    // earlier members left; such members carry the chain flag in their Unix record.
    bool solid = false;
};

// What became of one member.
struct MemberReport {
    const InputEntry* entry;
    uint64_t original_size;
    uint64_t data_size;  // member data bytes in the archive
    uint8_t method;
};

struct PackEvents {
    std::function<void(const MemberReport&)> member_written;
    // Input bytes packed so far, of `total`, and the member at work; called every
    // megabyte or so.
    std::function<void(uint64_t done, uint64_t total, const std::string& member)> progress;
};

// False, with a reason in `error`, when the texts or a path break a header limit;
// nothing is written then.
bool check_archive(const InputTree& inputs, const PackSettings& settings, std::string& error);

// Writes the archive at the file's current position. False, with a reason in `error`,
// when an input can't be read or the file can't be written.
bool write_archive(std::FILE* out, const InputTree& inputs, const PackSettings& settings,
                   const PackEvents& events, std::string& error);

// The garble modifier of a member: a byte of its stored path's CRC-32, so that the
// same inputs always give the same archive.
uint8_t garble_modifier_for(const std::string& stored_path);

}  // namespace qov::pack
