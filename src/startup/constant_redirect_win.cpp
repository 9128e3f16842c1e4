// Host A's constant redirect: one operand in host code re-pointed at the plug-in's value.
#include "startup/install.h"

namespace hosta {
const float RedirectValue = -1000.0f;
}

namespace {

bool StoreOperand(HostAddress site, uint32_t operand) {
    void* bytes = reinterpret_cast<void*>(site);
    DWORD previous = 0;
    if (!VirtualProtect(bytes, 4, PAGE_EXECUTE_READWRITE, &previous)) {
        return false;
    }
    // One 32-bit store, so a host thread reading the operand sees the old or the new address.
    __asm__ volatile("movl %1, (%0)" : : "r"(bytes), "r"(operand) : "memory");
    DWORD ignored = 0;
    VirtualProtect(bytes, 4, previous, &ignored);
    FlushInstructionCache(GetCurrentProcess(), bytes, 4);
    return true;
}

}  // namespace

bool ApplyConstantRedirect(HostAddress site, const float* value) {
    return StoreOperand(site, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)));
}

bool UndoConstantRedirect(HostAddress site, uint32_t operand) {
    return StoreOperand(site, operand);
}
