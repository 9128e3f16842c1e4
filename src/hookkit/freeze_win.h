// Holding the process's other threads while code they may run is rewritten.
//
// Everything that costs a system round trip and need not happen while threads are held
// (finding and opening the threads, starting the helper) is done before the first suspension:
// the hold itself is one suspension, one register read and one resumption per thread, plus
// one look for threads started meanwhile.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "hookkit/hold_rules.h"

// Resolves what freezing needs, allocates its buffer and opens the process's hold lock (a
// mutex named "Local\KRV.HookKit.Hold.<process id in hex>", shared by every copy of the kit
// in the process, so that no two copies hold threads at once); before any freeze, outside
// loader lock trouble (it calls GetProcAddress and VirtualAlloc).
bool PrepareFreezer();

// Walks thread-list snapshots even where the system walks threads by handle, as systems
// without that walk do; for tests.
void FreezeBySnapshots(bool on);
// For tests: opening this thread fails, as for a thread we may not open (0: none).
void FailOpeningThread(DWORD id);

// A helper thread reads and writes the held threads' registers, so that a call which blocks
// (under Wine, on a thread caught while starting or exiting, until that thread runs again)
// costs a time limit instead of holding every thread for good. While a freeze runs it spins on
// memory for work instead of waiting on an event, so that handing it a read costs no system
// call. It also watches the holder, in two steps:
//   - the holder still for 20 ms during a hold and suspended by another thread (another
//     library's freezer that our hold caught in turn): it resumes every thread we suspended, so
//     that the other can finish and resume the holder; that try misses. From then on it waits
//     for the holder (a look every few milliseconds), taking next to no processor time, however
//     long the holder stays suspended.
//   - the holder still suspended 1 s on (far longer than an honest freezer holds: the other is
//     taken to be stuck on the thread our holder was suspending when it was stopped): it resumes
//     that thread too. Whether that thread's suspension was ours or the other's cannot be told;
//     when our holder goes on and its own lands after, it undoes it, so no thread we suspended
//     stays suspended. A freezer honest but slower than 1 s may so see one thread run early.
// Started before a freeze, with a time limit on its start (a thread cannot start while another
// holds the loader lock); false when it cannot be had. A helper given up is left to end by
// itself, and its slot is used again once it has.
bool StartContextHelper();
// Ends it. A helper still stuck in a call is left to end by itself when the call returns.
void StopContextHelper();

// Takes the hold lock (waiting at most 1.5 s), opens every other thread of the process but the
// helper, then suspends them all and reads each one's EIP (which also waits until its
// suspension is in force), then looks for threads started meanwhile and holds those too, until
// a look finds none. A thread that exists but cannot be opened misses the try. Takes no heap or
// loader lock. Whatever the result (FreezeResult, in hold_rules.h), ThawThreads must follow.
FreezeResult FreezeOtherThreads();

// Threads held by the last freeze, and where each stopped.
size_t FrozenCount();
uint32_t FrozenEip(size_t i);
// Moves a held thread to another instruction; false when the helper did not manage in time.
bool MoveFrozenThread(size_t i, uint32_t eip);

// Resumes exactly the threads it suspended (and the helper did not resume already), then
// forgets them once the helper has come back from any call on one of them (with a time limit;
// a helper that stays stuck is given up), and lets the hold lock go.
void ThawThreads();

// Where the last freeze's time went, in microseconds of the performance counter. The hold is
// from the first suspension to the last resumption.
struct FreezeTimes {
    double list;         // finding and opening the threads, before the hold
    double suspend;      // suspending them all
    double read;         // from then until every EIP was read
    double check;        // looking for threads started meanwhile (and holding them)
    double work;         // the caller's moves and writes between freeze and thaw
    double resume;       // resuming them all
    double hold;         // first suspension to last resumption
    unsigned threads;    // threads held
    unsigned late;       // of which found by the look for threads started meanwhile
    const char* missed;  // why the last try missed: null, or what could not be done in time
};
const FreezeTimes& LastFreezeTimes();
// Holds broken by the helper since the start (our holder suspended by another thread).
unsigned HoldsBroken();

// For tests: called inside the hold, after every EIP was read and before the look for threads
// started meanwhile.
void SetFreezeProbe(void (*probe)());
// For tests: called inside the hold right after each thread's suspension, before it is noted.
void SetSuspendProbe(void (*probe)(DWORD id));
// For tests: called inside the hold right before each thread's suspension, once it is marked.
void SetBeforeSuspendProbe(void (*probe)(DWORD id));
// For tests: the helper's thread id (0: none now).
DWORD ContextHelperId();
