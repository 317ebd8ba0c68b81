#include <windows.h>

#include <csignal>

#include "platform/threads.h"

namespace platform {

namespace {

PSRWLOCK srw(void** slot) { return reinterpret_cast<PSRWLOCK>(slot); }
PCONDITION_VARIABLE condition(void** slot) { return reinterpret_cast<PCONDITION_VARIABLE>(slot); }

}  // namespace

// An SRWLOCK and a CONDITION_VARIABLE are one pointer each, all zero when
// fresh (SRWLOCK_INIT, CONDITION_VARIABLE_INIT).
Mutex::Mutex() = default;
Mutex::~Mutex() = default;
void Mutex::lock() { AcquireSRWLockExclusive(srw(&slot_)); }
void Mutex::unlock() { ReleaseSRWLockExclusive(srw(&slot_)); }

SharedMutex::SharedMutex() = default;
SharedMutex::~SharedMutex() = default;
void SharedMutex::lock_shared() { AcquireSRWLockShared(srw(&slot_)); }
void SharedMutex::unlock_shared() { ReleaseSRWLockShared(srw(&slot_)); }
void SharedMutex::lock_exclusive() { AcquireSRWLockExclusive(srw(&slot_)); }
void SharedMutex::unlock_exclusive() { ReleaseSRWLockExclusive(srw(&slot_)); }

Condition::Condition() = default;
Condition::~Condition() = default;
void Condition::wait(Mutex& mutex) {
    SleepConditionVariableSRW(condition(&slot_), srw(&mutex.slot_), INFINITE, 0);
}
void Condition::wake_one() { WakeConditionVariable(condition(&slot_)); }
void Condition::wake_all() { WakeAllConditionVariable(condition(&slot_)); }

namespace {

struct Start {
    void (*run)(void*);
    void* context;
};

DWORD WINAPI run_thread(LPVOID start) {
    const Start* given = static_cast<Start*>(start);
    const Start copy = *given;
    HeapFree(GetProcessHeap(), 0, start);
    copy.run(copy.context);
    return 0;
}

}  // namespace

bool start_thread(Thread* thread, void (*run)(void* context), void* context) {
    void* block = HeapAlloc(GetProcessHeap(), 0, sizeof(Start));
    if (block == nullptr) return false;
    *static_cast<Start*>(block) = Start{run, context};
    thread->handle = CreateThread(nullptr, 0, run_thread, block, 0, nullptr);
    if (thread->handle != nullptr) return true;
    HeapFree(GetProcessHeap(), 0, block);
    return false;
}

void join_thread(Thread* thread) {
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    thread->handle = nullptr;
}

unsigned usable_processors() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    unsigned count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
        for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
    }
    return count > 0 ? count : 1;
}

// Handles have no limit a walk of folders reaches.
std::size_t descriptor_limit() { return 0; }

namespace {

void (*signal_taken)(int signal) = nullptr;

// Runs on a thread the system starts for the event; the process ends when
// it returns, so it waits here until the walk has stopped and ended the
// process itself.
BOOL WINAPI take_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    // The C library's numbers for the console's events, none of them 0.
    signal_taken(event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM);
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

bool hold_ending_signals(void (*taken)(int signal)) {
    signal_taken = taken;
    return SetConsoleCtrlHandler(take_console_event, TRUE) != 0;
}

void end_as_signalled(int /*signal*/) { ExitProcess(STATUS_CONTROL_C_EXIT); }

}  // namespace platform
