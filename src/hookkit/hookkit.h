// Our inline-hooking kit. The plug-in calls only MH_Initialize, MH_CreateHook and MH_EnableHook
// and never unhooks; MH_DisableHook and MH_RemoveHook are there for mods living beside others
// (and for the tests that prove it).
//
// A hook writes one 5-byte jmp at the start of its target (or, for a routine that starts with
// a short jump of its own, in the padding before it; see MH_CreateHook). The jmp leads to a
// relay of the kit's own (`jmp [route]`), whose pointer names the detour while the hook is
// enabled and the trampoline while it is disabled, so enabling and disabling again never touch
// the target and work whatever another mod wrote there since. The trampolines and relays stay
// mapped for the life of the process, also after the module that made them is unloaded: a
// module that wants to be unloadable disables its hooks at detach (MH_DisableHook is the one
// call that needs no thread of its own, so it works under the loader lock), and whoever still
// jumps into our relay then reaches the original.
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
    MH_ERROR_PATCHED_OVER,
};

#define MH_ALL_HOOKS nullptr

// Once per process, before anything else.
//   MH_OK
//   MH_ERROR_ALREADY_INITIALIZED  a second call; the first one's state stays
//   MH_ERROR_MEMORY_ALLOC         no memory for trampolines or for holding threads (nor the
//                                 process's hold lock, a named mutex)
MH_STATUS MH_Initialize();

// Builds the hook's trampoline and, when original is not null, stores its address there
// before returning; nothing of the target changes until MH_EnableHook. A target that starts
// with a short jmp and has live code behind it is hooked
//   - where the jump leads, when it is another mod's: a hot-patch (EB F9 back onto a jmp rel32
//     in the five bytes before the target; that jmp is replaced), or a short jump to a jump out
//     (jmp rel32, jmp [abs32] or push imm32; ret, which is replaced);
//   - otherwise, when the five bytes before it are int3 padding, by a hot-patch of ours: our
//     jmp in the padding and EB F9 over the short jump, which the trampoline takes (so a routine
//     that starts by jumping to its own loop test enters the detour once per call);
//   - otherwise not at all (MH_ERROR_UNSUPPORTED_FUNCTION): where the jump leads may be inside
//     the routine.
// On any status but MH_OK nothing is created and *original is left as it was.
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
// replaced goes on in the trampoline. Each site is compared with what its hook took before
// the hold and again inside it, before any thread is moved for it: a site refused
// (MH_ERROR_PATCHED_OVER) is not written and its threads stay where they were. A hook whose
// site holds the bytes it took again (another library unhooked us by writing them back) counts
// as not enabled, and its jump is written again. Returns in bounded time, milliseconds as a
// rule: when the other threads cannot all be held and read in time, it lets them go and tries
// again, 8 tries in all. At the very worst: 2 s for the helper to start (4 s when every earlier
// helper was given up and none has ended), and in each try 1.5 s for the hold lock (a lock not
// had in that time ends the call), 2 s for the helper to answer, 0.1 s for the reads and 0.1 s
// for each thread moved, 1 s for a helper stuck in a call to come back; plus however long
// another library keeps the calling thread suspended. It
// starts a helper thread for the while and ends it before returning. Other copies of this kit
// in the process (other mods) hold threads one at a time with ours. When another library's
// freezer suspends the thread that holds ours, our helper lets our threads go within 20 ms, so
// that the other can finish, and the hold is tried again; when the calling thread is still
// suspended 1 s later, it also resumes the thread it was suspending (see StartContextHelper in
// freeze_win.h for what that may cost).
//   MH_OK                      also when there was nothing left to enable
//   MH_ERROR_NOT_INITIALIZED
//   MH_ERROR_NOT_CREATED       target is not MH_ALL_HOOKS and has no hook
//   MH_ERROR_THREADS_NOT_HELD  the threads could not be held safely now: nothing was patched.
//                              Try again later; a later call can succeed. Causes: no helper
//                              thread could start within 2 s (another thread holds the loader
//                              lock, e.g. sits in a slow DllMain; a helper so given up is
//                              replaced once its thread has ended), a thread that exists but
//                              may not be opened or suspended, threads that would not stop in
//                              time, another copy of the kit holding threads for over 1.5 s
//                              (that ends the call, after 1.5 s, with no further try), or
//                              every try met another freezer
//   MH_ERROR_MEMORY_PROTECT    some target could not be written: those stay as they were,
//                              the others are live
//   MH_ERROR_PATCHED_OVER      some target's first bytes changed since its hook was created
//                              (another hook was written there): those stay as they were, the
//                              others are live; remove such a hook and create it again
// A hook enabled before and disabled since is made live again without touching its target or
// holding any thread, unless its original bytes were written back meanwhile.
MH_STATUS MH_EnableHook(void* target);

// Takes one hook, or with MH_ALL_HOOKS every enabled one, out of the chain: from the next call
// on, the routine runs as if the detour were not there, while our jump stays written. Touches
// no target byte and holds no thread, so it works under another mod's hook as well as over it;
// a call already past the relay still finishes in the detour.
//   MH_OK                      also when there was nothing enabled
//   MH_ERROR_NOT_INITIALIZED
//   MH_ERROR_NOT_CREATED       target is not MH_ALL_HOOKS and has no hook
MH_STATUS MH_DisableHook(void* target);

// Writes the target's first bytes back as they were when the hook was created, with the other
// threads held, and forgets the hook: the target may be hooked again. Its trampoline and relay
// stay (a thread may still be in them, leaving for the target; one stopped between the two
// jumps of our hot-patch goes on at the relay). Only one target at a time.
//   MH_OK                      also when the site holds those bytes already (another library
//                              wrote them back): the hook is forgotten, nothing is written
//   MH_ERROR_NOT_INITIALIZED
//   MH_ERROR_NOT_CREATED       target has no hook (MH_ALL_HOOKS included)
//   MH_ERROR_PATCHED_OVER      the target holds neither our jump nor the bytes we took:
//                              another mod hooked it over ours (or wrote back bytes of its
//                              own), and writing ours back would cut that hook out.
//                              Nothing changes; disable ours instead, or remove it once the
//                              other mod has removed its own
//   MH_ERROR_THREADS_NOT_HELD  the threads could not be held safely now: nothing changed, the
//                              hook stays as it was; try again later, as for MH_EnableHook
//   MH_ERROR_MEMORY_PROTECT    the target could not be read or written: nothing changed
MH_STATUS MH_RemoveHook(void* target);
