// A mod built from our kit, as a DLL: two copies of it (two kits, each with its own state and
// its own holds) go into one process and hook and unhook at the same moments.
#include <windows.h>

#include "hookkit/hookkit.h"

namespace {

using Int2 = int (*)(int, int);
Int2 g_original;

int Detour(int a, int b) {
    return g_original(a, b) + 1000;
}

}  // namespace

// One round on a fresh copy of a routine that returns 2a + b: hook, enable, call, remove, call.
// 0 when every status and call was right; otherwise which step went wrong (and its status).
extern "C" __declspec(dllexport) int KitRound(void* routine) {
    static const MH_STATUS init = MH_Initialize();
    if (init != MH_OK) return 100 + init;
    const Int2 f = reinterpret_cast<Int2>(routine);
    MH_STATUS s = MH_CreateHook(routine, reinterpret_cast<void*>(&Detour),
                                reinterpret_cast<void**>(&g_original));
    if (s != MH_OK) return 200 + s;
    if ((s = MH_EnableHook(routine)) != MH_OK) return 300 + s;
    if (f(20, 3) != 1043) return 400;
    if ((s = MH_RemoveHook(routine)) != MH_OK) return 500 + s;
    if (f(20, 3) != 43) return 600;
    return 0;
}
