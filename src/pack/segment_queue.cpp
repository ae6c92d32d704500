// The segment queue: workers take jobs in order, the writer takes results in order.
#include "pack/segment_queue.h"

#include <algorithm>
#include <exception>
#include <sched.h>
#include <system_error>

#include "pack/file_reader.h"

namespace qov::pack {
namespace {

// Jobs a worker may run ahead of the writer: enough to keep every thread busy while
// the writer waits for a slow segment, few enough to keep memory small.
constexpr size_t kJobsAheadPerThread = 2;

}  // namespace

// The cores this process may run on (fewer than the machine's under a CPU mask).
unsigned all_cores() {
    cpu_set_t cores;
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0) return std::max(1, CPU_COUNT(&cores));
    return std::max(1u, std::thread::hardware_concurrency());
}

SegmentQueue::SegmentQueue(std::vector<MemberSource> members, const CompressOptions& options, unsigned threads)
    : members_(std::move(members)), dropped_(members_.size(), 0), options_(options) {
    threads = std::max(threads, 1u);
    ahead_ = kJobsAheadPerThread * threads;
    size_t jobs = 0;
    for (const MemberSource& m : members_) {
        first_job_.push_back(jobs);
        jobs += segments_of(m.size);
    }
    first_job_.push_back(jobs);
    // When the system gives fewer threads than asked for, the work goes on with those.
    for (unsigned t = 0; t < threads; ++t) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            if (workers_.empty()) throw;
            break;
        }
    }
}

SegmentQueue::~SegmentQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    job_free_.notify_all();
    for (std::thread& t : workers_) t.join();
}

SegmentQueue::Job SegmentQueue::job_at(size_t index) const {
    const size_t member = static_cast<size_t>(std::upper_bound(first_job_.begin(), first_job_.end(), index) -
                                              first_job_.begin()) - 1;
    return {member, index - first_job_[member]};
}

void SegmentQueue::work() {
    const size_t total = first_job_.back();
    for (;;) {
        size_t index;
        Job job;
        bool skip;
        {
            std::unique_lock lock(mutex_);
            job_free_.wait(lock, [&] { return stopping_ || (next_job_ < total && next_job_ < next_taken_ + ahead_); });
            if (stopping_ || next_job_ >= total) return;
            index = next_job_++;
            job = job_at(index);
            skip = dropped_[job.member] != 0;
        }
        SegmentResult result = skip ? SegmentResult{} : run(job);
        {
            std::lock_guard lock(mutex_);
            done_.emplace(index, std::move(result));
            if (index != next_taken_) continue;  // the writer waits for no other
        }
        result_ready_.notify_one();
    }
}

SegmentResult SegmentQueue::run(const Job& job) const {
    SegmentResult result;
    try {
        const MemberSource& member = members_[job.member];
        const uint64_t begin = uint64_t{job.segment} * kSegmentBytes;
        const uint64_t end = std::min(member.size, begin + kSegmentBytes);
        result.history = static_cast<size_t>(std::min<uint64_t>(begin, kSegmentHistory));
        FileReader file;
        if (!file.open(member.path, result.error)) return result;
        if (file.size() != member.size) {
            result.error = member.path.string() + " changed while it was packed";
            return result;
        }
        if (
            !file.read(begin - result.history, static_cast<size_t>(end - begin) + result.history, result.buffer,
                       result.error))
            return result;
        result.bits = compress_segment(result.buffer.data(), result.history, result.buffer.size(), options_);
    } catch (const std::exception& e) {
        result.error = std::string("cannot compress: ") + e.what();
    }
    return result;
}

SegmentResult SegmentQueue::take() {
    std::unique_lock lock(mutex_);
    const size_t index = next_taken_;
    result_ready_.wait(lock, [&] { return done_.count(index) != 0; });
    SegmentResult result = std::move(done_.at(index));
    done_.erase(index);
    ++next_taken_;
    lock.unlock();
    job_free_.notify_one();  // one more job may begin
    return result;
}

void SegmentQueue::drop(size_t member) {
    std::lock_guard lock(mutex_);
    dropped_[member] = 1;
}

}  // namespace qov::pack
