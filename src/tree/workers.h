// The workers of lowren-tree's walk: the thread that runs main and as many
// more as -j asks, less one. A worker hands a folder's subtree to another
// only where one is idle and takes it at once, and otherwise walks it
// itself; so every job handed off is under way. No worker waits for a job
// it handed off: what waits for it is finished by whoever ends it (the
// walk's own bookkeeping, under the workers' lock).
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/threads.h"

struct Job {
    void (*run)(void* context);
    void* context;
};

class Workers {
public:
    Workers() = default;
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Starts `count` - 1 threads, none for 1. False when memory ran out or
    // the system would start no more.
    bool start(unsigned count);
    // Whether any thread was started.
    bool several() const { return started_ > 0; }
    // Promises a job to an idle worker; false where none is idle (or the
    // walk stops). Each promise is kept by hand_off or taken back.
    bool promise();
    void take_back();
    // Gives `job` to the worker promised, which starts it at once; the job
    // is the worker's until `run` returns, and no longer the workers'.
    void hand_off(Job* job);
    // The caller takes jobs as an idle worker would until `*done` is true.
    // `*done` is written under lock() and then, the lock still held,
    // told_done(true) is called.
    void take_jobs_until(const bool* done);
    // Waits (taking no jobs) until `*done` is true, written under lock()
    // and followed by told_done(false).
    void wait_until(const bool* done);
    // Wakes whoever waits for what was just written under the lock: the
    // end of a walk's first folder (`walk_top`), or anything.
    void told_done(bool walk_top);
    platform::Mutex& lock() { return lock_; }

private:
    static void work(void* workers);
    // Takes jobs until the workers close or `*done` is true; called and
    // left with the lock held.
    void take_jobs(const bool* done);

    platform::Mutex lock_;
    platform::Condition job_given_;
    platform::Condition done_;
    platform::Thread* threads_ = nullptr;
    unsigned started_ = 0;
    Job** given_ = nullptr;  // handed off, not yet taken: one per idle worker at most
    unsigned given_count_ = 0;
    unsigned idle_ = 0;     // idle and not promised a job
    unsigned blocked_ = 0;  // in wait_until
    bool closing_ = false;
};

// How many workers a walk has without -j: the processors the process may
// use, up to a number past which more workers only contend.
unsigned default_jobs();

// A stop asked for by an ending signal (a closed standard output among
// them); the walk checks between entries, lets each worker finish the
// entry it is at, and the run ends as the signal would have ended it.
// The walk itself stops every worker with `walk_stopped_itself` where one
// of them ran out of memory or descriptors.
inline constexpr int walk_stopped_itself = -1;
void request_stop(int signal);
bool stop_requested();
int stop_signal();

// Folders held open by the walk's workers, against the descriptor limit: a
// subtree is handed off only where its worker has room for a whole depth
// of folders besides.
void count_open_folder(int change);
bool room_for_another_worker();
