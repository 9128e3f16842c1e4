/*
 * Imitates a caught fault with setjmp and longjmp: CallClockGuarded sets the return point that
 * RaiseGuardedFault jumps to, found through ActiveGuard.
 */
#include "platform/fault_guard_standin.h"

#include <csetjmp>
#include <cstdlib>

#include "platform/fault_guard.h"

namespace {
thread_local std::jmp_buf* ActiveGuard = nullptr;
}

bool CallClockGuarded(HostAddress routine, float* result) {
    std::jmp_buf guard;
    // Put back on both paths, so after a nested call faults reach the enclosing guard again.
    std::jmp_buf* const outer = ActiveGuard;
    if (setjmp(guard) != 0) {
        ActiveGuard = outer;
        return false;
    }
    ActiveGuard = &guard;
    const float t = reinterpret_cast<float (*)()>(routine)();
    ActiveGuard = outer;
    *result = t;
    return true;
}

void RaiseGuardedFault() {
    if (ActiveGuard == nullptr) std::abort();  // a fault outside any guard is a real crash
    std::longjmp(*ActiveGuard, 1);
}
