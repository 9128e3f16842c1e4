#include <windows.h>

#include <cstdint>
#include <cstring>

#include "hookkit/freeze_win.h"
#include "hookkit/hookkit.h"
#include "hookkit/x86_relocate.h"

namespace {

constexpr size_t kMaxHooks = 128;  // the plug-in needs 2; the tests make many more
constexpr int kEnableTries = 8;

struct Hook {
    uint8_t* target;
    uint8_t* trampoline;
    void* detour;
    X86Relocation map;
    bool enabled;
};

bool g_initialized;
uint8_t* g_pool;  // kMaxHooks slots of kMaxTrampoline bytes, read-execute once written
Hook g_hooks[kMaxHooks];
size_t g_hookCount;

Hook* FindHook(const void* target) {
    for (size_t i = 0; i < g_hookCount; ++i)
        if (g_hooks[i].target == target) return &g_hooks[i];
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
        const uint32_t offset = eip - reinterpret_cast<uint32_t>(k.target);
        if (offset >= k.map.stolenLength) continue;
        for (size_t i = 0; i < k.map.count; ++i)
            if (k.map.oldOffset[i] == offset)
                return MoveFrozenThread(
                    thread, reinterpret_cast<uint32_t>(k.trampoline) + k.map.newOffset[i]);
    }
    return true;
}

// A hook's jump, ready before the threads are held: its bytes made writable, so that the hold
// itself has nothing but stores in it.
struct PendingPatch {
    Hook* hook;
    uint8_t jump[kPatchLength];
    DWORD protect;  // what the bytes had
};

bool PreparePatch(Hook* h, PendingPatch* p) {
    p->hook = h;
    p->jump[0] = 0xE9;
    const uint32_t rel =
        reinterpret_cast<uint32_t>(h->detour) - (reinterpret_cast<uint32_t>(h->target) + 5);
    std::memcpy(p->jump + 1, &rel, 4);
    return VirtualProtect(h->target, kPatchLength, PAGE_EXECUTE_READWRITE, &p->protect) != FALSE;
}

// Within one cache line an 8-byte exchange makes the jump appear whole at once to any thread
// that reads it, the three bytes after it kept as they were; elsewhere the bytes are copied.
void WriteJump(const PendingPatch& p) {
    uint8_t* at = p.hook->target;
    if ((reinterpret_cast<uintptr_t>(at) & 63) <= 64 - 8) {
        uint64_t old = *reinterpret_cast<volatile uint64_t*>(at);
        uint64_t now;
        do {
            now = old;
            std::memcpy(&now, p.jump, kPatchLength);
        } while (!__atomic_compare_exchange_n(reinterpret_cast<uint64_t*>(at), &old, now, false,
                                              __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    } else {
        std::memcpy(at, p.jump, kPatchLength);
    }
    p.hook->enabled = true;
}

void FinishPatch(const PendingPatch& p) {
    DWORD old;
    VirtualProtect(p.hook->target, kPatchLength, p.protect, &old);
    FlushInstructionCache(GetCurrentProcess(), p.hook->target, kPatchLength);
}

// The hook whose taken bytes hold p, if any.
Hook* HookCovering(uintptr_t p) {
    for (size_t i = 0; i < g_hookCount; ++i) {
        const uintptr_t t = reinterpret_cast<uintptr_t>(g_hooks[i].target);
        if (p - t < g_hooks[i].map.stolenLength) return &g_hooks[i];
    }
    return nullptr;
}

}  // namespace

MH_STATUS MH_Initialize() {
    if (g_initialized) return MH_ERROR_ALREADY_INITIALIZED;
    g_pool = static_cast<uint8_t*>(VirtualAlloc(nullptr, kMaxHooks * kMaxTrampoline,
                                                MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!g_pool) return MH_ERROR_MEMORY_ALLOC;
    if (!PrepareFreezer()) {
        VirtualFree(g_pool, 0, MEM_RELEASE);
        g_pool = nullptr;
        return MH_ERROR_MEMORY_ALLOC;
    }
    g_initialized = true;
    return MH_OK;
}

MH_STATUS MH_CreateHook(void* target, void* detour, void** original) {
    if (!g_initialized) return MH_ERROR_NOT_INITIALIZED;
    const uintptr_t at = reinterpret_cast<uintptr_t>(target);
    if (HookCovering(at)) return MH_ERROR_ALREADY_CREATED;
    const size_t span = ExecutableSpan(target);
    if (span < kPatchLength || !ExecutableSpan(detour)) return MH_ERROR_NOT_EXECUTABLE;
    if (g_hookCount == kMaxHooks) return MH_ERROR_MEMORY_ALLOC;

    Hook& h = g_hooks[g_hookCount];
    h.target = static_cast<uint8_t*>(target);
    h.trampoline = g_pool + g_hookCount * kMaxTrampoline;
    h.detour = detour;
    h.enabled = false;
    uint8_t code[kMaxTrampoline];
    if (X86Relocate(h.target, span < kLookAhead ? span : kLookAhead, static_cast<uint32_t>(at),
                    code, sizeof code, reinterpret_cast<uint32_t>(h.trampoline),
                    &h.map) != X86RelocateOk)
        return MH_ERROR_UNSUPPORTED_FUNCTION;
    // The jump written over another hook's bytes, or theirs over ours, would break both.
    for (size_t i = 0; i < g_hookCount; ++i)
        if (reinterpret_cast<uintptr_t>(g_hooks[i].target) - at < h.map.stolenLength)
            return MH_ERROR_ALREADY_CREATED;
    // A detour among the bytes the jump replaces would jump into the jump.
    if (reinterpret_cast<uintptr_t>(detour) - at < h.map.stolenLength)
        return MH_ERROR_UNSUPPORTED_FUNCTION;
    if (!WriteCode(h.trampoline, code, h.map.trampolineLength, PAGE_EXECUTE_READ))
        return MH_ERROR_MEMORY_PROTECT;
    ++g_hookCount;
    if (original) *original = h.trampoline;
    return MH_OK;
}

MH_STATUS MH_EnableHook(void* target) {
    if (!g_initialized) return MH_ERROR_NOT_INITIALIZED;
    Hook* pending[kMaxHooks];
    size_t n = 0;
    if (target == MH_ALL_HOOKS) {
        for (size_t i = 0; i < g_hookCount; ++i)
            if (!g_hooks[i].enabled) pending[n++] = &g_hooks[i];
    } else {
        Hook* h = FindHook(target);
        if (!h) return MH_ERROR_NOT_CREATED;
        if (!h->enabled) pending[n++] = h;
    }
    if (n == 0) return MH_OK;

    // Everything that can be done while the threads run is done first.
    MH_STATUS status = MH_OK;
    PendingPatch patches[kMaxHooks];
    Hook* ready[kMaxHooks];
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        if (PreparePatch(pending[i], &patches[m]))
            ready[m++] = pending[i];
        else
            status = MH_ERROR_MEMORY_PROTECT;
    }
    if (m == 0) return status;

    // A thread caught while starting or ending may not be held this time; it is past that
    // moment soon after, so a few more tries follow before the kit gives up.
    bool patched = false;
    if (StartContextHelper()) {
        for (int attempt = 0; attempt < kEnableTries && !patched; ++attempt) {
            if (attempt) Sleep(static_cast<DWORD>(attempt));
            // From here to ThawThreads nothing may take a heap or loader lock.
            const FreezeResult frozen = FreezeOtherThreads();
            bool held = frozen == FreezeResult::Held;
            for (size_t t = 0; held && t < FrozenCount(); ++t)
                held = MoveOutOfPatchedBytes(t, ready, m);
            if (held)
                for (size_t i = 0; i < m; ++i) WriteJump(patches[i]);
            patched = held;
            ThawThreads();
            if (frozen == FreezeResult::Failed) break;
        }
        StopContextHelper();
    }
    for (size_t i = 0; i < m; ++i) FinishPatch(patches[i]);
    return patched ? status : MH_ERROR_THREADS_NOT_HELD;
}
