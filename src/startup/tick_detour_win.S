// The tick detours. Host A's routine has no fixed convention, so its stub must leave every
// register, the flags and the stack exactly as the host's call left them: no frame, no call.
// push, mov, xchg, pop and jmp leave the flags alone, so they need no saving (a popfd alone
// costs more than the rest of the stub).
    .intel_syntax noprefix
    .text

    .globl _KrvTickDetourA
    .p2align 4
_KrvTickDetourA:
    push eax
    mov eax, 1
    lock xchg dword ptr [_KrvTickFlagA], eax
    pop eax
    jmp dword ptr ds:[_KrvTickTrampolineA]

// Host B: thiscall, object in ecx, one float on the stack that the routine removes. eax is
// kept too; ecx, edx and the float reach the host routine as the caller gave them, and its
// eax, edx and st(0) come back untouched.
    .globl _KrvTickDetourB
    .p2align 4
_KrvTickDetourB:
    push eax
    mov eax, 1
    lock xchg dword ptr [_KrvTickFlagB], eax
    pop eax
    push dword ptr [esp + 4]
    call dword ptr ds:[_KrvTickTrampolineB]
    ret 4

// Trampoline pointers, written by the kit when the tick hooks are created.
    .data
    .p2align 2
    .globl _KrvTickTrampolineA
_KrvTickTrampolineA:
    .long 0
    .globl _KrvTickTrampolineB
_KrvTickTrampolineB:
    .long 0
