// The workers of lowren-tree's walk: the thread that runs main and as many
// more as -j asks, less one. A worker hands a folder's subtree to another
// only where one is idle and takes it at once, and otherwise walks it
// itself; so every job handed off is under way, and a worker that waits for
// its jobs waits for work that others are doing.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/threads.h"

struct Job {
    void (*run)(void* context);
    void* context;
    bool done;  // under the workers' lock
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
    // Gives `job` to an idle worker, which starts it at once; false where
    // none is idle.
    bool hand_off(Job* job);
    // Whether a worker is idle now (one may become so, or be taken, at any
    // moment after: a hint for what to do first, never a promise).
    bool any_idle();
    // Whether `job` has come to its end; `wait_for` waits until it has.
    bool is_done(Job* job);
    void wait_for(Job* job);

private:
    static void work(void* workers);
    void take_jobs();

    platform::Mutex lock_;
    platform::Condition job_given_;
    platform::Condition job_done_;
    platform::Thread* threads_ = nullptr;
    unsigned started_ = 0;
    Job** given_ = nullptr;  // handed off, not yet taken: one per idle worker at most
    unsigned given_count_ = 0;
    unsigned idle_ = 0;  // idle and not promised a job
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
