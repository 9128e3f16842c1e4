// mingw has no __try, so the guard registers its own x86 exception frame around the call. The
// handler accepts every exception the way an EXCEPTION_EXECUTE_HANDLER filter does: it unwinds
// the frames the host routine pushed above ours (RtlUnwind), then resumes at the recovery point
// with the guard's own esp and ebp. Callee-saved registers, the x87 control word and MXCSR are
// saved on entry and put back on both paths, since a routine that faults leaves them as it
// pleases. The x87 stack is empty when the guard is entered (the calling convention): a routine
// that faults may leave values on it, so only that path empties it (fninit), and neither path
// pays for a whole environment save (fnstenv/fldenv cost more than the rest of the guard).
// The store of the result may raise an unmasked x87 exception (a reading no float holds, the
// host's overflow exception unmasked): the store is then not done, the value stays on the stack
// and the exception is pending for the next waiting x87 instruction, the fldcw outside the
// guard. Only then does the normal path reset the x87 too (fninit), and it counts as a failed
// reading; otherwise it leaves the flags alone (clearing them cost about 18 ns per call).
#include <malloc.h>

#include <cstdint>

#include "platform/fault_guard.h"

// 1: the routine returned; 0: it faulted; 2: it overflowed the stack.
extern "C" int KrvGuardedClockCall(HostAddress routine, float* result);

namespace {
constexpr int kReturned = 1;
constexpr int kStackOverflowed = 2;
}  // namespace

// Frame of KrvGuardedClockCall, at ebp:
//   ebp-12 .. ebp-4  saved edi, esi, ebx
//   ebp-16           the exception's code, written by the handler
//   ebp-32           registration record: next, handler, recovery esp, recovery ebp
//   ebp-36           x87 control word
//   ebp-40           MXCSR
// The record stays on the stack for the call, linked in front of the chain that was there, so
// the chain stays valid for the system's checks. Offsets of the record below are from its start.
__asm__(R"(
    .intel_syntax noprefix
    .text
    .globl _KrvGuardedClockCall
    .p2align 4
_KrvGuardedClockCall:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    sub esp, 28
    fnstcw word ptr [ebp - 36]
    stmxcsr dword ptr [ebp - 40]
    mov eax, dword ptr fs:[0]
    mov dword ptr [ebp - 32], eax
    mov dword ptr [ebp - 28], offset _KrvGuardHandler
    mov dword ptr [ebp - 24], esp
    mov dword ptr [ebp - 20], ebp
    mov dword ptr [ebp - 16], 0
    lea eax, [ebp - 32]
    mov dword ptr fs:[0], eax
    call dword ptr [ebp + 8]
    mov eax, dword ptr [ebp + 12]
    fstp dword ptr [eax]
    mov esi, 1
    fnstsw ax
    test al, 0x80
    jz 1f
    fninit
    xor esi, esi
    jmp 1f
KrvGuardRecovery:
    fninit
    xor esi, esi
    cmp dword ptr [ebp - 16], 0xC00000FD
    jne 1f
    mov esi, 2
1:
    mov eax, dword ptr [ebp - 32]
    mov dword ptr fs:[0], eax
    fldcw word ptr [ebp - 36]
    ldmxcsr dword ptr [ebp - 40]
    mov eax, esi
    lea esp, [ebp - 12]
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

// cdecl (record, frame, context, dispatcher context) -> disposition.
    .p2align 4
_KrvGuardHandler:
    mov eax, dword ptr [esp + 4]
    test dword ptr [eax + 4], 6
    jnz 2f
    mov ebx, dword ptr [esp + 8]
    mov ecx, dword ptr [eax]
    mov dword ptr [ebx + 16], ecx
    push 0
    push eax
    push offset 3f
    push ebx
    call _RtlUnwind@16
3:
    mov esp, dword ptr [ebx + 8]
    mov ebp, dword ptr [ebx + 12]
    jmp KrvGuardRecovery
2:
    mov eax, 1
    ret
    .att_syntax prefix
)");

bool CallClockGuarded(HostAddress routine, float* result) {
    const int outcome = KrvGuardedClockCall(routine, result);
    // The overflow used up the stack's guard page; without one the next overflow would find no
    // stack to report itself on and end the process. Back at the guard's own depth, it can be
    // put back.
    if (outcome == kStackOverflowed) _resetstkoflw();
    return outcome == kReturned;
}
