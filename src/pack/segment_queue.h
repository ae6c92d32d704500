// The compression of an archive's members, spread over threads.
//
// Every member to compress is cut into segments (encode/compressor.h), and the jobs
// are all segments of all members in archive order. Worker threads take the jobs in
// that order and read their segments in that order too, one after the other, each
// byte of a member once: a segment's history is the end of the bytes read for the
// segment before it, so the data made of a member and the CRC the writer takes of
// its segments are of the same bytes, whatever the file does meanwhile. The workers
// then compress their segments at once; the writer takes the results in order. Only a few jobs per
// thread run ahead of the writer, so memory stays bounded whatever the inputs, and
// since a segment's bits depend on nothing but its bytes and its history, the output
// is the same at any thread count.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pack/encode/compressor.h"
#include "pack/file_reader.h"

namespace qov::pack {

struct MemberSource {
    std::filesystem::path path;
    uint64_t size;  // 1 or more
};

struct SegmentResult {
    std::vector<uint8_t> buffer;  // the history, then the segment's own bytes
    size_t history = 0;
    SegmentBits bits;
    std::string error;  // set when the segment could not be read or compressed, or the
                        // file changed while its member was read
    std::span<const uint8_t> input() const { return std::span(buffer).subspan(history); }
};

// The number of threads "all cores" stands for: the cores the process may run on.
unsigned all_cores();

class SegmentQueue {
public:
    // Starts `threads` workers (at least one) on the members' segments.
    SegmentQueue(std::vector<MemberSource> members, const CompressOptions& options, unsigned threads);
    ~SegmentQueue();
    SegmentQueue(const SegmentQueue&) = delete;
    SegmentQueue& operator=(const SegmentQueue&) = delete;

    static size_t segments_of(uint64_t size) { return static_cast<size_t>((size + kSegmentBytes - 1) / kSegmentBytes); }

    // The result of the next job in order, waiting for it if need be. The caller takes
    // every segment of every member, in order.
    SegmentResult take();
    // The member's segments not yet begun are passed over: their results come back
    // with no bytes and no bits.
    void drop(size_t member);

private:
    struct Job {
        size_t member;
        size_t segment;
    };
    Job job_at(size_t index) const;
    void work();
    // Reads the job's segment into `result` (the job's turn to read has come).
    void read(const Job& job, SegmentResult& result);
    void compress(SegmentResult& result) const;

    std::vector<MemberSource> members_;
    std::vector<size_t> first_job_;  // by member: the index of its first job; then the total
    std::vector<char> dropped_;      // by member
    CompressOptions options_;
    size_t ahead_;                   // jobs that may be begun beyond the next one taken

    std::mutex mutex_;
    std::condition_variable job_free_, result_ready_, read_turn_;
    size_t next_job_ = 0;    // the next job to begin
    size_t next_read_ = 0;   // the job whose segment is read next
    size_t next_taken_ = 0;  // the next job the writer takes
    bool stopping_ = false;
    std::map<size_t, SegmentResult> done_;
    std::vector<std::thread> workers_;

    // The member being read, touched only by the worker whose turn it is to read.
    FileReader file_;
    bool file_ok_ = false;       // opened and read without fault so far
    size_t read_member_ = 0;     // the job read last
    size_t read_segment_ = 0;
    std::vector<uint8_t> tail_;  // the end of the segment read last: the next one's history
};

}  // namespace qov::pack
