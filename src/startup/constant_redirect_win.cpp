// Host A's constant redirect: one operand in host code re-pointed at the plug-in's value.
#include "startup/install.h"

namespace hosta {
const float RedirectValue = -1000.0f;
}

bool ApplyConstantRedirect(HostAddress site, const float* value) {
    void* bytes = reinterpret_cast<void*>(site);
    DWORD previous = 0;
    if (!VirtualProtect(bytes, 4, PAGE_EXECUTE_READWRITE, &previous)) {
        return false;
    }
    // One 32-bit store, so a host thread reading the operand sees the old or the new address.
    __asm__ volatile("movl %1, (%0)" : : "r"(bytes), "r"(value) : "memory");
    DWORD ignored = 0;
    VirtualProtect(bytes, 4, previous, &ignored);
    FlushInstructionCache(GetCurrentProcess(), bytes, 4);
    return true;
}
