// Our inline-hooking kit: the three operations the plug-in needs and nothing more.
#pragma once

enum MH_STATUS {
    MH_OK = 0,
    MH_ERROR_ALREADY_INITIALIZED,
    MH_ERROR_NOT_INITIALIZED,
    MH_ERROR_ALREADY_CREATED,
    MH_ERROR_NOT_EXECUTABLE,
    MH_ERROR_UNSUPPORTED_FUNCTION,
    MH_ERROR_MEMORY_ALLOC,
    MH_ERROR_MEMORY_PROTECT,
    MH_ERROR_NOT_CREATED,
    MH_ERROR_THREADS_NOT_HELD,
};

#define MH_ALL_HOOKS nullptr

// Once per process, before anything else.
//   MH_OK
//   MH_ERROR_ALREADY_INITIALIZED  a second call; the first one's state stays
//   MH_ERROR_MEMORY_ALLOC         no memory for trampolines or for holding threads
MH_STATUS MH_Initialize();

// Builds the hook's trampoline and, when original is not null, stores its address there
// before returning; nothing of the target changes until MH_EnableHook. On any status but
// MH_OK nothing is created and *original is left as it was.
//   MH_OK
//   MH_ERROR_NOT_INITIALIZED
//   MH_ERROR_ALREADY_CREATED       a hook exists on target, or the bytes the jump would
//                                  replace overlap those another hook replaces
//   MH_ERROR_NOT_EXECUTABLE        target or detour is not in executable memory, or target
//                                  has fewer than 5 bytes of it
//   MH_ERROR_UNSUPPORTED_FUNCTION  the first bytes cannot be moved (unknown or unmovable
//                                  instructions, a routine that ends within them), code after
//                                  them branches back into them, or the detour lies among them
//   MH_ERROR_MEMORY_ALLOC          no room for another hook
//   MH_ERROR_MEMORY_PROTECT        the trampoline could not be made executable
MH_STATUS MH_CreateHook(void* target, void* detour, void** original);

// Makes one hook, or with MH_ALL_HOOKS every created hook not yet enabled, live together,
// with the process's other threads held while patching; a thread stopped among the bytes
// replaced goes on in the trampoline. Returns in bounded time, milliseconds as a rule and some
// seconds at the very worst: when the other threads cannot all be held and read in time, it
// lets them go and tries again a few times. It starts a helper thread for the while and ends
// it before returning.
//   MH_OK                      also when there was nothing left to enable
//   MH_ERROR_NOT_INITIALIZED
//   MH_ERROR_NOT_CREATED       target is not MH_ALL_HOOKS and has no hook
//   MH_ERROR_THREADS_NOT_HELD  the threads could not be held safely: nothing was patched
//   MH_ERROR_MEMORY_PROTECT    some target could not be written: those stay as they were,
//                              the others are live
MH_STATUS MH_EnableHook(void* target);
