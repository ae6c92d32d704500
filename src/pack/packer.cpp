// The packer: inputs to stored members, with the limits checked before writing.
#include "pack/packer.h"

#include "archive/header.h"
#include "pack/sfx.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace qov::pack {

namespace {

bool fits_one_header(const HeaderParts& parts) {
    return header_body(parts).size() <= kMaxHeaderSize;
}

bool check_text(const std::string& text, size_t max_length, const std::string& what,
                std::string& error) {
    if (text.find('\0') != std::string::npos) {
        error = what + " holds a zero byte";
        return false;
    }
    if (text.size() > max_length) {
        error = what + " is longer than " + std::to_string(max_length) + " bytes";
        return false;
    }
    return true;
}

bool make_member(const InputEntry& entry, MemberSpec& spec, std::string& error) {
    if (!check_text(entry.stored_path, kMaxNameLength, "the path " + entry.stored_path, error))
        return false;
    if (entry.is_directory) {
        spec = directory_member(entry.stored_path);
    } else {
        std::optional<Bytes> content = read_file(entry.source, &error);
        if (!content) return false;
        if (content->size() > std::numeric_limits<uint32_t>::max()) {
            error = entry.source.string() + " is too large for an archive member";
            return false;
        }
        spec.name = entry.stored_path;
        spec.data = std::move(*content);
    }
    spec.timestamp = entry.timestamp;
    spec.file_mode = entry.file_mode;
    return true;
}

uint32_t newest_timestamp(const InputTree& inputs) {
    uint32_t newest = 0;
    for (const InputEntry& entry : inputs.entries) newest = std::max(newest, entry.timestamp);
    return newest;
}

}  // namespace

bool pack_archive(const PackRequest& request, Bytes& archive, std::string& error) {
    if (!check_text(request.archive_name, kMaxNameLength, "the archive name", error) ||
        !check_text(request.comment, kMaxCommentLength, "the comment", error))
        return false;
    MainSpec main;
    main.name = request.archive_name;
    main.comment = request.comment;
    main.timestamp = newest_timestamp(*request.inputs);
    if (!fits_one_header(main_header_parts(main))) {
        error = "the archive name and comment do not fit into one header";
        return false;
    }
    ArchiveBuilder builder;
    builder.main(main);
    for (const InputEntry& entry : request.inputs->entries) {
        MemberSpec spec;
        if (!make_member(entry, spec, error)) return false;
        builder.member(spec);
    }
    builder.end();
    archive = builder.bytes();
    return true;
}

}  // namespace qov::pack
