// Solid chains: runs of small files compressed one after the other, each member with
// the extractor's window as the members before it in its chain leave it.
//
// The extractor's window is a ring of 26624 bytes into which every member, stored or
// compressed, writes from position 0; a match of distance d at a member's byte i < d
// reads ring position 26624 + i - d, which this member has not yet written: what the
// earlier members left at and after the write position. So a chained member is
// compressed with the ring as a history of exactly one window in front of its bytes.
// Ring positions that no member of the chain has written (the chain's members wrote
// positions [0, reach) only) hold bytes of other chains or of nothing; they are filled
// with a byte value the member does not hold, so that no match can use them (a member
// that holds every value is compressed on its own). The first member of a chain
// reaches nothing before it; a member that does not get smaller is stored and begins
// the next chain.
//
// The chains are independent: workers take them in order, each chain on one thread,
// member after member; the writer takes the members' results in archive order. Only a
// few chains per thread run ahead of the writer, and each chain holds at most
// kChainBytes of input, so memory stays bounded; the results depend only on the bytes,
// so the output is the same at any thread count.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pack/encode/compressor.h"
#include "pack/segment_queue.h"

namespace qov::pack {

// The input a chain holds at most; a run of files is cut into chains of this size.
constexpr uint64_t kChainBytes = uint64_t{4} << 20;

struct ChainMemberResult {
    std::vector<uint8_t> data;  // the member data: compressed, or the bytes as they are
    uint64_t original_size = 0;
    uint32_t crc = 0;
    bool compressed = false;    // false: stored (method 0)
    bool chained = false;       // decoded with the window the chain's earlier members left
    std::string error;
};

// The data of one chain's members in order, given their bytes: what the chain queue
// does for each chain, and a reference for the tests.
std::vector<ChainMemberResult> compress_chain(const std::vector<std::vector<uint8_t>>& members,
                                              const CompressOptions& options);

class ChainQueue {
public:
    // Starts `threads` workers (at least one) on the chains, each a list of files.
    ChainQueue(std::vector<std::vector<MemberSource>> chains, const CompressOptions& options, unsigned threads);
    ~ChainQueue();
    ChainQueue(const ChainQueue&) = delete;
    ChainQueue& operator=(const ChainQueue&) = delete;

    // The next member's result in archive order, waiting for its chain if need be.
    ChainMemberResult take();

private:
    void work();
    std::vector<ChainMemberResult> run_chain(const std::vector<MemberSource>& chain) const;

    std::vector<std::vector<MemberSource>> chains_;
    CompressOptions options_;
    size_t ahead_;

    std::mutex mutex_;
    std::condition_variable job_free_, result_ready_;
    size_t next_chain_ = 0;    // the next chain to begin
    size_t taken_chain_ = 0;   // the chain the writer takes from
    size_t taken_member_ = 0;  // of it, the next member
    bool stopping_ = false;
    std::map<size_t, std::vector<ChainMemberResult>> done_;
    std::vector<std::thread> workers_;
};

}  // namespace qov::pack
