// Holding the process's other threads while code they may run is rewritten.
#pragma once

#include <windows.h>

#include <cstddef>

// Resolves what freezing needs and allocates its buffer; before any freeze, outside loader lock
// trouble (it calls GetProcAddress and VirtualAlloc).
bool PrepareFreezer();

// Suspends every other thread of the process, taking the thread list again until it shows no
// thread not yet seen. Takes no heap or loader lock. False when a thread could not be recorded
// (too many threads, or no thread list); the threads already held must still be thawed.
bool FreezeOtherThreads();

// Threads that FreezeOtherThreads really suspended (failed suspensions are not listed).
size_t FrozenCount();
HANDLE FrozenThread(size_t i);

// Resumes exactly the threads it suspended and forgets them.
void ThawThreads();
