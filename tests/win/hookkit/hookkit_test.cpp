// The kit on real code under Wine: our own prologues and msvcrt's exports (enabling while
// other threads run: held_threads_test.cpp). MH_Initialize is process-wide, so every test shares one
// initialised kit and MH_EnableHook(MH_ALL_HOOKS) makes live whatever each test created.
#include "hookkit/hookkit.h"

#include "hookkit/freeze_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>

#include "kit_targets.h"

namespace {

// Statuses before anything initialised the kit, taken before main runs.
MH_STATUS g_createBeforeInit, g_enableBeforeInit;
// Dynamic initialisation runs this lambda before main, so both calls meet a kit that no test has
// initialised yet. The results wait in the two statuses above until StatusesOutsideTheHappyPath
// compares them, since no test is running yet to hold an assertion.
const bool g_earlyChecks = [] {
    void* original = nullptr;
    g_createBeforeInit = MH_CreateHook(reinterpret_cast<void*>(&HkFrame),
                                       reinterpret_cast<void*>(&HkHotpatch), &original);
    g_enableBeforeInit = MH_EnableHook(MH_ALL_HOOKS);
    return true;
}();

// MH_CreateHook fills these with the trampolines, and the detours below call on through them. They
// are null until then, so a hook must be created with its own pointer before its detour can run.
Int2 TFrame;
Int1 THotpatch, TCall, TBackOut, TPrehooked;
Fast1 TJcc, TLoop, TJecxz;
Fast2 TBackward;

// The added 1000 marks a call that came through the hook: HkFrame(20, 3) gives 43 unhooked and
// 1043 hooked. Calling HkFrame here in place of TFrame would enter the detour again without end.
int DFrame(int a, int b) {
    return TFrame(a, b) + 1000;
}
int DHotpatch(int a) {
    return THotpatch(a) + 1000;
}
int DCall(int a) {
    return TCall(a) + 1000;
}
// The detour receives the arguments just as the caller of the target passed them, so it must have
// the target's calling convention. Fastcall puts the first two integers in ECX and EDX; a plain
// cdecl detour would look for n on the stack.
HK_FASTCALL int DJcc(int n) {
    return TJcc(n) + 1000;
}
HK_FASTCALL int DBackward(int n, int s) {
    return TBackward(n, s) + 1000;
}
int DBackOut(int a) {
    return TBackOut(a) + 1000;
}
HK_FASTCALL int DLoop(int n) {
    return TLoop(n) + 1000;
}
HK_FASTCALL int DJecxz(int n) {
    return TJecxz(n) + 1000;
}
int DPrehooked(int a) {
    return TPrehooked(a) + 1000;
}

TEST(HookKit, StatusesOutsideTheHappyPath) {
    EXPECT_EQ(g_createBeforeInit, MH_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(g_enableBeforeInit, MH_ERROR_NOT_INITIALIZED);
    EnsureKit();
    EXPECT_EQ(MH_Initialize(), MH_ERROR_ALREADY_INITIALIZED);

    void* original = nullptr;
    EXPECT_EQ(MH_CreateHook(Code(&HkShort), Code(&DFrame), &original),
              MH_ERROR_UNSUPPORTED_FUNCTION);
    EXPECT_EQ(original, nullptr);
    // An ordinary static array lies in memory that is not executable; it is tried as the target,
    // then as the detour. HkShort is itself refused as unsupported, yet the second call expects
    // MH_ERROR_NOT_EXECUTABLE, so the check of the detour's memory has to take precedence over the
    // one of the target's instructions.
    static int data[16];
    EXPECT_EQ(MH_CreateHook(data, Code(&DFrame), &original), MH_ERROR_NOT_EXECUTABLE);
    EXPECT_EQ(MH_CreateHook(Code(&HkShort), data, &original), MH_ERROR_NOT_EXECUTABLE);
    // The refused creations must leave no record behind, so there is no hook here to enable, and
    // the call that follows shows the routine still gives its own result.
    EXPECT_EQ(MH_EnableHook(Code(&HkShort)), MH_ERROR_NOT_CREATED);
    EXPECT_EQ(HkShort(), 0);
}

TEST(HookKit, EachPrologueHookedAndItsTrampolineGivesTheOriginal) {
    EnsureKit();
    struct Case {
        const char* what;
        void* target;
        void* detour;
        void** trampoline;
        // Packing as trampoline * 10000 + target checks both paths in one comparison: 43 and 1043
        // give 431043. The two parts stay apart because the second is below 10000.
        int (*call)();  // the target through its hook and the trampoline, packed as one number
        int original;   // what the unhooked routine returns for the same arguments
    };
    // The original's result through the trampoline, and the detour's through the target.
    const Case cases[] = {
        {"frame prologue", Code(&HkFrame), Code(&DFrame), reinterpret_cast<void**>(&TFrame),
         [] { return TFrame(20, 3) * 10000 + HkFrame(20, 3); }, 43},
        {"hot-patch mov edi,edi", Code(&HkHotpatch), Code(&DHotpatch),
         reinterpret_cast<void**>(&THotpatch), [] { return THotpatch(5) * 10000 + HkHotpatch(5); },
         12},
        {"relative call in the first bytes", Code(&HkCall), Code(&DCall),
         reinterpret_cast<void**>(&TCall), [] { return TCall(-7) * 10000 + HkCall(-7); }, 93},
        {"jcc rel8 in the first bytes", Code(&HkJcc), Code(&DJcc), reinterpret_cast<void**>(&TJcc),
         [] { return TJcc(-9) * 10000 + HkJcc(-9); }, 9},
        {"backward short branch onto its own start", Code(&HkBackward), Code(&DBackward),
         reinterpret_cast<void**>(&TBackward),
         [] { return TBackward(30, 4) * 10000 + HkBackward(30, 4); }, 30},
        {"backward short jmp out of the routine, then padding", Code(&HkBackOut), Code(&DBackOut),
         reinterpret_cast<void**>(&TBackOut), [] { return TBackOut(11) * 10000 + HkBackOut(11); },
         33},
        {"loop", Code(&HkLoop), Code(&DLoop), reinterpret_cast<void**>(&TLoop),
         [] { return TLoop(10) * 10000 + HkLoop(10); }, 55},
        {"jecxz", Code(&HkJecxz), Code(&DJecxz), reinterpret_cast<void**>(&TJecxz),
         [] { return (TJecxz(0) * 100 + TJecxz(4)) * 10000 + HkJecxz(4) - 1000; }, 4208},
        {"already hooked by another kit", Code(&HkPrehooked), Code(&DPrehooked),
         reinterpret_cast<void**>(&TPrehooked),
         [] { return TPrehooked(41) * 10000 + HkPrehooked(41); }, 42},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MH_CreateHook(c.target, c.detour, c.trampoline), MH_OK) << c.what;
        // The second loop calls through this pointer, so a null has to end the test here instead
        // of crashing it there.
        ASSERT_NE(*c.trampoline, nullptr) << c.what;
        // The repeated attempt passes the same trampoline pointer and must leave it usable,
        // because the calls further down still go through it.
        EXPECT_EQ(MH_CreateHook(c.target, c.detour, c.trampoline), MH_ERROR_ALREADY_CREATED)
            << c.what;
        // Protect is the page's current protection, so this shows whether write access was gone by
        // the time MH_CreateHook returned.
        MEMORY_BASIC_INFORMATION m;
        ASSERT_TRUE(VirtualQuery(*c.trampoline, &m, sizeof m));
        EXPECT_EQ(m.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ))
            << c.what << ": trampoline left writable";
    }
    // Created but not enabled: the routines are untouched.
    EXPECT_EQ(HkFrame(20, 3), 43);
    // From here the detours run, using the trampoline pointers filled by the first loop. Without
    // this step the frame row would give 430043 instead of 431043.
    EXPECT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
    for (const Case& c : cases) {
        // The jecxz row differs: its trampoline results for 0 and 4 are packed as 42 * 100 + 8 =
        // 4208, and its lambda already takes the detour's 1000 off 1008. That leaves 8 as the last
        // part, where the other rows expect original + 1000.
        const int expectHooked = c.target == Code(&HkJecxz) ? 8 : c.original + 1000;
        EXPECT_EQ(c.call(), c.original * 10000 + expectHooked) << c.what;
    }
    EXPECT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);  // nothing left to enable
}

int (*TPic)();
int DPic() {
    return TPic() + 1;
}

// A call pushes the address behind itself. Copied to a trampoline as it stands, it would push an
// address in the trampoline, and code that finds its data from that address would look in the
// wrong place.
TEST(HookKit, RelativeCallAmongTheBytesTakenSeesTheOriginalReturnAddress) {
    EnsureKit();
    ASSERT_EQ(MH_CreateHook(Code(&HkPic), Code(&DPic), reinterpret_cast<void**>(&TPic)), MH_OK);
    ASSERT_EQ(MH_EnableHook(Code(&HkPic)), MH_OK);
    EXPECT_EQ(TPic(), 0x12345678);
    EXPECT_EQ(HkPic(), 0x12345679);
}

Int2 TOverlap;
int DOverlap(int a, int b) {
    return TOverlap(a, b) + 1000;
}
// Has no trampoline to call, as its hook is created with a null pointer for one. The result for
// (20, 3) is therefore the detour's own 17.
int DNoOriginal(int a, int b) {
    return a - b;
}

TEST(HookKit, CreateRefusesHooksThatWouldBreakARoutine) {
    EnsureKit();
    auto at = [](void* p, int offset) {
        return static_cast<void*>(static_cast<char*>(p) + offset);
    };
    struct Case {
        const char* what;
        void* target;
        void* detour;
        bool wantsOriginal;
        MH_STATUS status;
    };
    // In order: a row may rely on the hooks the rows above it made.
    const Case cases[] = {
        {"a later branch back to offset 4", Code(&HkLoopHead), Code(&DFrame), true,
         MH_ERROR_UNSUPPORTED_FUNCTION},
        {"detour equal to the target", Code(&HkSelf), Code(&HkSelf), true,
         MH_ERROR_UNSUPPORTED_FUNCTION},
        {"detour among the bytes replaced", Code(&HkSelf), at(Code(&HkSelf), 3), true,
         MH_ERROR_UNSUPPORTED_FUNCTION},
        {"a first hook", Code(&HkOverlap), Code(&DOverlap), true, MH_OK},
        {"inside the bytes the first one replaces, +1", at(Code(&HkOverlap), 1), Code(&DFrame),
         true, MH_ERROR_ALREADY_CREATED},
        {"inside the bytes the first one replaces, +5", at(Code(&HkOverlap), 5), Code(&DFrame),
         true, MH_ERROR_ALREADY_CREATED},
        {"a hook one byte in", at(Code(&HkCovered), 1), Code(&DFrame), true, MH_OK},
        {"its bytes would cover that hook's", Code(&HkCovered), Code(&DFrame), true,
         MH_ERROR_ALREADY_CREATED},
        {"no trampoline pointer wanted", Code(&HkNoOriginal), Code(&DNoOriginal), false, MH_OK},
    };
    // The hook at HkCovered + 1 is accepted with DFrame as its detour, but DFrame continues
    // through TFrame, which belongs to HkFrame. A call to HkCovered added after the enabling would
    // need a detour and trampoline pointer of its own.
    for (const Case& c : cases) {
        // Starts as null for each row, so the check below sees what this call wrote and not a
        // value left by an earlier row.
        void* original = nullptr;
        const MH_STATUS got =
            MH_CreateHook(c.target, c.detour, c.wantsOriginal ? &original : nullptr);
        EXPECT_EQ(got, c.status) << c.what;
        if (c.wantsOriginal) {
            // The pointer must be set exactly when the hook was accepted; a refusal leaves it
            // null.
            EXPECT_EQ(original != nullptr, got == MH_OK) << c.what;
        }
        // DOverlap needs this before the hooks are enabled. The rows at +1 and +5 have other
        // addresses and do not match, so their null results cannot overwrite it.
        if (c.target == Code(&HkOverlap)) TOverlap = reinterpret_cast<Int2>(original);
    }
    ASSERT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
    // The refused are untouched, the accepted live.
    EXPECT_EQ(HkLoopHead(3), 10);
    EXPECT_EQ(HkLoopHead(12), 13);
    EXPECT_EQ(HkSelf(20, 3), 43);
    EXPECT_EQ(HkOverlap(20, 3), 1043);
    EXPECT_EQ(HkNoOriginal(20, 3), 17);
}

// Pass-through detours on msvcrt's own code, counting their calls.
std::atomic<int> g_crtCalls;
// Trampolines of the msvcrt hooks. Nothing in this file removes these hooks, so once enabled they
// also count calls made by other code in the process, from whichever thread.
size_t (*TStrlen)(const char*);
int (*TAtoi)(const char*);
int (*TMemcmp)(const void*, const void*, size_t);
int (*TAbs)(int);
int (*TStrcmp)(const char*, const char*);
int (*TToupper)(int);
size_t DStrlen(const char* s) {
    ++g_crtCalls;
    return TStrlen(s);
}
int DAtoi(const char* s) {
    ++g_crtCalls;
    return TAtoi(s);
}
int DMemcmp(const void* a, const void* b, size_t n) {
    ++g_crtCalls;
    return TMemcmp(a, b, n);
}
int DAbs(int v) {
    ++g_crtCalls;
    return TAbs(v);
}
int DStrcmp(const char* a, const char* b) {
    ++g_crtCalls;
    return TStrcmp(a, b);
}
int DToupper(int c) {
    ++g_crtCalls;
    return TToupper(c);
}

TEST(HookKit, MsvcrtExportsThroughPassThroughDetours) {
    EnsureKit();
    // The module is not freed in this test: its hooks stay enabled, so the patched code has to
    // stay mapped.
    const HMODULE crt = LoadLibraryA("msvcrt.dll");
    ASSERT_NE(crt, nullptr);
    struct Export {
        const char* name;
        void* detour;
        void** trampoline;
    };
    const Export exports[] = {
        {"strlen", Code(&DStrlen), reinterpret_cast<void**>(&TStrlen)},
        {"atoi", Code(&DAtoi), reinterpret_cast<void**>(&TAtoi)},
        {"memcmp", Code(&DMemcmp), reinterpret_cast<void**>(&TMemcmp)},
        {"abs", Code(&DAbs), reinterpret_cast<void**>(&TAbs)},
        {"strcmp", Code(&DStrcmp), reinterpret_cast<void**>(&TStrcmp)},
        {"toupper", Code(&DToupper), reinterpret_cast<void**>(&TToupper)},
    };
    for (const Export& e : exports) {
        void* target = reinterpret_cast<void*>(GetProcAddress(crt, e.name));
        ASSERT_NE(target, nullptr) << e.name;
        EXPECT_EQ(MH_CreateHook(target, e.detour, e.trampoline), MH_OK) << e.name;
    }
    ASSERT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);

    // Called through GetProcAddress so the compiler cannot fold them.
    auto get = [crt](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(crt, name));
    };
    auto strlenP = reinterpret_cast<size_t (*)(const char*)>(get("strlen"));
    auto atoiP = reinterpret_cast<int (*)(const char*)>(get("atoi"));
    auto memcmpP = reinterpret_cast<int (*)(const void*, const void*, size_t)>(get("memcmp"));
    auto absP = reinterpret_cast<int (*)(int)>(get("abs"));
    auto strcmpP = reinterpret_cast<int (*)(const char*, const char*)>(get("strcmp"));
    auto toupperP = reinterpret_cast<int (*)(int)>(get("toupper"));
    // Results are kept in locals and the counter is read again before the first EXPECT, because
    // gtest's own code may call these same functions and would add to the count.
    const int before = g_crtCalls.load();
    const size_t len0 = strlenP(""), len1 = strlenP("camera roll"),
                 len2 = strlenP("0123456789abcdefghijklmnop");
    const int a0 = atoiP("-1234"), a1 = atoiP("  77xyz"), a2 = atoiP("x");
    const int m0 = memcmpP("abcd", "abce", 4), m1 = memcmpP("abcd", "abcd", 4),
              m2 = memcmpP("b", "a", 1);
    const int b0 = absP(-5), b1 = absP(6), b2 = absP(0);
    const int s0 = strcmpP("lean", "lean"), s1 = strcmpP("a", "b");
    const int u0 = toupperP('q'), u1 = toupperP('7');
    const int calls = g_crtCalls.load() - before;
    EXPECT_EQ(len0, 0u);
    EXPECT_EQ(len1, 11u);
    EXPECT_EQ(len2, 26u);
    EXPECT_EQ(a0, -1234);
    EXPECT_EQ(a1, 77);
    EXPECT_EQ(a2, 0);
    // The C standard fixes just the sign of a memcmp or strcmp result, so unequal inputs are not
    // compared with an exact number.
    EXPECT_LT(m0, 0);
    EXPECT_EQ(m1, 0);
    EXPECT_GT(m2, 0);
    EXPECT_EQ(b0, 5);
    EXPECT_EQ(b1, 6);
    EXPECT_EQ(b2, 0);
    EXPECT_EQ(s0, 0);
    EXPECT_LT(s1, 0);
    EXPECT_EQ(u0, 'Q');
    EXPECT_EQ(u1, '7');
    // Three calls each of strlen, atoi, memcmp and abs, and two each of strcmp and toupper: 12 + 4
    // = 16. A lower count means a call went past its detour; adding a call above changes the
    // number.
    EXPECT_EQ(calls, 16);
}

}  // namespace
