// Host stand-ins for the tick stub tests: routines that record what arrives on entry, and
// callers that set every register to a known value before calling.
    .intel_syntax noprefix

    .data
    .p2align 2
// Host A probe record: eax ebx ecx edx esi edi ebp esp flags ret arg1 arg2
    .globl _ProbeSeenA
_ProbeSeenA:
    .fill 12, 4, 0
// Caller's side: esp just before the call, esp after return, eax after return
    .globl _CallerSideA
_CallerSideA:
    .fill 3, 4, 0
    .globl _CallTargetA
_CallTargetA:
    .long 0
savedA:
    .fill 5, 4, 0

// Host B probe record: ecx, float bits, esp on entry, ret
    .globl _ProbeSeenB
_ProbeSeenB:
    .fill 4, 4, 0
probeBResult:
    .float 2.5

    .text
// Host A's per-frame routine stand-in: no fixed convention, cdecl-like return.
    .globl _ProbeRoutineA
    .p2align 4
_ProbeRoutineA:
    mov dword ptr [_ProbeSeenA + 0], eax
    mov dword ptr [_ProbeSeenA + 4], ebx
    mov dword ptr [_ProbeSeenA + 8], ecx
    mov dword ptr [_ProbeSeenA + 12], edx
    mov dword ptr [_ProbeSeenA + 16], esi
    mov dword ptr [_ProbeSeenA + 20], edi
    mov dword ptr [_ProbeSeenA + 24], ebp
    mov dword ptr [_ProbeSeenA + 28], esp
    pushfd
    pop dword ptr [_ProbeSeenA + 32]
    mov eax, dword ptr [esp]
    mov dword ptr [_ProbeSeenA + 36], eax
    mov eax, dword ptr [esp + 4]
    mov dword ptr [_ProbeSeenA + 40], eax
    mov eax, dword ptr [esp + 8]
    mov dword ptr [_ProbeSeenA + 44], eax
    mov eax, 0x600DF00D
    ret

// void CallThroughA(): calls *CallTargetA with two arguments, every general register and the
// flags (direction flag included) set to known values.
    .globl _CallThroughA
    .globl _CallThroughAReturn
    .p2align 4
_CallThroughA:
    mov dword ptr [savedA + 0], ebx
    mov dword ptr [savedA + 4], esi
    mov dword ptr [savedA + 8], edi
    mov dword ptr [savedA + 12], ebp
    push 0xA2A2A2A2
    push 0xA1A1A1A1
    mov eax, 0x11111111
    mov ebx, 0x22222222
    mov ecx, 0x33333333
    mov edx, 0x44444444
    mov esi, 0x55555555
    mov edi, 0x66666666
    mov ebp, 0x77777777
    push 0xCD5
    popfd
    mov dword ptr [_CallerSideA + 0], esp
    call dword ptr [_CallTargetA]
_CallThroughAReturn:
    cld
    mov dword ptr [_CallerSideA + 4], esp
    mov dword ptr [_CallerSideA + 8], eax
    add esp, 8
    mov ebx, dword ptr [savedA + 0]
    mov esi, dword ptr [savedA + 4]
    mov edi, dword ptr [savedA + 8]
    mov ebp, dword ptr [savedA + 12]
    ret

// Host B's per-frame routine stand-in: thiscall, one float removed on return; answers in eax,
// edx and st(0) at once, so that every form of result can be checked.
    .globl _ProbeRoutineB
    .p2align 4
_ProbeRoutineB:
    mov dword ptr [_ProbeSeenB + 0], ecx
    mov eax, dword ptr [esp + 4]
    mov dword ptr [_ProbeSeenB + 4], eax
    mov dword ptr [_ProbeSeenB + 8], esp
    mov eax, dword ptr [esp]
    mov dword ptr [_ProbeSeenB + 12], eax
    fld dword ptr [probeBResult]
    mov eax, 0xE1E1E1E1
    mov edx, 0xD2D2D2D2
    ret 4

// void CallThroughB(void* target, void* object, uint32_t floatBits, uint32_t out[4]):
// out = eax, edx, st(0) bits after the call, and how far esp moved across it.
    .globl _CallThroughB
    .p2align 4
_CallThroughB:
    push ebp
    mov ebp, esp
    push ebx
    mov ecx, dword ptr [ebp + 12]
    push dword ptr [ebp + 16]
    mov ebx, esp
    call dword ptr [ebp + 8]
    mov ecx, dword ptr [ebp + 20]
    mov dword ptr [ecx + 0], eax
    mov dword ptr [ecx + 4], edx
    fstp dword ptr [ecx + 8]
    mov eax, esp
    sub eax, ebx
    mov dword ptr [ecx + 12], eax
    mov esp, ebx
    add esp, 4
    pop ebx
    pop ebp
    ret
