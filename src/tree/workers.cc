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

bool Workers::promise() {
    platform::Locked held(lock_);
    if (idle_ == 0 || stop_requested()) return false;
    --idle_;
    return true;
}

void Workers::take_back() {
    platform::Locked held(lock_);
    ++idle_;
}

void Workers::hand_off(Job* job) {
    platform::Locked held(lock_);
    given_[given_count_++] = job;
    job_given_.wake_one();
}

void Workers::told_done(bool walk_top) {
    // Idle workers wake with the walk that takes jobs until its end, and
    // check for a job again.
    if (walk_top) job_given_.wake_all();
    if (blocked_ > 0) done_.wake_all();
}

void Workers::take_jobs_until(const bool* done) {
    lock_.lock();
    take_jobs(done);
    lock_.unlock();
}

void Workers::wait_until(const bool* done) {
    platform::Locked held(lock_);
    ++blocked_;
    while (!*done) done_.wait(lock_);
    --blocked_;
}

void Workers::work(void* workers) {
    auto* self = static_cast<Workers*>(workers);
    const bool never = false;
    self->lock_.lock();
    self->take_jobs(&never);
    self->lock_.unlock();
}

void Workers::take_jobs(const bool* done) {
    for (;;) {
        ++idle_;
        while (given_count_ == 0 && !closing_ && !*done) job_given_.wait(lock_);
        if (given_count_ == 0) {
            // Idle and promised nothing: no job is on its way here.
            --idle_;
            return;
        }
        Job* job = given_[--given_count_];
        lock_.unlock();
        job->run(job->context);
        lock_.lock();
    }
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
