// Threads for lowren-tree's workers: a lock, a lock with a shared side, a
// condition to wait on, a thread started and joined, how many processors the process may use and
// how many descriptors it may hold; and the signals that end the program,
// held in every thread and taken by one.
#pragma once

#include <cstddef>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace platform {

class Condition;

class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock();
    void unlock();

private:
    friend class Condition;
#ifdef _WIN32
    void* slot_ = nullptr;  // an SRWLOCK
#else
    pthread_mutex_t native_;
#endif
};

// Holds `mutex` for as long as it lives.
class Locked {
public:
    explicit Locked(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~Locked() { mutex_.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    Mutex& mutex_;
};

// A lock that many threads may hold at once on its shared side, or one
// thread alone on its exclusive side. A thread that asks for the exclusive
// side is let in before those that ask for the shared side after it, where
// the platform allows, so that a stream of shared holders cannot keep it
// out; a thread never takes the shared side twice.
class SharedMutex {
public:
    SharedMutex();
    ~SharedMutex();
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;
    void lock_shared();
    void unlock_shared();
    void lock_exclusive();
    void unlock_exclusive();

private:
#ifdef _WIN32
    void* slot_ = nullptr;  // an SRWLOCK
#else
    pthread_rwlock_t native_;
#endif
};

// Holds the shared side of `mutex` for as long as it lives.
class SharedLocked {
public:
    explicit SharedLocked(SharedMutex& mutex) : mutex_(mutex) { mutex_.lock_shared(); }
    ~SharedLocked() { mutex_.unlock_shared(); }
    SharedLocked(const SharedLocked&) = delete;
    SharedLocked& operator=(const SharedLocked&) = delete;

private:
    SharedMutex& mutex_;
};

// Holds the exclusive side of `mutex` for as long as it lives.
class ExclusivelyLocked {
public:
    explicit ExclusivelyLocked(SharedMutex& mutex) : mutex_(mutex) { mutex_.lock_exclusive(); }
    ~ExclusivelyLocked() { mutex_.unlock_exclusive(); }
    ExclusivelyLocked(const ExclusivelyLocked&) = delete;
    ExclusivelyLocked& operator=(const ExclusivelyLocked&) = delete;

private:
    SharedMutex& mutex_;
};

class Condition {
public:
    Condition();
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    // Releases `mutex`, held by the caller, until woken, and takes it again.
    void wait(Mutex& mutex);
    void wake_one();
    void wake_all();

private:
#ifdef _WIN32
    void* slot_ = nullptr;  // a CONDITION_VARIABLE
#else
    pthread_cond_t native_;
#endif
};

struct Thread {
#ifdef _WIN32
    void* handle = nullptr;
#else
    pthread_t native;
#endif
};

// Starts `run(context)` on a thread of its own; false where the system
// would not start one.
bool start_thread(Thread* thread, void (*run)(void* context), void* context);
// Waits until the thread's `run` has returned.
void join_thread(Thread* thread);

// The processors this process may run on (its affinity), at least 1.
unsigned usable_processors();

// How many descriptors (handles) the process may hold open at once; 0 where
// there is no limit that counts.
std::size_t descriptor_limit();

// ---- The signals that end the program ----
// From hold_ending_signals on, every thread started afterwards holds them
// too; one thread of the platform's own takes each as it comes and hands
// it to `taken` (on that thread), which is meant to stop the walk. A write
// to a closed standard output counts as such a signal. end_as_signalled
// ends the process the way the signal would have.
bool hold_ending_signals(void (*taken)(int signal));
[[noreturn]] void end_as_signalled(int signal);

}  // namespace platform
