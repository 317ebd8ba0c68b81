#include "tree/workers.h"

#include "args/memory.h"

namespace {

// Eight workers keep a file system's renames busy; past sixteen they wait
// for each other's locks in the kernel more than they rename.
constexpr unsigned jobs_cap = 16;

std::atomic<int> stop_signal_taken{0};
std::atomic<long> folders_open{0};
// Descriptors kept for standard streams, the list of --files0-from, the
// journal and what the C library opens, and the folders a worker walks
// down into by itself before it meets room again.
constexpr long kept_descriptors = 64;
constexpr long depth_reserve = 128;

}  // namespace

Workers::~Workers() {
    {
        platform::Locked held(lock_);
        closing_ = true;
        job_given_.wake_all();
    }
    for (unsigned i = 0; i < started_; ++i) platform::join_thread(&threads_[i]);
    release_block(threads_);
    release_block(given_);
}

bool Workers::start(unsigned count) {
    if (count <= 1) return true;
    threads_ =
        static_cast<platform::Thread*>(allocate_block((count - 1) * sizeof(platform::Thread)));
    given_ = static_cast<Job**>(allocate_block((count - 1) * sizeof(void*)));
    if (threads_ == nullptr || given_ == nullptr) return false;
    for (unsigned i = 0; i + 1 < count; ++i) {
        if (!platform::start_thread(&threads_[started_], work, this)) return false;
        ++started_;
    }
    return true;
}

bool Workers::hand_off(Job* job) {
    platform::Locked held(lock_);
    if (idle_ == 0 || stop_requested()) return false;
    --idle_;
    job->done = false;
    given_[given_count_++] = job;
    job_given_.wake_one();
    return true;
}

bool Workers::any_idle() {
    platform::Locked held(lock_);
    return idle_ > 0;
}

bool Workers::is_done(Job* job) {
    platform::Locked held(lock_);
    return job->done;
}

void Workers::wait_for(Job* job) {
    platform::Locked held(lock_);
    while (!job->done) job_done_.wait(lock_);
}

void Workers::work(void* workers) { static_cast<Workers*>(workers)->take_jobs(); }

void Workers::take_jobs() {
    lock_.lock();
    for (;;) {
        ++idle_;
        while (given_count_ == 0 && !closing_) job_given_.wait(lock_);
        if (given_count_ == 0) break;
        Job* job = given_[--given_count_];
        lock_.unlock();
        job->run(job->context);
        lock_.lock();
        job->done = true;
        job_done_.wake_all();
    }
    lock_.unlock();
}

unsigned default_jobs() {
    const unsigned processors = platform::usable_processors();
    return processors < jobs_cap ? processors : jobs_cap;
}

void request_stop(int signal) {
    int none = 0;
    stop_signal_taken.compare_exchange_strong(none, signal);
}

bool stop_requested() { return stop_signal_taken.load(std::memory_order_relaxed) != 0; }

int stop_signal() { return stop_signal_taken.load(); }

void count_open_folder(int change) { folders_open.fetch_add(change, std::memory_order_relaxed); }

bool room_for_another_worker() {
    const std::size_t limit = platform::descriptor_limit();
    if (limit == 0) return true;
    return folders_open.load(std::memory_order_relaxed) + kept_descriptors + depth_reserve <
           static_cast<long>(limit);
}
