#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/threads.h"

namespace platform {

Mutex::Mutex() { pthread_mutex_init(&native_, nullptr); }
Mutex::~Mutex() { pthread_mutex_destroy(&native_); }
void Mutex::lock() { pthread_mutex_lock(&native_); }
void Mutex::unlock() { pthread_mutex_unlock(&native_); }

// glibc lets readers in ahead of a waiting writer unless asked otherwise.
SharedMutex::SharedMutex() {
    pthread_rwlockattr_t kind;
    pthread_rwlockattr_init(&kind);
#ifdef __GLIBC__
    pthread_rwlockattr_setkind_np(&kind, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
#endif
    pthread_rwlock_init(&native_, &kind);
    pthread_rwlockattr_destroy(&kind);
}
SharedMutex::~SharedMutex() { pthread_rwlock_destroy(&native_); }
void SharedMutex::lock_shared() { pthread_rwlock_rdlock(&native_); }
void SharedMutex::unlock_shared() { pthread_rwlock_unlock(&native_); }
void SharedMutex::lock_exclusive() { pthread_rwlock_wrlock(&native_); }
void SharedMutex::unlock_exclusive() { pthread_rwlock_unlock(&native_); }

Condition::Condition() { pthread_cond_init(&native_, nullptr); }
Condition::~Condition() { pthread_cond_destroy(&native_); }
void Condition::wait(Mutex& mutex) { pthread_cond_wait(&native_, &mutex.native_); }
void Condition::wake_one() { pthread_cond_signal(&native_); }
void Condition::wake_all() { pthread_cond_broadcast(&native_); }

namespace {

struct Start {
    void (*run)(void*);
    void* context;
};

void* run_thread(void* start) {
    const Start copy = *static_cast<Start*>(start);
    std::free(start);
    copy.run(copy.context);
    return nullptr;
}

}  // namespace

bool start_thread(Thread* thread, void (*run)(void* context), void* context) {
    auto* start = static_cast<Start*>(std::malloc(sizeof(Start)));
    if (start == nullptr) return false;
    *start = Start{run, context};
    if (pthread_create(&thread->native, nullptr, run_thread, start) == 0) return true;
    std::free(start);
    return false;
}

void join_thread(Thread* thread) { pthread_join(thread->native, nullptr); }

unsigned usable_processors() {
#ifdef CPU_COUNT
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

std::size_t descriptor_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<std::size_t>(limit.rlim_cur);
}

namespace {

// The signals whose default action ends the process and that a user or a
// pipe sends: the ones a run stops for with every rename whole. The
// real-time signals end it too (kill -RTMIN), and so do the power and stack
// fault signals where the system has them.
constexpr int ending_signals[] = {
    SIGHUP,
    SIGINT,
    SIGQUIT,
    SIGTERM,
    SIGPIPE,
    SIGALRM,
    SIGUSR1,
    SIGUSR2,
    SIGXCPU,
    SIGXFSZ,
    SIGVTALRM,
    SIGPROF,
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
};

sigset_t ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : ending_signals) sigaddset(&set, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
    return set;
}

void (*signal_taken)(int signal) = nullptr;

void watch_signals(void* /*unused*/) {
    const sigset_t set = ending_set();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) == 0) signal_taken(signal);
    }
}

}  // namespace

bool hold_ending_signals(void (*taken)(int signal)) {
    const sigset_t set = ending_set();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
    signal_taken = taken;
    Thread watcher;
    if (!start_thread(&watcher, watch_signals, nullptr)) return false;
    pthread_detach(watcher.native);
    return true;
}

void end_as_signalled(int signal) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // Raised on this thread first and then let through: it ends the process
    // as it arrives, and the thread that takes signals never sees it.
    raise(signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + signal);
}

}  // namespace platform
