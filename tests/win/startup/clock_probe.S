// Clock routine stand-ins for the fault guard tests: sane ones that return on the x87 stack,
// and ones that fault in the ways a host routine can, some after dirtying the FPU and
// registering an exception frame of their own.
    .intel_syntax noprefix

    .data
    .p2align 4
clockValue:
    .float 5.0
clockZero:
    .float 0.0
clockNaN:
    .long 0x7FC00000
clockBig:
    .float 1.0e7
    .p2align 4
// 1 + 2^-24 + 2^-60: nearest float is 1 + 2^-23 when narrowed once, 1.0 when via double.
clockExtended:
    .quad 0x8000008000000008
    .short 0x3FFF
    .p2align 2
    .globl _ProbeFrameUnwound
_ProbeFrameUnwound:
    .long 0
// 10.3 + 2^20 - 2^20: 10.25 when the x87 rounds to 24 bits, 10.3 (as a float) at 53 or 64.
precisionValue:
    .float 10.3
precisionShift:
    .float 1048576.0
    .p2align 2
    .globl _ClockSawControlWord, _ClockSawMxcsr
_ClockSawControlWord:
    .short 0
    .p2align 2
_ClockSawMxcsr:
    .long 0
oddCW:
    .short 0x0C72
    .p2align 2
oddMXCSR:
    .long 0x7F00

    .text
    .globl _ClockFive, _ClockZero, _ClockNaN, _ClockBig, _ClockExtended, _ClockNoValue
    .globl _ClockAccessViolation, _ClockBreakpoint, _ClockDivideByZero, _ClockDirtyFault
    .globl _ClockFloatTrap, _ClockFramedFault, _GuardKeepsRegisters, _ClockPrecision
    .globl _ClockRecordsEnv, _ClockStackOverflow
_ClockFive:
    push ebp
    mov ebp, esp
    fld dword ptr [clockValue]
    pop ebp
    ret
_ClockZero:
    fld dword ptr [clockZero]
    ret
_ClockNaN:
    fld dword ptr [clockNaN]
    ret
_ClockBig:
    fld dword ptr [clockBig]
    ret
_ClockExtended:
    fld tbyte ptr [clockExtended]
    ret
// A reading computed in the x87, so its value depends on the precision it runs at.
_ClockPrecision:
    fld dword ptr [precisionValue]
    fadd dword ptr [precisionShift]
    fsub dword ptr [precisionShift]
    ret
// Notes the control word and MXCSR it runs with, and reads 5.
_ClockRecordsEnv:
    fnstcw word ptr [_ClockSawControlWord]
    stmxcsr dword ptr [_ClockSawMxcsr]
    fld dword ptr [clockValue]
    ret
// Runs away down the stack in 64-byte frames, as unbounded recursion does, until the stack is
// exhausted.
_ClockStackOverflow:
    push ebp
    mov ebp, esp
1:
    sub esp, 64
    mov dword ptr [esp], ebp
    jmp 1b
// Returns with nothing on the x87 stack (a routine of another shape).
_ClockNoValue:
    xor eax, eax
    ret

_ClockAccessViolation:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    mov ebx, 0xBAD0
    mov esi, 0xBAD1
    mov edi, 0xBAD2
    mov eax, dword ptr [0]
    ret
_ClockBreakpoint:
    push ebp
    mov ebp, esp
    int3
    pop ebp
    ret
_ClockDivideByZero:
    push ebx
    xor ebx, ebx
    mov eax, 7
    xor edx, edx
    div ebx
    pop ebx
    ret
// Changes the x87 control word and MXCSR, leaves values on the x87 stack, then faults.
_ClockDirtyFault:
    fldcw word ptr [oddCW]
    ldmxcsr dword ptr [oddMXCSR]
    fld1
    fldpi
    fldz
    mov eax, dword ptr [4]
    ret
// Unmasks division by zero, divides by zero, and lets the next x87 instruction trap.
_ClockFloatTrap:
    fldcw word ptr [oddCW]
    fld1
    fldz
    fdivp st(1), st
    fwait
    fld1
    ret

// Registers its own exception frame, as host code with a termination handler does, then
// faults; the guard must unwind it (the handler sees the unwinding call) before recovering.
_ClockFramedFault:
    push ebp
    mov ebp, esp
    push offset probeFrameHandler
    push dword ptr fs:[0]
    mov dword ptr fs:[0], esp
    mov dword ptr [0], eax
    pop dword ptr fs:[0]
    add esp, 4
    pop ebp
    ret
probeFrameHandler:
    mov eax, dword ptr [esp + 4]
    test dword ptr [eax + 4], 6
    jz 1f
    add dword ptr [_ProbeFrameUnwound], 1
1:
    mov eax, 1
    ret

// int GuardKeepsRegisters(void* routine): calls the guard with known ebx, esi, edi and ebp;
// 1 when all four come back unchanged.
_GuardKeepsRegisters:
    push ebp
    push ebx
    push esi
    push edi
    mov eax, dword ptr [esp + 20]
    mov ebx, 0x1234B
    mov esi, 0x1234C
    mov edi, 0x1234D
    mov ebp, 0x1234E
    sub esp, 4
    push esp
    push eax
    call _KrvGuardedClockCall
    add esp, 12
    xor eax, eax
    cmp ebx, 0x1234B
    jne 2f
    cmp esi, 0x1234C
    jne 2f
    cmp edi, 0x1234D
    jne 2f
    cmp ebp, 0x1234E
    jne 2f
    mov eax, 1
2:
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
