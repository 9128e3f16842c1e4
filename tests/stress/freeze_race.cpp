// Holds racing other holds, under load (four threads spinning through the hooked routines).
//   freeze_race --drive kits|foreign|slow RUNS ROUNDS TIMEOUT_MS
// runs RUNS processes of ROUNDS rounds each, one after another, and counts how they ended:
//   kits:    two copies of our kit (two DLLs) hook, enable and remove at the same moments;
//   foreign: our kit's enable and remove against another hooking library's freezer of the
//            common kind (it snapshots the threads, suspends all but its own, patches a few
//            bytes and resumes them), in both orders: ours first on even rounds, theirs first on
//            odd ones;
//   slow:    the same against a freezer slow but honest, as a crash reporter walking every
//            thread's stack is: a few milliseconds on each thread it suspends, then a hold of
//            some tens of milliseconds more before it resumes them.
// After each round of foreign and slow, once both sides are done, no thread may be left
// suspended: one that is counts as a wrong run (and is resumed, so that the run can end).
// A process that does not end in time is looked at from outside before it is killed: a hang is
// one our code cannot undo only when the other freezer is suspended (by our holder) and so are
// our holder and every thread that may be our helper (by the other freezer). Exit status 1
// when any call went wrong or any process hung otherwise.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hookkit/freeze_win.h"
#include "hookkit/hookkit.h"

namespace {

using Int2 = int (*)(int, int);

// push ebp; mov ebp,esp; mov eax,[ebp+8]; add eax,eax; add eax,[ebp+12]; pop ebp; ret: 2a + b.
const unsigned char kRoutine[] = {0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x01,
                                  0xC0, 0x03, 0x45, 0x0C, 0x5D, 0xC3};

Int2 FreshRoutine() {
    auto* page = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    if (!page) return nullptr;
    std::memcpy(page, kRoutine, sizeof kRoutine);
    DWORD old;
    VirtualProtect(page, 4096, PAGE_EXECUTE_READ, &old);
    FlushInstructionCache(GetCurrentProcess(), page, 4096);
    return reinterpret_cast<Int2>(page);
}

// What the process tells whoever looks at it from outside.
struct Shared {
    LONG count;
    DWORD known[16];  // every thread of the test's own (the rest are the kits')
    DWORD holder;     // the thread that enables with our kit (foreign)
    DWORD foreign;    // the other freezer's thread
    LONG broken;      // holds our helper broke (foreign)
    LONG refused;     // enables and removes that ended MH_ERROR_THREADS_NOT_HELD
    LONG left;        // threads found suspended after a round (foreign, slow)
};

void SharedName(char (&name)[64], DWORD pid) {
    std::snprintf(name, sizeof name, "krv_freeze_race_%lu", static_cast<unsigned long>(pid));
}

Shared* g_shared;
void Known(DWORD id) {
    g_shared->known[InterlockedIncrement(&g_shared->count) - 1] = id;
}

// --- the child --------------------------------------------------------------------------------

constexpr int kSpinners = 4;
HANDLE g_spinners[kSpinners];
bool g_slow;
Int2 volatile g_current[2];
volatile LONG g_stop, g_wrong, g_refused;
volatile LONG g_arrived[256];

DWORD WINAPI Spinner(void*) {
    Known(GetCurrentThreadId());
    while (!g_stop) {
        for (Int2 f : g_current)
            if (f) {
                const int got = f(20, 3);
                if (got != 43 && got != 1043) InterlockedIncrement(&g_wrong);
            }
        YieldProcessor();
    }
    return 0;
}

// Both sides of a round meet here, then one of them waits `us` before it starts.
void Meet(int round, double us) {
    InterlockedIncrement(&g_arrived[round]);
    while (g_arrived[round] < 2) YieldProcessor();
    LARGE_INTEGER f, t0, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    do QueryPerformanceCounter(&t);
    while (static_cast<double>(t.QuadPart - t0.QuadPart) * 1e6 / static_cast<double>(f.QuadPart) <
           us);
}

// Once both sides of the round are done: a spinner still suspended was left so by one of them.
void CheckNoneLeftSuspended(int round) {
    for (HANDLE t : g_spinners) {
        DWORD count = SuspendThread(t);
        if (count == static_cast<DWORD>(-1)) continue;
        ResumeThread(t);
        if (count == 0) continue;
        std::printf("round %d: a thread left suspended (count %lu)\n", round,
                    static_cast<unsigned long>(count));
        InterlockedIncrement(&g_shared->left);
        InterlockedIncrement(&g_wrong);
        while (count-- > 0) ResumeThread(t);
    }
}

double Delay(int round, bool mine) {
    const bool oursFirst = round % 2 == 0;
    return mine == oursFirst ? 0 : (round * 37 % 16) * 100.0;
}

void Wrong(int round, const char* what, int code) {
    std::printf("round %d: %s (%d)\n", round, what, code);
    InterlockedIncrement(&g_wrong);
}

using KitRound = int (*)(void*);
struct KitSide {
    KitRound round;
    int index;
    int rounds;
};

DWORD WINAPI KitThread(void* arg) {
    const KitSide& k = *static_cast<KitSide*>(arg);
    Known(GetCurrentThreadId());
    for (int r = 0; r < k.rounds; ++r) {
        const Int2 f = FreshRoutine();
        Meet(r, k.index ? (r * 29 % 8) * 40.0 : 0);
        g_current[k.index] = f;
        const int got = k.round(reinterpret_cast<void*>(f));
        g_current[k.index] = nullptr;
        if (got) Wrong(r, k.index ? "kit two" : "kit one", got);
    }
    return 0;
}

Int2 g_original;
int Detour(int a, int b) {
    return g_original(a, b) + 1000;
}

DWORD WINAPI OurEnabler(void* arg) {
    const int rounds = *static_cast<int*>(arg);
    if (MH_Initialize() != MH_OK) {
        Wrong(0, "MH_Initialize", 0);
        return 0;
    }
    for (int r = 0; r < rounds; ++r) {
        const Int2 f = FreshRoutine();
        Meet(r, Delay(r, true));
        MH_STATUS s = MH_CreateHook(reinterpret_cast<void*>(f), reinterpret_cast<void*>(&Detour),
                                    reinterpret_cast<void**>(&g_original));
        if (s != MH_OK) Wrong(r, "create", s);
        g_current[0] = f;
        s = MH_EnableHook(reinterpret_cast<void*>(f));
        const bool live = s == MH_OK;
        if (s == MH_ERROR_THREADS_NOT_HELD)
            InterlockedIncrement(&g_refused);
        else if (!live)
            Wrong(r, "enable", s);
        if (f(20, 3) != (live ? 1043 : 43)) Wrong(r, "call after enable", f(20, 3));
        s = MH_RemoveHook(reinterpret_cast<void*>(f));
        const bool removed = s == MH_OK;
        if (s == MH_ERROR_THREADS_NOT_HELD)
            InterlockedIncrement(&g_refused);
        else if (!removed)
            Wrong(r, "remove", s);
        if (f(20, 3) != (removed || !live ? 43 : 1043)) Wrong(r, "call after remove", f(20, 3));
        g_current[0] = nullptr;
        Meet(128 + r, 0);
        CheckNoneLeftSuspended(r);
    }
    return 0;
}

// The other freezer: suspends every thread of the process but its own, patches, resumes them.
// Slow, it reads each thread's registers (waiting until its suspension is in force) and takes
// 1 to 4 ms on each, then holds them all 40 to 100 ms more.
unsigned char* g_theirCode;
DWORD WINAPI ForeignFreezer(void* arg) {
    const int rounds = *static_cast<int*>(arg);
    const DWORD self = GetCurrentThreadId(), pid = GetCurrentProcessId();
    for (int r = 0; r < rounds; ++r) {
        Meet(r, Delay(r, false));
        HANDLE held[64];
        int n = 0;
        const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        if (snap == INVALID_HANDLE_VALUE) {
            Meet(128 + r, 0);
            continue;
        }
        THREADENTRY32 e;
        e.dwSize = sizeof e;
        for (BOOL more = Thread32First(snap, &e); more && n < 64; more = Thread32Next(snap, &e)) {
            if (e.th32OwnerProcessID != pid || e.th32ThreadID == self) continue;
            const HANDLE t =
                OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, e.th32ThreadID);
            if (!t) continue;
            if (SuspendThread(t) == static_cast<DWORD>(-1)) {
                CloseHandle(t);
                continue;
            }
            held[n++] = t;
            if (g_slow) {
                CONTEXT c{};
                c.ContextFlags = CONTEXT_CONTROL;
                GetThreadContext(t, &c);
                Sleep(static_cast<DWORD>(1 + (r + n) % 4));
            }
        }
        CloseHandle(snap);
        if (g_slow) Sleep(static_cast<DWORD>(40 + r * 13 % 61));
        DWORD old;
        VirtualProtect(g_theirCode, 16, PAGE_EXECUTE_READWRITE, &old);
        std::memset(g_theirCode, 0x90 + r % 2, 8);
        VirtualProtect(g_theirCode, 16, old, &old);
        for (int i = 0; i < n; ++i) {
            ResumeThread(held[i]);
            CloseHandle(held[i]);
        }
        Meet(128 + r, 0);
    }
    return 0;
}

int Child(bool kits, int rounds) {
    if (rounds > 120 || rounds < 1) return 2;  // a kit holds 128 hooks in all
    char name[64];
    SharedName(name, GetCurrentProcessId());
    const HANDLE map =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Shared), name);
    if (!map) return 2;
    g_shared = static_cast<Shared*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, sizeof(Shared)));
    if (!g_shared) return 2;
    Known(GetCurrentThreadId());
    for (HANDLE& s : g_spinners) s = CreateThread(nullptr, 0, Spinner, nullptr, 0, nullptr);
    HANDLE sides[2];
    KitSide k[2];
    if (kits) {
        const char* dlls[2] = {KRV_FREEZE_KIT_one, KRV_FREEZE_KIT_two};
        for (int i = 0; i < 2; ++i) {
            const HMODULE m = LoadLibraryA(dlls[i]);
            k[i] = {m ? reinterpret_cast<KitRound>(
                            reinterpret_cast<void*>(GetProcAddress(m, "KitRound")))
                      : nullptr,
                    i, rounds};
            if (!k[i].round) return 2;
        }
        for (int i = 0; i < 2; ++i)
            sides[i] = CreateThread(nullptr, 0, KitThread, &k[i], 0, nullptr);
    } else {
        g_theirCode = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READ));
        DWORD ids[2];
        sides[0] = CreateThread(nullptr, 0, OurEnabler, &rounds, CREATE_SUSPENDED, &ids[0]);
        sides[1] = CreateThread(nullptr, 0, ForeignFreezer, &rounds, CREATE_SUSPENDED, &ids[1]);
        g_shared->holder = ids[0];
        g_shared->foreign = ids[1];
        Known(ids[1]);
        ResumeThread(sides[0]);
        ResumeThread(sides[1]);
    }
    WaitForMultipleObjects(2, sides, TRUE, INFINITE);
    g_stop = 1;
    WaitForMultipleObjects(kSpinners, g_spinners, TRUE, INFINITE);
    g_shared->broken = static_cast<LONG>(HoldsBroken());
    g_shared->refused = g_refused;
    return g_wrong ? 1 : 0;
}

// --- the driver -------------------------------------------------------------------------------

// Suspend count of a thread of another process (suspended and resumed again at once); -1 when
// it cannot be had.
long SuspendCount(DWORD id) {
    const HANDLE t = OpenThread(THREAD_SUSPEND_RESUME, FALSE, id);
    if (!t) return -1;
    const DWORD before = SuspendThread(t);
    if (before != static_cast<DWORD>(-1)) ResumeThread(t);
    CloseHandle(t);
    return before == static_cast<DWORD>(-1) ? -1 : static_cast<long>(before);
}

// A hung child: true when none of our threads can run (see the top).
bool BeyondUs(DWORD pid, bool kits) {
    char name[64];
    SharedName(name, pid);
    const HANDLE map = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    const Shared* s =
        map ? static_cast<const Shared*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, sizeof(Shared)))
            : nullptr;
    bool beyond = s && !kits;
    const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 e;
    e.dwSize = sizeof e;
    std::printf("  hung:");
    for (BOOL more = Thread32First(snap, &e); more; more = Thread32Next(snap, &e)) {
        if (e.th32OwnerProcessID != pid) continue;
        const DWORD id = e.th32ThreadID;
        bool known = false;
        for (LONG i = 0; s && i < s->count && i < 16; ++i) known = known || s->known[i] == id;
        const bool holder = s && id == s->holder, foreign = s && id == s->foreign;
        const long count = SuspendCount(id);
        std::printf(" %04lx%s=%ld", static_cast<unsigned long>(id),
                    holder    ? "(holder)"
                    : foreign ? "(foreign)"
                    : known   ? ""
                              : "(kit)",
                    count);
        if ((holder || foreign || !known) && count < 1) beyond = false;
    }
    std::printf("\n");
    CloseHandle(snap);
    if (s) UnmapViewOfFile(s);
    if (map) CloseHandle(map);
    return beyond;
}

int Drive(const char* mode, int runs, int rounds, DWORD timeoutMs) {
    const bool kits = std::strcmp(mode, "kits") == 0;
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    int right = 0, wrong = 0, hung = 0, beyond = 0;
    long broken = 0, refused = 0, left = 0;
    for (int run = 0; run < runs; ++run) {
        char cmd[MAX_PATH + 64];
        std::snprintf(cmd, sizeof cmd, "\"%s\" --child %s %d", self, mode, rounds);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessA(nullptr, cmd, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                            nullptr, &si, &pi)) {
            std::printf("run %d: could not start\n", run);
            return 1;
        }
        // Made here, so that it outlives the child and is there before it starts.
        char name[64];
        SharedName(name, pi.dwProcessId);
        const HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              sizeof(Shared), name);
        auto* shared =
            map ? static_cast<Shared*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, sizeof(Shared)))
                : nullptr;
        ResumeThread(pi.hThread);
        if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_TIMEOUT) {
            std::printf("run %d: hung\n", run);
            if (BeyondUs(pi.dwProcessId, kits))
                ++beyond;
            else
                ++hung;
            TerminateProcess(pi.hProcess, 3);
            WaitForSingleObject(pi.hProcess, INFINITE);
        } else {
            DWORD code = 0;
            GetExitCodeProcess(pi.hProcess, &code);
            if (code == 0)
                ++right;
            else
                ++wrong, std::printf("run %d: exit %lu\n", run, static_cast<unsigned long>(code));
        }
        if (shared) {
            broken += shared->broken;
            refused += shared->refused;
            left += shared->left;
            UnmapViewOfFile(shared);
        }
        if (map) CloseHandle(map);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    std::printf(
        "freeze race %s: %d runs of %d rounds: %d right, %d wrong, %d hung where our "
        "threads could run, %d hung beyond us (our holder and helper both suspended by "
        "the other freezer while it was held); threads left suspended %ld; holds broken by "
        "our helper %ld, calls refused (threads not held) %ld\n",
        mode, runs, rounds, right, wrong, hung, beyond, left, broken, refused);
    std::fflush(stdout);
    return wrong || hung ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto known = [](const char* mode) {
        return std::strcmp(mode, "kits") == 0 || std::strcmp(mode, "foreign") == 0 ||
               std::strcmp(mode, "slow") == 0;
    };
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0 && known(argv[2])) {
        g_slow = std::strcmp(argv[2], "slow") == 0;
        return Child(std::strcmp(argv[2], "kits") == 0, std::atoi(argv[3]));
    }
    if (argc == 6 && std::strcmp(argv[1], "--drive") == 0 && known(argv[2]))
        return Drive(argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                     static_cast<DWORD>(std::atoi(argv[5])));
    std::fprintf(stderr, "usage: freeze_race --drive kits|foreign|slow RUNS ROUNDS TIMEOUT_MS\n");
    return 2;
}
