// solid_prototype: what a member could gain by reaching into the bytes that earlier
// members left in the extractor's window. A measurement, not a feature: nothing here
// changes the archive format or the stub.
//   solid_prototype [-l LEVEL] DIR|FILE...
// The files (directories walked, paths in sorted order, as the packer stores them)
// are compressed one after the other as one chain. The window is a ring of 26624
// bytes into which every member, compressed or stored, writes from position 0, so
// at a member's byte i a match of distance d > i reads ring position 26624 + i - d:
// what the earlier members left at and after the write position. Each member is
// compressed twice: alone, and primed with the ring as the chain leaves it (the ring
// as history, then the member). Ring positions that no member of the chain has
// written yet are filled with a byte value that occurs in none of the files, so no
// match can use them. Every primed member is decoded again by the stub's decoder, its
// window holding the ring with those unwritten positions set to another value, and
// must give the member's bytes back.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_stream.h"
#include "decode/decoder.h"
#include "pack/encode/compressor.h"
#include "platform/byte_source.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kRing = qov::kWindowSize;

std::vector<uint8_t> read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

class CollectingSink final : public qov::OutputSink {
public:
    std::vector<uint8_t> bytes;
    qov::Status write(const uint8_t* data, size_t length) override {
        bytes.insert(bytes.end(), data, data + length);
        return qov::Status::kOk;
    }
    qov::Status progress(uint32_t, uint32_t) override { return qov::Status::kOk; }
};

// The member's compressed data with the ring as its history, segment by segment.
std::vector<uint8_t> compress_primed(const std::vector<uint8_t>& ring, const std::vector<uint8_t>& member,
                                     int level) {
    std::vector<uint8_t> buffer(ring);
    buffer.insert(buffer.end(), member.begin(), member.end());
    const qov::pack::CompressOptions options{level, qov::kMaxBlockSymbols};
    qov::pack::SegmentJoiner joiner;
    std::vector<uint8_t> out;
    for (size_t begin = kRing; begin < buffer.size(); begin += qov::pack::kSegmentBytes) {
        const size_t end = std::min(buffer.size(), begin + qov::pack::kSegmentBytes);
        const qov::pack::SegmentBits bits =
            qov::pack::compress_segment(buffer.data() + begin - kRing, kRing, end - begin + kRing, options);
        const std::vector<uint8_t> whole = joiner.append(bits);
        out.insert(out.end(), whole.begin(), whole.end());
    }
    const std::vector<uint8_t> last = joiner.finish();
    out.insert(out.end(), last.begin(), last.end());
    return out;
}

bool decodes_back(const std::vector<uint8_t>& packed, const std::vector<uint8_t>& ring, const std::vector<bool>& written,
                  uint8_t other, const std::vector<uint8_t>& member) {
    auto decoder = std::make_unique<qov::MemberDecoder>();
    for (size_t p = 0; p < kRing; ++p) decoder->window[p] = written[p] ? ring[p] : other;
    qov::MemorySource source(packed.data(), packed.size());
    qov::ArchiveStream stream(&source);
    qov::MemberInput input{&stream, static_cast<uint32_t>(packed.size()), {}};
    CollectingSink sink;
    return decoder->decode(input, static_cast<uint32_t>(member.size()), sink) == qov::Status::kOk &&
           sink.bytes == member;
}

}  // namespace

int main(int argc, char** argv) {
    int level = 9;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-l" && i + 1 < argc) {
            level = std::atoi(argv[++i]);
        } else if (fs::is_directory(arg)) {
            for (const auto& e : fs::recursive_directory_iterator(arg))
                if (e.is_regular_file() && !e.is_symlink()) files.push_back(e.path());
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty() || level < 1 || level > 9) {
        std::fprintf(stderr, "usage: solid_prototype [-l LEVEL] DIR|FILE...\n");
        return 2;
    }
    std::sort(files.begin(), files.end());
    std::vector<std::vector<uint8_t>> members;
    std::array<bool, 256> occurs{};
    uint64_t total = 0;
    for (const fs::path& f : files) {
        members.push_back(read_all(f));
        for (uint8_t b : members.back()) occurs[b] = true;
        total += members.back().size();
    }
    const auto unused = std::find(occurs.begin(), occurs.end(), false);
    if (unused == occurs.end() || std::find(unused + 1, occurs.end(), false) == occurs.end()) {
        std::fprintf(stderr, "solid_prototype: the files use nearly every byte value; no filler to mark the unwritten ring\n");
        return 1;
    }
    const uint8_t filler = static_cast<uint8_t>(unused - occurs.begin());
    const uint8_t other = static_cast<uint8_t>(std::find(unused + 1, occurs.end(), false) - occurs.begin());

    std::vector<uint8_t> ring(kRing, filler);
    std::vector<bool> written(kRing, false);
    uint64_t alone = 0, primed = 0, failures = 0;
    for (const std::vector<uint8_t>& member : members) {
        if (!member.empty()) {
            const std::vector<uint8_t> own = qov::pack::compress(member.data(), member.size(), {level});
            const std::vector<uint8_t> chained = compress_primed(ring, member, level);
            alone += std::min(own.size(), member.size());
            primed += std::min({chained.size(), own.size(), member.size()});
            if (!decodes_back(chained, ring, written, other, member)) ++failures;
        }
        for (size_t i = 0; i < member.size(); ++i) {
            ring[i % kRing] = member[i];
            written[i % kRing] = true;
        }
    }
    std::printf("%zu files, %llu bytes, level %d\n", members.size(), static_cast<unsigned long long>(total), level);
    std::printf("member data, each alone:          %llu\n", static_cast<unsigned long long>(alone));
    std::printf("member data, primed by the chain: %llu (%.2f%% less)\n", static_cast<unsigned long long>(primed),
                100.0 * (double(alone) - double(primed)) / double(alone));
    std::printf("primed members that did not decode back: %llu\n", static_cast<unsigned long long>(failures));
    return failures == 0 ? 0 : 1;
}
