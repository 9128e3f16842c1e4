// The image of the stress hosts: host A's and host B's routines at their exact addresses, with
// ordinary prologues for the kit to relocate. Each routine reports who called it, which tells
// a call that went through the plug-in's detour from one that missed it.
    .intel_syntax noprefix

#define IMG 0x401000
#define AT(addr) .org (addr) - IMG, 0xCC

    .section .hostimg, "ax"
    .globl _stress_image_start
_stress_image_start:

// Host B's per-frame camera routine: thiscall, one float; returns its own return address.
AT(0x47D3C0)
_stress_b_tick:
    mov edi, edi
    push ebp
    mov ebp, esp
    lock inc dword ptr [_StressTicksB]
    mov eax, [ebp + 4]
    pop ebp
    ret 4

// Host A's constant, read through the redirect site (the operand at 0x492353).
AT(0x492351)
    fld dword ptr ds:[_stress_a_constant]
    ret
    .p2align 2
_stress_a_constant:
    .float 150.0

// Host A's per-frame camera routine: no arguments, nothing returned.
AT(0x492D80)
_stress_a_tick:
    push ebp
    mov ebp, esp
    lock inc dword ptr [_StressTicksA]
    pop ebp
    ret

// Host B's camera-matrix routine: cdecl (matrix, eye, opaque, up).
AT(0x6CF0A0)
_stress_b_camera:
    push ebp
    mov ebp, esp
    push dword ptr [ebp + 20]
    push dword ptr [ebp + 16]
    push dword ptr [ebp + 12]
    push dword ptr [ebp + 8]
    push dword ptr [ebp + 4]
    call _StressCameraB
    add esp, 20
    pop ebp
    ret

// Host B's clock: seconds on the x87 stack.
AT(0x6E8DE0)
_stress_b_clock:
    mov edi, edi
    push ebp
    mov ebp, esp
    fld dword ptr [_StressClock]
    pop ebp
    ret

// Host A's camera-matrix routine: cdecl (matrix, eye, target, up), a 32-bit result.
AT(0x71B430)
_stress_a_camera:
    push ebp
    mov ebp, esp
    push dword ptr [ebp + 20]
    push dword ptr [ebp + 16]
    push dword ptr [ebp + 12]
    push dword ptr [ebp + 8]
    push dword ptr [ebp + 4]
    call _StressCameraA
    add esp, 20
    pop ebp
    ret

// Host A's clock.
AT(0x75CF60)
_stress_a_clock:
    push ebp
    mov ebp, esp
    fld dword ptr [_StressClock]
    pop ebp
    ret

AT(0x7C4040)
    .globl _stress_entry_b
_stress_entry_b:
    jmp _mainCRTStartup

AT(0x87E926)
    .globl _stress_entry_a
_stress_entry_a:
    jmp _mainCRTStartup
    .globl _stress_image_end
_stress_image_end:

    .text
// void stress_call_a_tick(void): calls host A's tick routine as the host does, through a
// register.
    .globl _stress_call_a_tick
_stress_call_a_tick:
    mov edx, offset _stress_a_tick
    call edx
    ret
