// The two hosts' installers, and the pieces of the tick hook that live in hand-written code.
#pragma once

#include <cstdint>

#include "platform/platform.h"

enum class InstallResult : int32_t {
    Installed,
    Disabled,   // Enabled is 0: nothing touched
    KitFailed,  // the hooking kit did not initialise: nothing touched
    NotLive,    // the hooks could not be made live within kEnableBoundMs: nothing left touched
};

// How long an installer keeps trying to make its hooks live. Enabling needs a new thread for a
// moment (the kit's helper), and no thread can start while another thread holds the loader
// lock: a game thread in a slow DllMain, a loader going on with other plug-ins. Such holds last
// a few seconds at most; ten seconds outlasts them with room, and is still over while the
// player is in the game's menus, so a box that comes means a lock that is not let go. The bound
// counts from the first try: a worker kept waiting for the lock before it (its own start, the
// kit's set-up, while another plug-in sits in its DllMain) tries once it can, so that a camera
// that can be hooked then is hooked rather than given up with a box.
constexpr unsigned kEnableBoundMs = 10000;

// Filled by the kit when the tick hooks are created; the tick stubs leave through them.
extern "C" void* KrvTickTrampolineA;
extern "C" void* KrvTickTrampolineB;

// tick_detour_win.S. Host A: entered with the host routine's own registers, flags and stack.
// Host B: thiscall (object in ecx) with one float on the stack, removed on return.
extern "C" void KrvTickDetourA();
extern "C" void KrvTickDetourB();

namespace hosta {
inline void** const TickTrampoline = &KrvTickTrampolineA;
// What host code reads through the redirect site from installation on; never written.
extern const float RedirectValue;
InstallResult InstallHostA();
}  // namespace hosta

namespace hostb {
inline void** const TickTrampoline = &KrvTickTrampolineB;
InstallResult InstallHostB();
}  // namespace hostb

// With LiveTuning on and the hooks installed, the worker ends here: it watches the settings
// file's folder for good and publishes every settled save. Returns only when the folder cannot
// be watched.
void WatchSettingsFile();

// Points the 32-bit operand at `site` at `value` (one store), keeping the page's protection.
// False, and nothing written, when the bytes cannot be made writable.
bool ApplyConstantRedirect(HostAddress site, const float* value);
// Writes `operand` (what the site held before the redirect) back the same way.
bool UndoConstantRedirect(HostAddress site, uint32_t operand);
