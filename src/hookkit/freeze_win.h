// Holding the process's other threads while code they may run is rewritten.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Resolves what freezing needs and allocates its buffer; before any freeze, outside loader lock
// trouble (it calls GetProcAddress and VirtualAlloc).
bool PrepareFreezer();

// Walks thread-list snapshots even where the system walks threads by handle, as systems
// without that walk do; for tests.
void FreezeBySnapshots(bool on);

// A helper thread reads and writes the frozen threads' registers, so that a call which blocks
// (under Wine, on a thread caught while starting or exiting, until that thread runs again)
// costs a time limit instead of holding every thread for good. Started before a freeze, with a
// time limit on its start; false when it cannot be had.
bool StartContextHelper();
// Ends it. A helper still stuck in a call is left to end by itself when the call returns.
void StopContextHelper();

enum class FreezeResult {
    Held,    // every other thread suspended, its suspension in force and its EIP read
    Missed,  // some thread could not be held or read in time: thaw, and it may work next time
    Failed,  // cannot be done in this process (no thread list, no helper): do not try again
};

// Suspends every other thread of the process but the helper, walking the thread list again
// until a walk shows no thread not yet held, then reads each one's EIP. Takes no heap or
// loader lock. Whatever the result, ThawThreads must follow.
FreezeResult FreezeOtherThreads();

// Threads held by the last freeze, and where each stopped.
size_t FrozenCount();
uint32_t FrozenEip(size_t i);
// Moves a held thread to another instruction; false when the helper did not manage in time.
bool MoveFrozenThread(size_t i, uint32_t eip);

// Resumes exactly the threads it suspended and forgets them, once the helper has come back
// from any call on one of them (with a time limit; a helper that stays stuck is given up).
void ThawThreads();
