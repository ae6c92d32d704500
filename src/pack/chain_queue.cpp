// The chain queue: each chain's members compressed in order with the ring they leave.
#include "pack/chain_queue.h"

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>
#include <utility>

#include "format/crc32.h"
#include "pack/file_reader.h"

namespace qov::pack {
namespace {

constexpr size_t kRing = static_cast<size_t>(kWindowSize);
constexpr size_t kChainsAheadPerThread = 2;
constexpr size_t kByteValues = 256;

// The ring of the extractor's window as a chain's members leave it, and how far from
// position 0 they have written it.
struct ChainRing {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kRing);
    size_t reach = 0;

    // The member's bytes written from position 0, as the extractor writes them.
    void write(const std::vector<uint8_t>& member) {
        const size_t n = member.size();
        for (size_t i = n > kRing ? n - kRing : 0; i < n; ++i) bytes[i % kRing] = member[i];
        reach = std::max(reach, std::min(n, kRing));
    }
};

// A byte value the member does not hold, if any.
bool absent_value(const std::vector<uint8_t>& member, uint8_t& value) {
    std::array<bool, kByteValues> seen{};
    for (uint8_t b : member) seen[b] = true;
    const auto it = std::find(seen.begin(), seen.end(), false);
    if (it == seen.end()) return false;
    value = static_cast<uint8_t>(it - seen.begin());
    return true;
}

// The member compressed with the ring as its history, the positions the chain has not
// written barred; empty when no byte value is free to bar them with.
std::vector<uint8_t> compress_primed(const ChainRing& ring, const std::vector<uint8_t>& member,
                                     const CompressOptions& options) {
    uint8_t filler = 0;
    if (ring.reach < kRing && !absent_value(member, filler)) return {};
    std::vector<uint8_t> buffer(ring.bytes);
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(ring.reach), buffer.end(), filler);
    buffer.insert(buffer.end(), member.begin(), member.end());
    return stream_of_one(compress_segment(buffer.data(), kRing, buffer.size(), options));
}

// One member of a chain, given the ring its chain has left so far (reach 0: it is
// the chain's first); the ring then holds its bytes too.
ChainMemberResult chain_member(ChainRing& ring, const std::vector<uint8_t>& member, const CompressOptions& options) {
    ChainMemberResult result;
    result.original_size = member.size();
    result.crc = crc32_of(member.data(), member.size());
    const bool reaches_back = ring.reach > 0;
    std::vector<uint8_t> packed;
    if (reaches_back) packed = compress_primed(ring, member, options);
    if (packed.empty()) packed = stream_of_one(compress_segment(member.data(), 0, member.size(), options));
    result.compressed = packed.size() < member.size();
    if (result.compressed) {
        result.data = std::move(packed);
        result.chained = reaches_back;
    } else {
        result.data = member;
        ring.reach = 0;  // a stored member begins the next chain
    }
    ring.write(member);
    return result;
}

}  // namespace

std::vector<ChainMemberResult> compress_chain(const std::vector<std::vector<uint8_t>>& members,
                                              const CompressOptions& options) {
    ChainRing ring;
    std::vector<ChainMemberResult> results;
    for (const std::vector<uint8_t>& member : members) results.push_back(chain_member(ring, member, options));
    return results;
}

ChainQueue::ChainQueue(std::vector<std::vector<MemberSource>> chains, const CompressOptions& options,
                       unsigned threads)
    : chains_(std::move(chains)), options_(options) {
    threads = std::max(threads, 1u);
    ahead_ = kChainsAheadPerThread * threads;
    for (unsigned t = 0; t < threads && t < chains_.size(); ++t) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            if (workers_.empty()) throw;
            break;
        }
    }
}

ChainQueue::~ChainQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    job_free_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void ChainQueue::work() {
    for (;;) {
        size_t index;
        {
            std::unique_lock lock(mutex_);
            job_free_.wait(lock, [&] {
                return stopping_ || (next_chain_ < chains_.size() && next_chain_ < taken_chain_ + ahead_);
            });
            if (stopping_ || next_chain_ >= chains_.size()) return;
            index = next_chain_++;
        }
        std::vector<ChainMemberResult> results = run_chain(chains_[index]);
        {
            std::lock_guard lock(mutex_);
            done_.emplace(index, std::move(results));
        }
        result_ready_.notify_all();
    }
}

// Each file is read once, whole, for its CRC-32 and its data; one that can't be read
// ends the chain with its error.
std::vector<ChainMemberResult> ChainQueue::run_chain(const std::vector<MemberSource>& chain) const {
    std::vector<ChainMemberResult> results;
    ChainRing ring;
    for (const MemberSource& source : chain) {
        ChainMemberResult failed;
        try {
            FileReader file;
            std::vector<uint8_t> bytes;
            if (file.open(source.path, source.size, failed.error) &&
                file.read(0, static_cast<size_t>(source.size), bytes, failed.error) && file.finish(failed.error)) {
                results.push_back(chain_member(ring, bytes, options_));
                continue;
            }
        } catch (const std::exception& e) {
            failed.error = std::string("cannot compress: ") + e.what();
        }
        results.push_back(std::move(failed));
        break;
    }
    results.resize(chain.size());  // members behind a failure are never taken
    return results;
}

ChainMemberResult ChainQueue::take() {
    std::unique_lock lock(mutex_);
    const size_t index = taken_chain_;
    result_ready_.wait(lock, [&] { return done_.count(index) != 0; });
    std::vector<ChainMemberResult>& results = done_.at(index);
    ChainMemberResult result = std::move(results[taken_member_++]);
    if (taken_member_ == results.size()) {
        done_.erase(index);
        ++taken_chain_;
        taken_member_ = 0;
        lock.unlock();
        job_free_.notify_one();
    }
    return result;
}

}  // namespace qov::pack
