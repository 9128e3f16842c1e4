// Our kit beside another mod's detour writer on the same routines: every order of hooking,
// disabling and removing, and routines that start with what other mods leave. One kit per
// process, so every test shares it; each order gets fresh copies of its routines.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "hookkit/freeze_win.h"
#include "hookkit/hookkit.h"
#include "other_writer.h"

extern "C" {
extern volatile LONG co_original __asm__("co_original");
extern volatile LONG co_mod __asm__("co_mod");
extern const unsigned char co_a_camera[] __asm__("co_a_camera");
extern const unsigned char co_a_camera_end[] __asm__("co_a_camera_end");
extern const unsigned char co_b_camera[] __asm__("co_b_camera");
extern const unsigned char co_b_camera_end[] __asm__("co_b_camera_end");
extern const unsigned char co_a_tick[] __asm__("co_a_tick");
extern const unsigned char co_a_tick_end[] __asm__("co_a_tick_end");
int co_jmp32(int) __asm__("co_jmp32");
int co_jmpmem(int) __asm__("co_jmpmem");
int co_call32(int) __asm__("co_call32");
int co_hotpatch(int) __asm__("co_hotpatch");
int co_hotpatched(int) __asm__("co_hotpatched");
int co_short(int) __asm__("co_short");
int co_short_jmp32(int) __asm__("co_short_jmp32");
int co_short_jmpmem(int) __asm__("co_short_jmpmem");
int co_short_pushret(int) __asm__("co_short_pushret");
extern const unsigned char co_padded_block[] __asm__("co_padded_block");
extern const unsigned char co_padded_end[] __asm__("co_padded_end");
extern const unsigned char co_park_done[] __asm__("co_park_done");
extern volatile int co_park_result __asm__("co_park_result");
}

namespace {

using Fn = int (*)(int);

void EnsureKit() {
    static const MH_STATUS first = MH_Initialize();
    ASSERT_EQ(first, MH_OK);
}

// Each hook, ours or theirs, gets a detour of its own that counts and calls on.
constexpr int kSlots = 128;
int g_ours, g_theirs;
Fn g_ourNext[kSlots], g_theirNext[kSlots];
template <int I>
int Ours(int a) {
    ++g_ours;
    return g_ourNext[I](a);
}
template <int I>
int Theirs(int a) {
    ++g_theirs;
    return g_theirNext[I](a);
}
template <int... I>
constexpr auto Table(std::integer_sequence<int, I...>, bool ours) {
    return std::array<Fn, sizeof...(I)>{(ours ? &Ours<I> : &Theirs<I>)...};
}
const auto kOurs = Table(std::make_integer_sequence<int, kSlots>{}, true);
const auto kTheirs = Table(std::make_integer_sequence<int, kSlots>{}, false);
int g_nextSlot;

void* P(Fn f) {
    return reinterpret_cast<void*>(f);
}

// A fresh copy of a block of code, in a page of its own.
unsigned char* Copy(const unsigned char* from, const unsigned char* to) {
    auto* page = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    std::memcpy(page, from, static_cast<size_t>(to - from));
    DWORD old;
    VirtualProtect(page, 4096, PAGE_EXECUTE_READ, &old);
    FlushInstructionCache(GetCurrentProcess(), page, 4096);
    return page;
}

// What a library that restores routines from their file does: the first bytes as they were.
void WriteBack(unsigned char* at, const unsigned char* bytes, size_t n) {
    DWORD old;
    VirtualProtect(at, n, PAGE_EXECUTE_READWRITE, &old);
    std::memcpy(at, bytes, n);
    VirtualProtect(at, n, old, &old);
    FlushInstructionCache(GetCurrentProcess(), at, n);
}

// One call of the routine: its result and who ran, as (ours, theirs, original, mod) counts.
struct Ran {
    int result, ours, theirs, original, mod;
};
Ran Call(Fn f, int a) {
    const int o = g_ours, t = g_theirs;
    const LONG orig = co_original, mod = co_mod;
    const int r = f(a);
    return {r, g_ours - o, g_theirs - t, static_cast<int>(co_original - orig),
            static_cast<int>(co_mod - mod)};
}

enum Op { OursHook, OursCreate, OursEnable, OursDisable, OursRemove, TheirsHook, TheirsRemove,
          TheirsBlind, Restored };
const char* const kOpNames[] = {"ours hook", "ours create", "ours enable", "ours disable",
                                "ours remove", "theirs hook", "theirs remove",
                                "theirs blind removal", "our bytes written back"};
struct Step {
    Op op;
    MH_STATUS status;  // theirs: MH_OK when done, MH_ERROR_PATCHED_OVER when refused
    int ours, theirs;  // detour calls per call of the routine afterwards
};
struct Order {
    const char* what;
    std::vector<Step> steps;
    bool pristine;  // every byte of the routine as before, at the end
};

constexpr MH_STATUS kRefused = MH_ERROR_PATCHED_OVER;

// What each order does; the closing note of the change describes the same table.
const Order kOrders[] = {
    {"ours, theirs over it; they remove, then we do",
     {{OursHook, MH_OK, 1, 0}, {TheirsHook, MH_OK, 1, 1}, {TheirsRemove, MH_OK, 1, 0},
      {OursRemove, MH_OK, 0, 0}},
     true},
    {"ours, theirs over it; our removal refused, ours disabled and enabled under theirs",
     {{OursHook, MH_OK, 1, 0}, {TheirsHook, MH_OK, 1, 1}, {OursRemove, kRefused, 1, 1},
      {OursDisable, MH_OK, 0, 1}, {OursEnable, MH_OK, 1, 1}, {OursDisable, MH_OK, 0, 1},
      {TheirsRemove, MH_OK, 0, 0}, {OursRemove, MH_OK, 0, 0}},
     true},
    {"theirs, ours over it; we remove, then they do",
     {{TheirsHook, MH_OK, 0, 1}, {OursHook, MH_OK, 1, 1}, {OursRemove, MH_OK, 0, 1},
      {TheirsRemove, MH_OK, 0, 0}},
     true},
    {"theirs, ours over it; their removal refused, ours disabled, then removed first",
     {{TheirsHook, MH_OK, 0, 1}, {OursHook, MH_OK, 1, 1}, {TheirsRemove, kRefused, 1, 1},
      {OursDisable, MH_OK, 0, 1}, {OursEnable, MH_OK, 1, 1}, {OursRemove, MH_OK, 0, 1},
      {TheirsRemove, MH_OK, 0, 0}},
     true},
    {"ours disabled, theirs over it, ours enabled again",
     {{OursHook, MH_OK, 1, 0}, {OursDisable, MH_OK, 0, 0}, {TheirsHook, MH_OK, 0, 1},
      {OursEnable, MH_OK, 1, 1}, {TheirsRemove, MH_OK, 1, 0}, {OursRemove, MH_OK, 0, 0}},
     true},
    {"ours created, theirs written before ours is enabled: enabling refused, nothing half-done",
     {{OursCreate, MH_OK, 0, 0}, {TheirsHook, MH_OK, 0, 1}, {OursEnable, kRefused, 0, 1},
      {OursRemove, MH_OK, 0, 1}, {TheirsRemove, MH_OK, 0, 0}},
     true},
    {"theirs, ours over it, theirs removed blindly: ours cut out, our removal refused",
     {{TheirsHook, MH_OK, 0, 1}, {OursHook, MH_OK, 1, 1}, {TheirsBlind, MH_OK, 0, 0},
      {OursRemove, kRefused, 0, 0}, {OursDisable, MH_OK, 0, 0}},
     true},
    {"ours, then ours removed and hooked again over theirs",
     {{OursHook, MH_OK, 1, 0}, {OursRemove, MH_OK, 0, 0}, {TheirsHook, MH_OK, 0, 1},
      {OursHook, MH_OK, 1, 1}, {OursRemove, MH_OK, 0, 1}, {TheirsRemove, MH_OK, 0, 0}},
     true},
    // Another library unhooks us by writing back the original bytes: the site is unwritten.
    {"ours, our bytes written back: enabling writes our jump again",
     {{OursHook, MH_OK, 1, 0}, {Restored, MH_OK, 0, 0}, {OursEnable, MH_OK, 1, 0},
      {TheirsHook, MH_OK, 1, 1}, {TheirsRemove, MH_OK, 1, 0}, {OursRemove, MH_OK, 0, 0}},
     true},
    {"ours disabled, our bytes written back, ours enabled again",
     {{OursHook, MH_OK, 1, 0}, {OursDisable, MH_OK, 0, 0}, {Restored, MH_OK, 0, 0},
      {OursEnable, MH_OK, 1, 0}, {OursRemove, MH_OK, 0, 0}},
     true},
    {"ours, our bytes written back: removal forgets it, and it is hooked again",
     {{OursHook, MH_OK, 1, 0}, {Restored, MH_OK, 0, 0}, {OursRemove, MH_OK, 0, 0},
      {OursRemove, MH_ERROR_NOT_CREATED, 0, 0}, {OursHook, MH_OK, 1, 0},
      {OursRemove, MH_OK, 0, 0}},
     true},
};

struct Routine {
    const char* what;
    const unsigned char *from, *to;
};
const Routine kHostRoutines[] = {
    {"host A camera-matrix start", co_a_camera, co_a_camera_end},
    {"host B camera-matrix start", co_b_camera, co_b_camera_end},
    {"host A per-frame camera start", co_a_tick, co_a_tick_end},
};

TEST(Coexist, EveryOrderOfHookingDisablingAndRemovingOnTheHostsRoutines) {
    EnsureKit();
    for (const Routine& routine : kHostRoutines) {
        for (const Order& order : kOrders) {
            const std::string where = std::string(routine.what) + ": " + order.what;
            unsigned char* code = Copy(routine.from, routine.to);
            const size_t size = static_cast<size_t>(routine.to - routine.from);
            const Fn f = reinterpret_cast<Fn>(code);
            OtherHook theirs;
            for (size_t s = 0; s < order.steps.size(); ++s) {
                const Step& step = order.steps[s];
                const std::string at = where + ", step " + std::to_string(s + 1) + " (" +
                                       kOpNames[step.op] + ")";
                MH_STATUS got = MH_OK;
                switch (step.op) {
                    case OursHook:
                    case OursCreate: {
                        ASSERT_LT(g_nextSlot, kSlots);
                        const int slot = g_nextSlot++;
                        ASSERT_EQ(MH_CreateHook(code, P(kOurs[slot]),
                                                reinterpret_cast<void**>(&g_ourNext[slot])),
                                  MH_OK)
                            << at;
                        if (step.op == OursHook) got = MH_EnableHook(code);
                        break;
                    }
                    case OursEnable:
                        got = MH_EnableHook(code);
                        break;
                    case OursDisable:
                        got = MH_DisableHook(code);
                        break;
                    case OursRemove:
                        got = MH_RemoveHook(code);
                        break;
                    case TheirsHook: {
                        ASSERT_LT(g_nextSlot, kSlots);
                        const int slot = g_nextSlot++;
                        ASSERT_TRUE(OtherInstall(&theirs, code, P(kTheirs[slot]))) << at;
                        g_theirNext[slot] = reinterpret_cast<Fn>(theirs.trampoline);
                        break;
                    }
                    case TheirsRemove:
                        got = OtherRemove(&theirs) ? MH_OK : kRefused;
                        break;
                    case TheirsBlind:
                        OtherRemoveBlindly(&theirs);
                        break;
                    case Restored:
                        WriteBack(code, routine.from, 16);
                        break;
                }
                EXPECT_EQ(got, step.status) << at;
                for (int a : {5, -40}) {
                    const Ran r = Call(f, a);
                    EXPECT_EQ(r.result, a + 7) << at;
                    EXPECT_EQ(r.original, 1) << at << ": the original ran " << r.original;
                    EXPECT_EQ(r.ours, step.ours) << at;
                    EXPECT_EQ(r.theirs, step.theirs) << at;
                }
            }
            EXPECT_EQ(std::memcmp(code, routine.from, size) == 0, order.pristine)
                << where << ": routine bytes at the end";
        }
    }
}

// Routines that already start with what other mods leave, hooked by us, then by theirs over
// ours where their writer knows the start, then both removed.
TEST(Coexist, RoutinesThatStartWithWhatOtherModsLeave) {
    EnsureKit();
    struct Case {
        const char* what;
        Fn routine;
        int mod;            // calls of the other mod's code already there, per call
        bool theirsOnTop;   // their writer can hook over ours (the entry holds our jump)
        int patchedOffset;  // where our jump goes, from the routine's start
        int patchedLength;  // bytes it writes there
    };
    const Case cases[] = {
        {"jmp rel32 to another kit's detour", co_jmp32, 1, true, 0, 5},
        {"jmp [mem] to another kit's detour", co_jmpmem, 1, true, 0, 5},
        {"call rel32 into a probe", co_call32, 1, true, 0, 5},
        {"hot-patch prologue, padding before it", co_hotpatch, 0, true, 0, 5},
        {"hot-patched: jmp short to a jmp in the padding", co_hotpatched, 1, false, -5, 5},
        // Hooked where the short jump leads, the detour would run inside the mod's code; this
        // one is hot-patched by us instead, the mod's short jump moved into our trampoline.
        {"jmp short to a detour nearby, padding before it", co_short, 1, false, -5, 7},
        {"jmp short to a jmp rel32 to a detour", co_short_jmp32, 1, false, 0x16, 5},
        {"jmp short to a jmp [mem] to a detour", co_short_jmpmem, 1, false, 0x16, 5},
        {"jmp short to a push imm32; ret to a detour", co_short_pushret, 1, false, 0x16, 5},
    };
    for (const Case& c : cases) {
        auto* start = reinterpret_cast<unsigned char*>(c.routine);
        unsigned char* site = start + c.patchedOffset;
        unsigned char before[32];
        std::memcpy(before, start - 8, sizeof before);
        ASSERT_LT(g_nextSlot, kSlots - 1);
        const int slot = g_nextSlot++;
        ASSERT_EQ(MH_CreateHook(P(c.routine), P(kOurs[slot]),
                                reinterpret_cast<void**>(&g_ourNext[slot])),
                  MH_OK)
            << c.what;
        const Ran plain = Call(c.routine, 3);
        EXPECT_EQ(plain.result, 10) << c.what;
        EXPECT_EQ(plain.mod, c.mod) << c.what;
        ASSERT_EQ(MH_EnableHook(P(c.routine)), MH_OK) << c.what;
        EXPECT_EQ(site[0], 0xE9) << c.what << ": our jump is not where it was expected";
        // Only our jump's bytes changed, and nothing else around the routine.
        unsigned char now[32];
        std::memcpy(now, start - 8, sizeof now);
        for (int i = 0; i < 32; ++i) {
            const int off = i - 8 - c.patchedOffset;
            if (off < 0 || off >= c.patchedLength) {
                EXPECT_EQ(now[i], before[i]) << c.what << " byte " << i - 8;
            }
        }
        Ran r = Call(c.routine, 3);
        EXPECT_EQ(r.result, 10) << c.what;
        EXPECT_EQ(r.ours, 1) << c.what;
        EXPECT_EQ(r.original, 1) << c.what;
        EXPECT_EQ(r.mod, c.mod) << c.what;
        EXPECT_EQ(g_ourNext[slot](3), 10) << c.what << ": the trampoline";

        OtherHook theirs;
        const int theirSlot = g_nextSlot++;
        const bool on = OtherInstall(&theirs, P(c.routine), P(kTheirs[theirSlot]));
        EXPECT_EQ(on, c.theirsOnTop) << c.what;
        if (on) {
            g_theirNext[theirSlot] = reinterpret_cast<Fn>(theirs.trampoline);
            r = Call(c.routine, 3);
            EXPECT_EQ(r.result, 10) << c.what;
            EXPECT_EQ(r.ours + r.theirs * 10 + r.original * 100 + r.mod * 1000,
                      111 + c.mod * 1000)
                << c.what;
            EXPECT_EQ(MH_RemoveHook(P(c.routine)), MH_ERROR_PATCHED_OVER) << c.what;
            EXPECT_TRUE(OtherRemove(&theirs)) << c.what;
        }
        EXPECT_EQ(MH_RemoveHook(P(c.routine)), MH_OK) << c.what;
        std::memcpy(now, start - 8, sizeof now);
        EXPECT_EQ(std::memcmp(now, before, sizeof now), 0) << c.what << ": left patched";
        r = Call(c.routine, 3);
        EXPECT_EQ(r.result * 1000 + r.ours * 100 + r.original * 10 + r.mod, 10010 + c.mod)
            << c.what;
    }
}

TEST(Coexist, DisableAndRemoveStatuses) {
    EnsureKit();
    int data = 0;
    EXPECT_EQ(MH_DisableHook(&data), MH_ERROR_NOT_CREATED);
    EXPECT_EQ(MH_RemoveHook(&data), MH_ERROR_NOT_CREATED);
    EXPECT_EQ(MH_RemoveHook(MH_ALL_HOOKS), MH_ERROR_NOT_CREATED);
    EXPECT_EQ(MH_DisableHook(MH_ALL_HOOKS), MH_OK);
    // Removed hooks are forgotten: a second removal has nothing to remove, and the routine can
    // be hooked again.
    unsigned char* code = Copy(co_a_camera, co_a_camera_end);
    const int slot = g_nextSlot++;
    ASSERT_EQ(MH_CreateHook(code, P(kOurs[slot]), reinterpret_cast<void**>(&g_ourNext[slot])),
              MH_OK);
    EXPECT_EQ(MH_RemoveHook(code), MH_OK);
    EXPECT_EQ(MH_RemoveHook(code), MH_ERROR_NOT_CREATED);
    EXPECT_EQ(MH_EnableHook(code), MH_ERROR_NOT_CREATED);
    ASSERT_EQ(MH_CreateHook(code, P(kOurs[slot]), reinterpret_cast<void**>(&g_ourNext[slot])),
              MH_OK);
    ASSERT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
    EXPECT_EQ(Call(reinterpret_cast<Fn>(code), 1).ours, 1);
    EXPECT_EQ(MH_DisableHook(MH_ALL_HOOKS), MH_OK);
    EXPECT_EQ(Call(reinterpret_cast<Fn>(code), 1).ours, 0);
    EXPECT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
    EXPECT_EQ(Call(reinterpret_cast<Fn>(code), 1).ours, 1);
    EXPECT_EQ(MH_RemoveHook(code), MH_OK);
}

// A thread held at a routine's start, while another writer changes the first bytes of a site
// we created or our jump there is written over by the original bytes. Enabling writes only
// sites that hold what the hook took, and moves threads only for those.
// A thread suspended before it first ran is still in the system's start code, which would
// undo the context the test gives it; so it says when it runs.
volatile LONG g_spinning;
DWORD WINAPI Spin(void* stop) {
    InterlockedExchange(&g_spinning, 1);
    while (!*static_cast<volatile LONG*>(stop)) YieldProcessor();
    return 0;
}
volatile LONG g_neverStop;

// Their jump, written from inside the hold (after the threads' registers were read).
unsigned char* g_probeAt;
unsigned char g_probeBytes[5];
void WriteTheirsInsideTheHold() {
    std::memcpy(g_probeAt, g_probeBytes, 5);
}

TEST(Coexist, AThreadAtTheStartOfASiteEnablingRefusesGoesOnWhereItWas) {
    EnsureKit();
    enum Change { TheirJmp, TheirHotpatch, TheirJmpWhileHeld, OurBytesWrittenBack };
    struct Case {
        const char* what;
        Change change;
        int at;            // where the thread is held, from the routine's start
        MH_STATUS status;  // of the enable
        bool moved;        // the thread goes on in our trampoline
        int theirs;        // their detour's runs in the thread's call
    };
    const Case cases[] = {
        {"their jmp over the start after ours was created", TheirJmp, 0, kRefused, false, 1},
        {"their hot-patch after ours was created, thread behind it", TheirHotpatch, 2, kRefused,
         false, 0},
        {"their jmp written while the threads are held", TheirJmpWhileHeld, 0, kRefused, false, 1},
        {"our jump written over by the original bytes, enabled again", OurBytesWrittenBack, 2,
         MH_OK, true, 0},
    };
    for (const Case& c : cases) {
        unsigned char* block = Copy(co_padded_block, co_padded_end);
        const size_t size = static_cast<size_t>(co_padded_end - co_padded_block);
        DWORD old;
        VirtualProtect(block, size, PAGE_EXECUTE_READWRITE, &old);  // for the write in the hold
        unsigned char* code = block + 5;
        const Fn f = reinterpret_cast<Fn>(code);
        const int ourSlot = g_nextSlot++, theirSlot = g_nextSlot++;
        ASSERT_LT(g_nextSlot, kSlots) << c.what;
        void* trampoline = nullptr;
        OtherHook theirs;
        if (c.change == TheirJmpWhileHeld) {
            ASSERT_TRUE(OtherInstall(&theirs, code, P(kTheirs[theirSlot]))) << c.what;
            std::memcpy(g_probeBytes, code, 5);
            ASSERT_TRUE(OtherRemove(&theirs)) << c.what;
        }
        ASSERT_EQ(MH_CreateHook(code, P(kOurs[ourSlot]), &trampoline), MH_OK) << c.what;
        g_ourNext[ourSlot] = reinterpret_cast<Fn>(trampoline);
        if (c.change == TheirJmp) {
            ASSERT_TRUE(OtherInstall(&theirs, code, P(kTheirs[theirSlot]))) << c.what;
        } else if (c.change == TheirHotpatch) {
            ASSERT_TRUE(OtherHotpatch(&theirs, code, P(kTheirs[theirSlot]))) << c.what;
        } else if (c.change == OurBytesWrittenBack) {
            ASSERT_EQ(MH_EnableHook(code), MH_OK) << c.what;
            WriteBack(code, co_padded_block + 5, 5);
        }
        g_theirNext[theirSlot] = reinterpret_cast<Fn>(theirs.trampoline);

        // Held by hand at `at`, as if it had just called f(5) from co_park_done.
        g_spinning = 0;
        HANDLE t = CreateThread(nullptr, 0, Spin, const_cast<LONG*>(&g_neverStop), 0, nullptr);
        ASSERT_NE(t, nullptr) << c.what;
        while (!g_spinning) Sleep(1);
        ASSERT_EQ(SuspendThread(t), 0u) << c.what;
        CONTEXT ctx{};
        ctx.ContextFlags = CONTEXT_CONTROL;
        ASSERT_TRUE(GetThreadContext(t, &ctx)) << c.what;
        ctx.Esp = ((ctx.Esp - 64) & ~15u) - 4;
        reinterpret_cast<uint32_t*>(ctx.Esp)[0] = reinterpret_cast<uint32_t>(co_park_done);
        reinterpret_cast<uint32_t*>(ctx.Esp)[1] = 5;
        ctx.Eip = reinterpret_cast<uint32_t>(code + c.at);
        ASSERT_TRUE(SetThreadContext(t, &ctx)) << c.what;

        if (c.change == TheirJmpWhileHeld) {
            g_probeAt = code;
            SetFreezeProbe(&WriteTheirsInsideTheHold);
        }
        const MH_STATUS enabled = MH_EnableHook(code);
        SetFreezeProbe(nullptr);
        ctx.ContextFlags = CONTEXT_CONTROL;
        const bool read = GetThreadContext(t, &ctx);
        const int ours = g_ours, theirsRan = g_theirs;
        const LONG original = co_original;
        co_park_result = 0;
        ResumeThread(t);
        const DWORD ended = WaitForSingleObject(t, 10000);
        CloseHandle(t);
        ASSERT_EQ(ended, WAIT_OBJECT_0) << c.what << ": the held thread did not finish";
        ASSERT_TRUE(read) << c.what;
        EXPECT_EQ(enabled, c.status) << c.what;
        const uint32_t left = reinterpret_cast<uint32_t>(code + c.at);
        if (c.moved) {
            EXPECT_NE(ctx.Eip, left) << c.what << ": not moved into the trampoline";
            EXPECT_LT(ctx.Eip - reinterpret_cast<uint32_t>(trampoline), 64u) << c.what;
        } else {
            EXPECT_EQ(ctx.Eip, left) << c.what << ": moved though nothing was written";
        }
        EXPECT_EQ(co_park_result, 12) << c.what;
        EXPECT_EQ(co_original - original, 1) << c.what;
        EXPECT_EQ(g_theirs - theirsRan, c.theirs) << c.what;
        EXPECT_EQ(g_ours - ours, 0) << c.what;

        // And from now on every call runs whichever hook is written at the start.
        const Ran r = Call(f, 1);
        EXPECT_EQ(r.result, 8) << c.what;
        EXPECT_EQ(r.ours, c.status == MH_OK ? 1 : 0) << c.what;
        EXPECT_EQ(r.theirs, c.status == MH_OK ? 0 : 1) << c.what;
        if (c.change != OurBytesWrittenBack) {
            EXPECT_TRUE(OtherRemove(&theirs)) << c.what;
        }
        EXPECT_EQ(MH_RemoveHook(code), MH_OK) << c.what;
        EXPECT_EQ(std::memcmp(block, co_padded_block, size), 0) << c.what << ": left patched";
    }
}

}  // namespace

namespace {

// A Unix path of the build tree, as Wine sees it on drive Z:.
std::string WinePath(const char* unixPath) {
    std::string path = std::string("Z:") + unixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

struct Kit {
    HMODULE module;
    int (*hook)(void*);
    LONG (*calls)();
    int (*remove)(void*);
};
Kit LoadKit(const char* path) {
    Kit k{LoadLibraryA(WinePath(path).c_str()), nullptr, nullptr, nullptr};
    if (k.module) {
        auto get = [&](const char* name) {
            return reinterpret_cast<void*>(GetProcAddress(k.module, name));
        };
        k.hook = reinterpret_cast<int (*)(void*)>(get("KitHook"));
        k.calls = reinterpret_cast<LONG (*)()>(get("KitCalls"));
        k.remove = reinterpret_cast<int (*)(void*)>(get("KitRemove"));
    }
    return k;
}

TEST(Coexist, TwoCopiesOfTheKitAndOursUnloadedUnderTheOther) {
    Kit ours = LoadKit(KRV_KIT_DLL_one), other = LoadKit(KRV_KIT_DLL_two);
    ASSERT_TRUE(ours.module && ours.hook && ours.calls && ours.remove);
    ASSERT_TRUE(other.module && other.hook && other.calls && other.remove);
    ASSERT_NE(ours.module, other.module);
    const Fn x = reinterpret_cast<Fn>(Copy(co_a_camera, co_a_camera_end));
    const Fn y = reinterpret_cast<Fn>(Copy(co_b_camera, co_b_camera_end));
    const Fn z = reinterpret_cast<Fn>(Copy(co_a_tick, co_a_tick_end));
    // (ours, other, original) calls in one call of f.
    auto ran = [&](Fn f, bool oursLoaded) {
        const LONG o = oursLoaded ? ours.calls() : 0, t = other.calls(), orig = co_original;
        EXPECT_EQ(f(2), 9);
        return std::vector<int>{oursLoaded ? static_cast<int>(ours.calls() - o) : -1,
                                static_cast<int>(other.calls() - t),
                                static_cast<int>(co_original - orig)};
    };
    using V = std::vector<int>;
    // Each kit its own routine, then both on the same one: ours under, the other over it.
    ASSERT_EQ(ours.hook(P(x)), MH_OK);
    ASSERT_EQ(other.hook(P(y)), MH_OK);
    EXPECT_EQ(ran(x, true), (V{1, 0, 1}));
    EXPECT_EQ(ran(y, true), (V{0, 1, 1}));
    ASSERT_EQ(ours.hook(P(z)), MH_OK);
    ASSERT_EQ(other.hook(P(z)), MH_OK);
    EXPECT_EQ(ran(z, true), (V{1, 1, 1}));
    EXPECT_EQ(ours.remove(P(z)), MH_ERROR_PATCHED_OVER);

    // Unloaded while the other chains into our relay: ours is out of the chain, its module
    // gone, and the call still reaches the original through our trampoline.
    EXPECT_TRUE(FreeLibrary(ours.module));
    EXPECT_EQ(GetModuleHandleA("coexist_kit_one.dll"), nullptr) << "our kit is still mapped";
    EXPECT_EQ(ran(z, false), (V{-1, 1, 1}));
    EXPECT_EQ(ran(x, false), (V{-1, 0, 1}));
    // The other removes its own: our jump stays behind it, leading to the original.
    EXPECT_EQ(other.remove(P(z)), MH_OK);
    EXPECT_EQ(ran(z, false), (V{-1, 0, 1}));
    EXPECT_EQ(ran(y, false), (V{-1, 1, 1}));
}

}  // namespace
