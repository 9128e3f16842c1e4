// A mod built from our kit, as a DLL: two copies of it (two kits, each with its own state) go
// into one process. Each hooks what it is told with a detour that counts its calls. At unload it
// disables its hooks: whoever still jumps into its relay (another mod
// hooked over it) then goes through its trampoline to the original, which stays mapped.
#include <windows.h>

#include "hookkit/hookkit.h"

namespace {

constexpr int kMax = 4;
using Fn = int (*)(int);
Fn g_next[kMax];
int g_count;
volatile LONG g_calls;

template <int I>
int Detour(int a) {
    InterlockedIncrement(&g_calls);
    return g_next[I](a);
}
const Fn kDetours[kMax] = {Detour<0>, Detour<1>, Detour<2>, Detour<3>};

}  // namespace

extern "C" __declspec(dllexport) int KitHook(void* target) {
    static const MH_STATUS init = MH_Initialize();
    if (init != MH_OK) return init;
    if (g_count == kMax) return MH_ERROR_MEMORY_ALLOC;
    const int i = g_count;
    MH_STATUS s = MH_CreateHook(target, reinterpret_cast<void*>(kDetours[i]),
                                reinterpret_cast<void**>(&g_next[i]));
    if (s != MH_OK) return s;
    ++g_count;
    return MH_EnableHook(target);
}

extern "C" __declspec(dllexport) LONG KitCalls() {
    return g_calls;
}

extern "C" __declspec(dllexport) int KitRemove(void* target) {
    return MH_RemoveHook(target);
}

extern "C" __attribute__((force_align_arg_pointer)) BOOL WINAPI DllMain(HINSTANCE, DWORD reason,
                                                                        LPVOID) {
    if (reason == DLL_PROCESS_DETACH) {
        // Under the loader lock no thread can be held (that needs a helper thread): the hooks
        // are taken out of their chains and the jumps stay.
        MH_DisableHook(MH_ALL_HOOKS);
    }
    return TRUE;
}
