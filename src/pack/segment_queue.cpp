// The segment queue: workers take jobs in order, the writer takes results in order.
#include "pack/segment_queue.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "platform/pack_files.h"


namespace qov::pack {
namespace {

// Jobs a worker may run ahead of the writer: enough to keep every thread busy while
// the writer waits for a slow segment, few enough to keep memory small.
constexpr size_t kJobsAheadPerThread = 2;

}  // namespace

// The cores this process may run on (fewer than the machine's under a CPU mask).
unsigned all_cores() {
    if (const unsigned cores = usable_cores()) return cores;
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
    read_turn_.notify_all();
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
        // Segments are read in job order, one worker at a time, each once; those of a
        // dropped member are passed over but still take their turn.
        SegmentResult result;
        {
            std::unique_lock lock(mutex_);
            read_turn_.wait(lock, [&] { return stopping_ || next_read_ == index; });
            if (stopping_) return;
        }
        if (!skip) read(job, result);
        {
            std::lock_guard lock(mutex_);
            ++next_read_;
        }
        read_turn_.notify_all();
        if (!skip) compress(result);
        {
            std::lock_guard lock(mutex_);
            done_.emplace(index, std::move(result));
            if (index != next_taken_) continue;  // the writer waits for no other
        }
        result_ready_.notify_one();
    }
}

void SegmentQueue::read(const Job& job, SegmentResult& result) {
    try {
        const MemberSource& member = members_[job.member];
        const size_t segments = segments_of(member.size);
        const uint64_t begin = uint64_t{job.segment} * kSegmentBytes;
        const uint64_t end = std::min(member.size, begin + kSegmentBytes);
        if (job.segment == 0) {
            tail_.clear();
            file_ok_ = file_.open(member.path, member.size, result.error);
            if (!file_ok_) return;
        } else if (!file_ok_ || job.member != read_member_ || job.segment != read_segment_ + 1) {
            // An earlier segment of the member failed (and told why), or was passed over:
            // this one has no history to go with it.
            file_ok_ = false;
            result.error = member.path.string() + " could not be read";
            return;
        }
        read_member_ = job.member;
        read_segment_ = job.segment;
        result.history = tail_.size();
        result.buffer.resize(result.history + static_cast<size_t>(end - begin));
        std::copy(tail_.begin(), tail_.end(), result.buffer.begin());
        file_ok_ = file_.read(begin, static_cast<size_t>(end - begin), result.buffer.data() + result.history,
                              result.error);
        if (file_ok_ && job.segment + 1 == segments) file_ok_ = file_.finish(result.error);
        if (!file_ok_) {
            result.buffer.clear();
            return;
        }
        const size_t keep = std::min(kSegmentHistory, result.buffer.size() - result.history);
        tail_.assign(result.buffer.end() - static_cast<std::ptrdiff_t>(keep), result.buffer.end());
    } catch (const std::exception& e) {
        file_ok_ = false;
        result.error = std::string("cannot read: ") + e.what();
    }
}

void SegmentQueue::compress(SegmentResult& result) const {
    if (!result.error.empty()) return;
    try {
        result.bits = compress_segment(result.buffer.data(), result.history, result.buffer.size(), options_);
    } catch (const std::exception& e) {
        result.error = std::string("cannot compress: ") + e.what();
    }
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
