// Native form of the clock fault guard: a fake clock routine "faults" by calling
// RaiseGuardedFault, which unwinds to the innermost CallClockGuarded on this thread.
#pragma once

[[noreturn]] void RaiseGuardedFault();
