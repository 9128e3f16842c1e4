#include <windows.h>

#include <cstdint>
#include <cstring>

#include "hookkit/freeze_win.h"
#include "hookkit/hookkit.h"
#include "hookkit/x86_decode.h"
#include "hookkit/x86_relocate.h"

namespace {

constexpr size_t kMaxHooks = 128;  // the plug-in needs 2; the tests make many more
constexpr int kEnableTries = 8;
constexpr int kMaxFollow = 4;  // short jumps followed from a target to where its code is
// A pool slot: the trampoline, then the relay `jmp [route]` that the patch jumps to.
constexpr size_t kSlot = kMaxTrampoline + 8;
constexpr size_t kRelayLength = 6;

struct Hook {
    uint8_t* target;  // as the caller named it
    uint8_t* site;    // where the jump is written: target, or where its short jumps lead
    uint8_t* trampoline;
    uint8_t* relay;
    void** route;  // the relay's pointer: detour while live, trampoline while disabled
    void* detour;
    X86Relocation map;
    uint8_t taken[kPatchLength];  // the site's bytes the jump replaces
    bool patched;                 // the jump is written
    bool live;                    // and *route is the detour
    bool removed;                 // forgotten; its slot is never given out again
};

bool g_initialized;
// kMaxHooks slots of kSlot bytes, read-execute once written. Slots and routes are never freed:
// another hook may have copied a jump to our relay, and it must lead somewhere after our
// module is gone.
uint8_t* g_pool;
void** g_routes;  // kMaxHooks pointers, read-write
Hook g_hooks[kMaxHooks];
size_t g_hookCount;

Hook* FindHook(const void* target) {
    for (size_t i = 0; i < g_hookCount; ++i)
        if (!g_hooks[i].removed && g_hooks[i].target == target) return &g_hooks[i];
    return nullptr;
}

// Readable and executable bytes from p to the end of its region, or 0.
size_t ExecutableSpan(const void* p) {
    MEMORY_BASIC_INFORMATION m;
    if (!VirtualQuery(p, &m, sizeof m) || m.State != MEM_COMMIT) return 0;
    const DWORD prot = m.Protect & 0xFF;
    if ((m.Protect & PAGE_GUARD) || !(prot == PAGE_EXECUTE_READ || prot == PAGE_EXECUTE_READWRITE ||
                                      prot == PAGE_EXECUTE_WRITECOPY))
        return 0;
    return static_cast<size_t>(static_cast<const uint8_t*>(m.BaseAddress) + m.RegionSize -
                               static_cast<const uint8_t*>(p));
}

bool WriteCode(void* at, const void* bytes, size_t n, DWORD restore) {
    DWORD old;
    if (!VirtualProtect(at, n, PAGE_EXECUTE_READWRITE, &old)) return false;
    std::memcpy(at, bytes, n);
    VirtualProtect(at, n, restore ? restore : old, &old);
    FlushInstructionCache(GetCurrentProcess(), at, n);
    return true;
}

// A frozen thread stopped among the bytes about to be overwritten continues at the copy of
// the same instruction in the trampoline. False when it could not be moved in time.
bool MoveOutOfPatchedBytes(size_t thread, Hook* const* hooks, size_t n) {
    const uint32_t eip = FrozenEip(thread);
    for (size_t h = 0; h < n; ++h) {
        const Hook& k = *hooks[h];
        const uint32_t offset = eip - reinterpret_cast<uint32_t>(k.site);
        if (offset >= k.map.stolenLength) continue;
        for (size_t i = 0; i < k.map.count; ++i)
            if (k.map.oldOffset[i] == offset)
                return MoveFrozenThread(
                    thread, reinterpret_cast<uint32_t>(k.trampoline) + k.map.newOffset[i]);
    }
    return true;
}

void JumpTo(const void* at, const void* to, uint8_t (&jump)[kPatchLength]) {
    jump[0] = 0xE9;
    const uint32_t rel = reinterpret_cast<uint32_t>(to) - (reinterpret_cast<uint32_t>(at) + 5);
    std::memcpy(jump + 1, &rel, 4);
}

// The site still holds what it held at creation (for a patch) or our jump (for an unpatch):
// otherwise another hook wrote there since, and writing would cut it out of the chain.
bool SiteHolds(const Hook& h, bool ours) {
    uint8_t jump[kPatchLength];
    JumpTo(h.site, h.relay, jump);
    return std::memcmp(h.site, ours ? jump : h.taken, kPatchLength) == 0;
}

// A write of a hook's site, ready before the threads are held (the bytes worked out, the page
// made writable), so that the hold itself has nothing in it but a compare and the stores.
struct SiteWrite {
    Hook* hook;
    bool patch;                    // our jump in; otherwise the taken bytes back
    uint8_t bytes[kPatchLength];   // what is written
    uint8_t expect[kPatchLength];  // what must still be there
    DWORD protect;                 // what the page had
    bool done;
};

bool PrepareWrite(Hook& h, bool patch, SiteWrite* w) {
    uint8_t jump[kPatchLength];
    JumpTo(h.site, h.relay, jump);
    w->hook = &h;
    w->patch = patch;
    std::memcpy(w->bytes, patch ? jump : h.taken, kPatchLength);
    std::memcpy(w->expect, patch ? h.taken : jump, kPatchLength);
    w->done = false;
    return VirtualProtect(h.site, kPatchLength, PAGE_EXECUTE_READWRITE, &w->protect) != FALSE;
}

// Within one cache line an 8-byte exchange makes the five bytes appear whole at once to any
// thread that reads them, the three after them kept as they were; elsewhere they are copied.
void StoreSite(uint8_t* at, const uint8_t (&bytes)[kPatchLength]) {
    if ((reinterpret_cast<uintptr_t>(at) & 63) <= 64 - 8) {
        uint64_t old = *reinterpret_cast<volatile uint64_t*>(at);
        uint64_t now;
        do {
            now = old;
            std::memcpy(&now, bytes, kPatchLength);
        } while (!__atomic_compare_exchange_n(reinterpret_cast<uint64_t*>(at), &old, now, false,
                                              __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    } else {
        std::memcpy(at, bytes, kPatchLength);
    }
}

// Inside the hold. A site that no longer holds what it should is left alone (done stays false).
// Unpatching needs no thread moved: one in the trampoline runs the copies and jumps back past
// them, to bytes that never changed.
void WriteSite(SiteWrite& w) {
    Hook& h = *w.hook;
    if (std::memcmp(h.site, w.expect, kPatchLength) != 0) return;
    if (w.patch) InterlockedExchangePointer(h.route, h.detour);
    StoreSite(h.site, w.bytes);
    h.patched = h.live = w.patch;
    w.done = true;
}

// Pages back as they were, last first: two sites on one page each found it as the one before
// left it.
void FinishWrites(const SiteWrite* writes, size_t n) {
    for (size_t i = n; i-- > 0;) {
        DWORD old;
        VirtualProtect(writes[i].hook->site, kPatchLength, writes[i].protect, &old);
        FlushInstructionCache(GetCurrentProcess(), writes[i].hook->site, kPatchLength);
    }
}

// Makes the prepared writes with every other thread held, trying again a few times when they
// cannot all be held; first a thread stopped among the bytes of a hook in `moving` continues in
// its trampoline. False when the threads could not be held.
bool WhileHeld(SiteWrite* writes, size_t n, Hook* const* moving, size_t m) {
    // A thread caught while starting or ending may not be held this time; it is past that
    // moment soon after, so a few more tries follow before the kit gives up.
    bool held = false;
    if (!StartContextHelper()) return false;
    for (int attempt = 0; attempt < kEnableTries && !held; ++attempt) {
        if (attempt) Sleep(static_cast<DWORD>(attempt));
        // From here to ThawThreads nothing may take a heap or loader lock.
        const FreezeResult frozen = FreezeOtherThreads();
        held = frozen == FreezeResult::Held;
        for (size_t t = 0; held && t < FrozenCount(); ++t)
            held = MoveOutOfPatchedBytes(t, moving, m);
        if (held)
            for (size_t i = 0; i < n; ++i) WriteSite(writes[i]);
        ThawThreads();
        if (frozen == FreezeResult::Failed) break;
    }
    StopContextHelper();
    return held;
}

// The hook whose taken bytes hold p, if any.
Hook* HookCovering(uintptr_t p) {
    for (size_t i = 0; i < g_hookCount; ++i) {
        const uintptr_t t = reinterpret_cast<uintptr_t>(g_hooks[i].site);
        if (!g_hooks[i].removed && p - t < g_hooks[i].map.stolenLength) return &g_hooks[i];
    }
    return nullptr;
}

// A routine whose first instruction is a short jump with live code behind it (another mod's
// hot-patch, or its jump to a detour nearby) cannot take 5 bytes there: what follows the
// jump is still run, by that mod's own way back. Its callers all go where the jump leads, so
// the hook is placed there. Returns the relocation's status at the place chosen.
X86RelocateStatus Relocate(uint8_t* target, uint32_t trampolineAt, uint8_t* code, uint8_t** site,
                           X86Relocation* map) {
    uint8_t* at = target;
    for (int hop = 0;; ++hop) {
        const size_t span = ExecutableSpan(at);
        if (span < kPatchLength) return X86RelocateUndecodable;
        const X86RelocateStatus r =
            X86Relocate(at, span < kLookAhead ? span : kLookAhead, reinterpret_cast<uint32_t>(at),
                        code, kMaxTrampoline, trampolineAt, map);
        X86Instruction first;
        if (r != X86RelocateEndsEarly || hop == kMaxFollow || !X86Decode(at, span, &first) ||
            first.flow != X86FlowJmp8 || first.prefixLength != 0) {
            *site = at;
            return r;
        }
        at = at + 2 + static_cast<int8_t>(at[1]);
    }
}

}  // namespace

MH_STATUS MH_Initialize() {
    if (g_initialized) return MH_ERROR_ALREADY_INITIALIZED;
    g_pool = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, kMaxHooks * kSlot, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    g_routes = static_cast<void**>(VirtualAlloc(nullptr, kMaxHooks * sizeof(void*),
                                                MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!g_pool || !g_routes || !PrepareFreezer()) {
        if (g_pool) VirtualFree(g_pool, 0, MEM_RELEASE);
        if (g_routes) VirtualFree(g_routes, 0, MEM_RELEASE);
        g_pool = nullptr;
        g_routes = nullptr;
        return MH_ERROR_MEMORY_ALLOC;
    }
    g_initialized = true;
    return MH_OK;
}

MH_STATUS MH_CreateHook(void* target, void* detour, void** original) {
    if (!g_initialized) return MH_ERROR_NOT_INITIALIZED;
    const uintptr_t at = reinterpret_cast<uintptr_t>(target);
    if (FindHook(target) || HookCovering(at)) return MH_ERROR_ALREADY_CREATED;
    if (ExecutableSpan(target) < kPatchLength || !ExecutableSpan(detour))
        return MH_ERROR_NOT_EXECUTABLE;
    if (g_hookCount == kMaxHooks) return MH_ERROR_MEMORY_ALLOC;

    Hook& h = g_hooks[g_hookCount];
    h = Hook{};
    h.target = static_cast<uint8_t*>(target);
    h.trampoline = g_pool + g_hookCount * kSlot;
    h.relay = h.trampoline + kMaxTrampoline;
    h.route = g_routes + g_hookCount;
    h.detour = detour;
    uint8_t code[kSlot] = {};
    const X86RelocateStatus relocated =
        Relocate(h.target, reinterpret_cast<uint32_t>(h.trampoline), code, &h.site, &h.map);
    if (relocated == X86RelocateUndecodable && ExecutableSpan(h.site) < kPatchLength)
        return MH_ERROR_NOT_EXECUTABLE;
    if (relocated != X86RelocateOk) return MH_ERROR_UNSUPPORTED_FUNCTION;
    const uintptr_t site = reinterpret_cast<uintptr_t>(h.site);
    if (h.site != h.target && HookCovering(site)) return MH_ERROR_ALREADY_CREATED;
    // The jump written over another hook's bytes, or theirs over ours, would break both.
    for (size_t i = 0; i < g_hookCount; ++i)
        if (!g_hooks[i].removed &&
            reinterpret_cast<uintptr_t>(g_hooks[i].site) - site < h.map.stolenLength)
            return MH_ERROR_ALREADY_CREATED;
    // A detour among the bytes the jump replaces would jump into the jump.
    if (reinterpret_cast<uintptr_t>(detour) - site < h.map.stolenLength ||
        reinterpret_cast<uintptr_t>(detour) - at < kPatchLength)
        return MH_ERROR_UNSUPPORTED_FUNCTION;
    // The relay: jmp [route].
    code[kMaxTrampoline] = 0xFF;
    code[kMaxTrampoline + 1] = 0x25;
    std::memcpy(code + kMaxTrampoline + 2, &h.route, 4);
    *h.route = h.trampoline;
    std::memcpy(h.taken, h.site, kPatchLength);
    if (!WriteCode(h.trampoline, code, kMaxTrampoline + kRelayLength, PAGE_EXECUTE_READ))
        return MH_ERROR_MEMORY_PROTECT;
    ++g_hookCount;
    if (original) *original = h.trampoline;
    return MH_OK;
}

MH_STATUS MH_EnableHook(void* target) {
    if (!g_initialized) return MH_ERROR_NOT_INITIALIZED;
    Hook* pending[kMaxHooks];
    size_t n = 0;
    auto take = [&](Hook& h) {
        if (h.patched)
            h.live = true, InterlockedExchangePointer(h.route, h.detour);
        else
            pending[n++] = &h;
    };
    if (target == MH_ALL_HOOKS) {
        for (size_t i = 0; i < g_hookCount; ++i)
            if (!g_hooks[i].removed && !g_hooks[i].live) take(g_hooks[i]);
    } else {
        Hook* h = FindHook(target);
        if (!h) return MH_ERROR_NOT_CREATED;
        if (!h->live) take(*h);
    }
    if (n == 0) return MH_OK;

    // Everything that can be done while the threads run is done first.
    MH_STATUS status = MH_OK;
    SiteWrite writes[kMaxHooks];
    Hook* ready[kMaxHooks];
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        if (PrepareWrite(*pending[i], true, &writes[m]))
            ready[m++] = pending[i];
        else
            status = MH_ERROR_MEMORY_PROTECT;
    }
    if (m == 0) return status;
    const bool held = WhileHeld(writes, m, ready, m);
    FinishWrites(writes, m);
    if (!held) return MH_ERROR_THREADS_NOT_HELD;
    for (size_t i = 0; i < m; ++i)
        if (!writes[i].done) status = MH_ERROR_PATCHED_OVER;
    return status;
}

MH_STATUS MH_DisableHook(void* target) {
    if (!g_initialized) return MH_ERROR_NOT_INITIALIZED;
    Hook* one = target == MH_ALL_HOOKS ? nullptr : FindHook(target);
    if (target != MH_ALL_HOOKS && !one) return MH_ERROR_NOT_CREATED;
    for (size_t i = 0; i < g_hookCount; ++i) {
        Hook& h = g_hooks[i];
        if (h.removed || (one && &h != one) || !h.live) continue;
        // One aligned store: a call already past the relay finishes in the detour, every
        // later one goes straight to the trampoline.
        InterlockedExchangePointer(h.route, h.trampoline);
        h.live = false;
    }
    return MH_OK;
}

MH_STATUS MH_RemoveHook(void* target) {
    if (!g_initialized) return MH_ERROR_NOT_INITIALIZED;
    Hook* h = target == MH_ALL_HOOKS ? nullptr : FindHook(target);
    if (!h) return MH_ERROR_NOT_CREATED;
    if (h->patched) {
        // Checked before the threads are held too, so a refusal costs no freeze.
        if (!SiteHolds(*h, true)) return MH_ERROR_PATCHED_OVER;
        SiteWrite w;
        if (!PrepareWrite(*h, false, &w)) return MH_ERROR_MEMORY_PROTECT;
        const bool held = WhileHeld(&w, 1, nullptr, 0);
        FinishWrites(&w, 1);
        if (!held) return MH_ERROR_THREADS_NOT_HELD;
        if (!w.done) return MH_ERROR_PATCHED_OVER;
    }
    InterlockedExchangePointer(h->route, h->trampoline);
    h->live = false;
    h->removed = true;
    return MH_OK;
}
