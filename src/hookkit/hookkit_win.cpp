#include <windows.h>

#include <cstdint>
#include <cstring>

#include "hookkit/freeze_win.h"
#include "hookkit/hookkit.h"
#include "hookkit/x86_decode.h"
#include "hookkit/x86_relocate.h"

namespace {

constexpr size_t kMaxHooks = 128;  // the plug-in needs 2; the tests make many more
// A pool slot: the trampoline, then the relay `jmp [route]` that the patch jumps to.
constexpr size_t kSlot = kMaxTrampoline + 8;
constexpr size_t kRelayLength = 6;
// Our own hot-patch: the jump in the five bytes of padding before the routine, then `jmp $-5`
// over the routine's first two bytes.
constexpr size_t kHotpatchLength = kPatchLength + 2;

struct Hook {
    uint8_t* target;  // as the caller named it
    uint8_t* site;    // where our bytes are written
    uint8_t* code;    // where the instructions the trampoline runs instead of them begin: site,
                      // or site + 5 when we hot-patch
    uint8_t* trampoline;
    uint8_t* relay;
    void** route;  // the relay's pointer: detour while live, trampoline while disabled
    void* detour;
    X86Relocation map;
    uint8_t length;                  // bytes written at site: kPatchLength or kHotpatchLength
    uint8_t taken[kHotpatchLength];  // what they replace
    bool patched;                    // our bytes are written
    bool live;                       // and *route is the detour
    bool removed;                    // forgotten; its slot is never given out again
};

bool g_initialized;
// kMaxHooks slots of kSlot bytes, read-execute once written. Slots and routes are never freed:
// another hook may have copied a jump to our relay, and it must lead somewhere after our
// module is gone.
uint8_t* g_pool;
void** g_routes;  // kMaxHooks pointers, read-write
Hook g_hooks[kMaxHooks];
size_t g_hookCount;

// Bytes from site that are ours or that the trampoline stands in for.
size_t Span(const Hook& h) {
    return static_cast<size_t>(h.code - h.site) + h.map.stolenLength;
}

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

// The n bytes at p can be read (a hooked module may have been unloaded since).
bool Readable(const void* p, size_t n) {
    auto committed = [](const void* at) {
        MEMORY_BASIC_INFORMATION m;
        return VirtualQuery(at, &m, sizeof m) && m.State == MEM_COMMIT && m.Protect != 0 &&
               !(m.Protect & (PAGE_GUARD | PAGE_NOACCESS));
    };
    return committed(p) && committed(static_cast<const uint8_t*>(p) + n - 1);
}

bool WriteCode(void* at, const void* bytes, size_t n, DWORD restore) {
    DWORD old;
    if (!VirtualProtect(at, n, PAGE_EXECUTE_READWRITE, &old)) return false;
    std::memcpy(at, bytes, n);
    VirtualProtect(at, n, restore ? restore : old, &old);
    FlushInstructionCache(GetCurrentProcess(), at, n);
    return true;
}

void JumpTo(const void* at, const void* to, uint8_t* jump) {
    jump[0] = 0xE9;
    const uint32_t rel = reinterpret_cast<uint32_t>(to) - (reinterpret_cast<uint32_t>(at) + 5);
    std::memcpy(jump + 1, &rel, 4);
}

// What the hook writes at its site: the jump to its relay (and our hot-patch's jmp $-5).
void OurBytes(const Hook& h, uint8_t (&bytes)[kHotpatchLength]) {
    JumpTo(h.site, h.relay, bytes);
    bytes[5] = 0xEB;
    bytes[6] = 0xF9;
}

// The site still holds what it held at creation (for a patch) or our bytes (for an unpatch):
// otherwise another hook wrote there since, and writing would cut it out of the chain.
bool SiteHolds(const Hook& h, bool ours) {
    uint8_t bytes[kHotpatchLength];
    OurBytes(h, bytes);
    return Readable(h.site, h.length) && std::memcmp(h.site, ours ? bytes : h.taken, h.length) == 0;
}

// A written hook whose site holds the bytes it took again was unhooked by another library
// writing the original back: the site is unwritten, and the hook is out of the chain.
void NoticeWrittenBack(Hook& h) {
    if (!h.patched || !SiteHolds(h, false)) return;
    InterlockedExchangePointer(h.route, h.trampoline);
    h.patched = h.live = false;
}

// A write of a hook's site, ready before the threads are held (the bytes worked out, the page
// made writable), so that the hold itself has nothing in it but compares, moves and stores.
struct SiteWrite {
    Hook* hook;
    bool patch;                       // our bytes in; otherwise the taken bytes back
    uint8_t bytes[kHotpatchLength];   // what is written
    uint8_t expect[kHotpatchLength];  // what must still be there
    DWORD protect;                    // what the page had
    bool go;                          // inside the hold: the site holds `expect`
    bool done;
};

bool PrepareWrite(Hook& h, bool patch, SiteWrite* w) {
    uint8_t ours[kHotpatchLength];
    OurBytes(h, ours);
    w->hook = &h;
    w->patch = patch;
    std::memcpy(w->bytes, patch ? ours : h.taken, h.length);
    std::memcpy(w->expect, patch ? h.taken : ours, h.length);
    w->go = w->done = false;
    return VirtualProtect(h.site, h.length, PAGE_EXECUTE_READWRITE, &w->protect) != FALSE;
}

// A held thread stopped where a site about to be written changes under it goes on where the
// same instruction is after the write: among the bytes taken, at its copy in the trampoline;
// between our hot-patch's two jumps, when they are taken out, at the relay the second one led
// to. Taking a 5-byte jump out needs no move: a thread in the trampoline runs the copies and
// jumps back past them, to bytes that never changed. False when it could not be moved in time.
bool MoveOutOfWrittenBytes(size_t thread, const SiteWrite* writes, size_t n) {
    const uint32_t eip = FrozenEip(thread);
    for (size_t w = 0; w < n; ++w) {
        if (!writes[w].go) continue;
        const Hook& h = *writes[w].hook;
        if (!writes[w].patch) {
            if (h.code != h.site && eip == reinterpret_cast<uint32_t>(h.site))
                return MoveFrozenThread(thread, reinterpret_cast<uint32_t>(h.relay));
            continue;
        }
        const uint32_t offset = eip - reinterpret_cast<uint32_t>(h.code);
        if (offset >= h.map.stolenLength) continue;
        for (size_t i = 0; i < h.map.count; ++i)
            if (h.map.oldOffset[i] == offset)
                return MoveFrozenThread(
                    thread, reinterpret_cast<uint32_t>(h.trampoline) + h.map.newOffset[i]);
    }
    return true;
}

// Within one cache line an 8-byte exchange makes the bytes appear whole at once to any thread
// that reads them, those after them kept as they were; elsewhere they are copied.
void StoreSite(uint8_t* at, const uint8_t* bytes, size_t n) {
    if ((reinterpret_cast<uintptr_t>(at) & 63) <= 64 - 8) {
        uint64_t old = *reinterpret_cast<volatile uint64_t*>(at);
        uint64_t now;
        do {
            now = old;
            std::memcpy(&now, bytes, n);
        } while (!__atomic_compare_exchange_n(reinterpret_cast<uint64_t*>(at), &old, now, false,
                                              __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    } else {
        std::memcpy(at, bytes, n);
    }
}

// Inside the hold, after the compare and the moves.
void WriteSite(SiteWrite& w) {
    Hook& h = *w.hook;
    if (w.patch) InterlockedExchangePointer(h.route, h.detour);
    StoreSite(h.site, w.bytes, h.length);
    h.patched = h.live = w.patch;
    w.done = true;
}

// Pages back as they were, last first: two sites on one page each found it as the one before
// left it.
void FinishWrites(const SiteWrite* writes, size_t n) {
    for (size_t i = n; i-- > 0;) {
        DWORD old;
        const Hook& h = *writes[i].hook;
        VirtualProtect(h.site, h.length, writes[i].protect, &old);
        FlushInstructionCache(GetCurrentProcess(), h.site, h.length);
    }
}

// Makes the prepared writes with every other thread held, trying again a few times when they
// cannot all be held (TryToHold). A site that no longer holds what it should (another writer
// changed it) is left alone, done staying false, and no thread is moved for it: one stopped
// among its bytes goes on in what is there now, not in our copies of what was. False when the
// threads could not be held.
bool WhileHeld(SiteWrite* writes, size_t n) {
    if (!StartContextHelper()) return false;
    bool held = false;
    const auto once = [&] {
        // From here to ThawThreads nothing may take a heap or loader lock.
        const FreezeResult frozen = FreezeOtherThreads();
        held = frozen == FreezeResult::Held;
        for (size_t i = 0; held && i < n; ++i)
            writes[i].go =
                std::memcmp(writes[i].hook->site, writes[i].expect, writes[i].hook->length) == 0;
        // A thread moved before a later one misses stays moved; the copies it runs are those of
        // bytes still in place, so it runs what it would have.
        for (size_t t = 0; held && t < FrozenCount(); ++t)
            held = MoveOutOfWrittenBytes(t, writes, n);
        if (held)
            for (size_t i = 0; i < n; ++i)
                if (writes[i].go) WriteSite(writes[i]);
        ThawThreads();
        // Held, but a thread that could not be moved in time: a miss, tried again.
        if (frozen == FreezeResult::Held && !held) return FreezeResult::Missed;
        return frozen;
    };
    TryToHold(once, [](int ms) { Sleep(static_cast<DWORD>(ms)); });
    StopContextHelper();
    return held;
}

// The hook whose span holds p, if any.
Hook* HookCovering(uintptr_t p) {
    for (size_t i = 0; i < g_hookCount; ++i) {
        const uintptr_t t = reinterpret_cast<uintptr_t>(g_hooks[i].site);
        if (!g_hooks[i].removed && p - t < Span(g_hooks[i])) return &g_hooks[i];
    }
    return nullptr;
}

// The first bytes of a routine at `at`, moved into a trampoline, with our jump over them.
X86RelocateStatus RelocateAt(uint8_t* at, uint32_t trampolineAt, uint8_t* out, Hook* h) {
    h->site = h->code = at;
    h->length = kPatchLength;
    const size_t span = ExecutableSpan(at);
    if (span < kPatchLength) return X86RelocateUndecodable;
    return X86Relocate(at, span < kLookAhead ? span : kLookAhead, reinterpret_cast<uint32_t>(at),
                       out, kMaxTrampoline, trampolineAt, &h->map);
}

// A jump out of the routine as another mod writes one to reach its detour: jmp rel32,
// jmp [abs32], push imm32; ret.
bool JumpsOut(const uint8_t* p) {
    const size_t span = ExecutableSpan(p);
    return (span >= 5 && p[0] == 0xE9) || (span >= 6 && p[0] == 0xFF && p[1] == 0x25) ||
           (span >= 6 && p[0] == 0x68 && p[5] == 0xC3);
}

// Where a hook goes. A routine whose first instruction is a short jump with live code behind
// it cannot take 5 bytes there: the code behind the jump is run by ways we do not see (a loop
// rotated behind a jump to its test branches back right behind it). Its callers all go where
// the jump leads, but that place may be inside the routine, and a hook there would run once
// per pass. So the jump is followed only where it is another mod's: a hot-patch (jmp $-5 onto
// a jmp rel32 in the five bytes before), or a short jump to a jump out. Otherwise, with five
// int3s of padding before the routine (no code runs into those), we hot-patch it ourselves and
// the trampoline takes the short jump; without them the routine cannot be hooked.
X86RelocateStatus Place(uint8_t* target, uint32_t trampolineAt, uint8_t* out, Hook* h) {
    const X86RelocateStatus first = RelocateAt(target, trampolineAt, out, h);
    X86Instruction jump;
    if (first != X86RelocateEndsEarly || !X86Decode(target, ExecutableSpan(target), &jump) ||
        jump.flow != X86FlowJmp8 || jump.prefixLength != 0)
        return first;
    uint8_t* const to = target + 2 + static_cast<int8_t>(target[1]);
    uint8_t* const before = target - kPatchLength;
    const bool room = ExecutableSpan(before) >= kHotpatchLength;
    if (target[1] == 0xF9 && room && before[0] == 0xE9)
        return RelocateAt(before, trampolineAt, out, h);
    if (JumpsOut(to)) return RelocateAt(to, trampolineAt, out, h);
    bool padding = room;
    for (size_t i = 0; padding && i < kPatchLength; ++i) padding = before[i] == 0xCC;
    if (!padding ||
        reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(before) < kHotpatchLength)
        return first;
    h->site = before;
    h->code = target;
    h->length = kHotpatchLength;
    h->map = X86Relocation{};
    h->map.stolenLength = 2;
    h->map.trampolineLength = kPatchLength;
    h->map.count = 1;
    JumpTo(reinterpret_cast<const void*>(trampolineAt), to, out);
    return X86RelocateOk;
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
        Place(h.target, reinterpret_cast<uint32_t>(h.trampoline), code, &h);
    if (relocated == X86RelocateUndecodable && ExecutableSpan(h.site) < kPatchLength)
        return MH_ERROR_NOT_EXECUTABLE;
    if (relocated != X86RelocateOk) return MH_ERROR_UNSUPPORTED_FUNCTION;
    const uintptr_t site = reinterpret_cast<uintptr_t>(h.site);
    if (h.site != h.target && HookCovering(site)) return MH_ERROR_ALREADY_CREATED;
    // The jump written over another hook's bytes, or theirs over ours, would break both.
    for (size_t i = 0; i < g_hookCount; ++i)
        if (!g_hooks[i].removed && reinterpret_cast<uintptr_t>(g_hooks[i].site) - site < Span(h))
            return MH_ERROR_ALREADY_CREATED;
    // A detour among the bytes the jump replaces would jump into the jump.
    if (reinterpret_cast<uintptr_t>(detour) - site < Span(h) ||
        reinterpret_cast<uintptr_t>(detour) - at < kPatchLength)
        return MH_ERROR_UNSUPPORTED_FUNCTION;
    // The relay: jmp [route].
    code[kMaxTrampoline] = 0xFF;
    code[kMaxTrampoline + 1] = 0x25;
    std::memcpy(code + kMaxTrampoline + 2, &h.route, 4);
    *h.route = h.trampoline;
    std::memcpy(h.taken, h.site, h.length);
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
        NoticeWrittenBack(h);
        if (h.live) return;
        if (h.patched)
            h.live = true, InterlockedExchangePointer(h.route, h.detour);
        else
            pending[n++] = &h;
    };
    if (target == MH_ALL_HOOKS) {
        for (size_t i = 0; i < g_hookCount; ++i)
            if (!g_hooks[i].removed) take(g_hooks[i]);
    } else {
        Hook* h = FindHook(target);
        if (!h) return MH_ERROR_NOT_CREATED;
        take(*h);
    }
    if (n == 0) return MH_OK;

    // Everything that can be done while the threads run is done first; a site already changed
    // is refused here too, so that a refusal alone costs no hold.
    MH_STATUS status = MH_OK;
    SiteWrite writes[kMaxHooks];
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!Readable(pending[i]->site, pending[i]->length)) {
            if (status == MH_OK) status = MH_ERROR_MEMORY_PROTECT;
        } else if (!SiteHolds(*pending[i], false)) {
            status = MH_ERROR_PATCHED_OVER;
        } else if (PrepareWrite(*pending[i], true, &writes[m])) {
            ++m;
        } else if (status == MH_OK) {
            status = MH_ERROR_MEMORY_PROTECT;
        }
    }
    if (m == 0) return status;
    const bool held = WhileHeld(writes, m);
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
    if (!Readable(h->site, h->length)) return MH_ERROR_MEMORY_PROTECT;
    NoticeWrittenBack(*h);
    if (h->patched) {
        // Checked before the threads are held too, so a refusal costs no freeze.
        if (!SiteHolds(*h, true)) return MH_ERROR_PATCHED_OVER;
        SiteWrite w;
        if (!PrepareWrite(*h, false, &w)) return MH_ERROR_MEMORY_PROTECT;
        const bool held = WhileHeld(&w, 1);
        FinishWrites(&w, 1);
        if (!held) return MH_ERROR_THREADS_NOT_HELD;
        if (!w.done) return MH_ERROR_PATCHED_OVER;
    }
    InterlockedExchangePointer(h->route, h->trampoline);
    h->live = false;
    h->removed = true;
    return MH_OK;
}
