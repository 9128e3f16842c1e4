// What the parts of the freezer share: the helper (freeze_helper_win.cpp), finding the threads
// (freeze_threads_win.cpp) and the hold (freeze_win.cpp, with its state in hold_state_win.h).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace freeze {

inline LONG Load(const LONG& v) {
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
inline void Store(LONG& v, LONG x) {
    __atomic_store_n(&v, x, __ATOMIC_RELEASE);
}
// From `from` to `to`, when it is `from`: whoever takes a mark first acts on it.
inline bool Take(LONG& mark, LONG from, LONG to) {
    return __atomic_compare_exchange_n(&mark, &from, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

inline LONGLONG Ticks() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}
extern double g_ticksPerMs;
inline LONGLONG TicksIn(double ms) {
    return Ticks() + static_cast<LONGLONG>(g_ticksPerMs * ms);
}

// A spin that leaves the core to another thread now and then: on a machine with few cores the
// threads being suspended need one to stop on.
inline void Pause(unsigned* spins) {
    if (++*spins % 64 == 0)
        SwitchToThread();
    else
        YieldProcessor();
}

// --- finding threads ---

constexpr size_t kMaxThreads = 1024;

// Every thread met is kept open, which pins its id: a new thread can reuse an id only once
// the old thread's last handle is closed, so "seen" always means this very thread.
struct Seen {
    DWORD id;
    HANDLE handle;
    LONG suspended;  // a Mark: whoever takes kOurs (to kNotOurs) resumes
    uint32_t eip;    // 0 for a thread that has ended
    LONG job;        // the helper's read of it
};
enum Mark : LONG {
    kNotOurs,    // not suspended by us, or resumed since
    kOurs,       // suspended by us, not yet resumed
    kInFlight,   // the holder is in its call to suspend it
    kTakenOver,  // resumed by the helper while the holder was stopped in that call
};
extern Seen g_seen[kMaxThreads];
extern size_t g_seenCount;

enum class Found {
    Listed,    // every thread not met before is kept
    Unopened,  // a thread that exists could not be opened: it cannot be held
    NoList,    // no thread list to be had
};
bool PrepareThreadList();
// By handle, unless the system has no such walk or the tests ask for snapshots.
bool WalkByHandles();
bool CanWalkThreads(bool byHandle);
// Keeps every other thread not met before (but the helper); fresh tells whether any was.
// Threads that ended are passed over, whether or not the list still names them.
Found ListThreads(bool byHandle, bool* fresh);
// Threads not met before, from the last one met on.
Found LookForNewThreads(bool byHandle, bool* fresh);
// Closes every kept handle but `inUse` and forgets them.
void ForgetThreads(HANDLE inUse);

// --- the helper ---

enum JobOp : LONG { kRead, kMove };

bool HaveHelper();
DWORD HelperId();
// Starts a freeze's spinning; false when the helper does not come in time.
bool ArmHelper();
// Hands the helper a job; false when a freeze has given it too many.
bool PostJob(HANDLE target, JobOp op, uint32_t eip, LONG* index);
// Until the helper has done job n; false when the deadline came first or the job failed.
bool AwaitJob(LONG n, LONGLONG deadline);
bool JobAnswered(LONG n);
uint32_t JobEip(LONG n);
bool HelperIdle();
// Ends the freeze's spinning: jobs still posted are not done.
void DisarmHelper();
// Waits for the helper to come back from its calls; when it does not in time it is given up and
// the handle of the thread it is stuck on is returned (it must stay open), else null.
HANDLE SettleHelper();

}  // namespace freeze
