// The simulated game image: every routine the plug-in touches sits at its host's exact address.
// Both hosts' routines are present in every kind; the kind picks the entry address and whether
// the name probe's text is present. HOST_ENTRY and HOST_PROBE come from the build.
    .intel_syntax noprefix

#define IMG 0x401000
#define AT(addr) .org (addr) - IMG, 0xCC

// Register record shared with the C side (TickRegs in host_image.h).
#define R_EAX 0
#define R_EBX 4
#define R_ECX 8
#define R_EDX 12
#define R_ESI 16
#define R_EDI 20
#define R_EBP 24
#define R_ESP 28
#define R_FLAGS 32
#define R_RET 36
#define R_ARG1 40
#define R_ARG2 44
#define R_RESULT 48

    .section .hostimg, "ax"
    .globl _host_image_start
_host_image_start:

#if HOST_ENTRY == 0x401010
AT(0x401010)
    .globl _host_entry
_host_entry:
    jmp _mainCRTStartup
#endif

// Host B, per-frame camera routine: thiscall, one float, returns eax/edx and st(0).
AT(0x47D3C0)
    .globl _host_b_tick
_host_b_tick:
    mov edi, edi
    push ebp
    mov ebp, esp
    push ecx
    push dword ptr [ebp + 8]
    push ecx
    call _HostTickB               // double HostTickB(void* self, float f), result on st(0)
    add esp, 8
    pop ecx
    mov eax, ecx
    xor eax, 0x5A5A5A5A
    mov edx, [ebp + 8]
    pop ebp
    ret 4

// Host A, the code that reads its constant through the redirect site (operand at 0x492353).
AT(0x492340)
    .globl _host_a_read_constant
_host_a_read_constant:
    push ebp
    mov ebp, esp
    .org 0x492351 - IMG, 0x90
    fld dword ptr ds:[_host_a_constant]
    mov eax, [ebp + 8]
    fstp dword ptr [eax]
    pop ebp
    ret
    .p2align 2
_host_a_constant:
    .float 150.0

// Host A, per-frame camera routine: the first instruction records every register, the flags,
// the stack pointer, the return address and both arguments into the record arg1 points at.
AT(0x492D80)
    .globl _host_a_tick
_host_a_tick:
    call host_a_tick_capture
    push ebp
    mov ebp, esp
    lock inc dword ptr [_host_a_tick_count]
    mov eax, [ebp + 12]
    xor eax, 0x5EED5EED
    pop ebp
    ret

host_a_tick_capture:
    pushfd
    push eax
    mov eax, [esp + 16]           // arg1: where to record
    mov [eax + R_EBX], ebx
    mov [eax + R_ECX], ecx
    mov [eax + R_EDX], edx
    mov [eax + R_ESI], esi
    mov [eax + R_EDI], edi
    mov [eax + R_EBP], ebp
    push ebx
    mov ebx, [esp + 4]
    mov [eax + R_EAX], ebx
    mov ebx, [esp + 8]
    mov [eax + R_FLAGS], ebx
    lea ebx, [esp + 16]           // esp as the routine was entered
    mov [eax + R_ESP], ebx
    mov ebx, [esp + 16]
    mov [eax + R_RET], ebx
    mov ebx, [esp + 20]
    mov [eax + R_ARG1], ebx
    mov ebx, [esp + 24]
    mov [eax + R_ARG2], ebx
    pop ebx
    pop eax
    popfd
    ret

#if HOST_ENTRY == 0x670CB5
AT(0x670CB5)
    .globl _host_entry
_host_entry:
    jmp _mainCRTStartup
#endif

// Host B, camera-matrix routine: cdecl, four arguments; the relative call straddles byte 5.
AT(0x6CF0A0)
    .globl _host_b_camera
_host_b_camera:
    push ebp
    mov ebp, esp
    call host_b_camera_enter
    push dword ptr [ebp + 20]
    push dword ptr [ebp + 16]
    push dword ptr [ebp + 12]
    push dword ptr [ebp + 8]
    push dword ptr [ebp + 4]
    call _HostCameraB             // void HostCameraB(caller, matrix, eye, opaque, up)
    add esp, 20
    pop ebp
    ret
host_b_camera_enter:
    lock inc dword ptr [_host_b_camera_count]
    ret

// Host B, clock routine.
AT(0x6E8DE0)
    .globl _host_b_clock
_host_b_clock:
    mov edi, edi
    push ebp
    mov ebp, esp
    sub esp, 8
    call _HostClockStep           // 0 = value, 1 = access violation, 2 = int3, 3 = divide by 0,
                                  // 4 = stack overflow
    call host_clock_act
    fld dword ptr [_HostClockOut]
    mov esp, ebp
    pop ebp
    ret

// Host A, camera-matrix routine: hot-patch prologue, cdecl, four arguments, 32-bit result.
AT(0x71B430)
    .globl _host_a_camera
_host_a_camera:
    mov edi, edi
    push ebp
    mov ebp, esp
    push ebx
    push dword ptr [ebp + 20]
    push dword ptr [ebp + 16]
    push dword ptr [ebp + 12]
    push dword ptr [ebp + 8]
    push dword ptr [ebp + 4]
    call _HostCameraA             // uint32_t HostCameraA(caller, matrix, eye, target, up)
    add esp, 20
    pop ebx
    pop ebp
    ret

#if HOST_ENTRY == 0x75BCC7
AT(0x75BCC7)
    .globl _host_entry
_host_entry:
    jmp _mainCRTStartup
#endif

// Host A, clock routine: the relative call comes first.
AT(0x75CF60)
    .globl _host_a_clock
_host_a_clock:
    call _HostClockStep
    push ebp
    mov ebp, esp
    call host_clock_act
    fld dword ptr [_HostClockOut]
    pop ebp
    ret

host_clock_act:
    test eax, eax
    jz 9f
    cmp eax, 1
    jne 2f
    mov eax, dword ptr ds:[0]
    jmp 9f
2:  cmp eax, 2
    jne 3f
    int3
    jmp 9f
3:  cmp eax, 4
    je 4f
    xor ecx, ecx
    xor edx, edx
    div ecx
9:  ret
4:  sub esp, 64                   // runs away down the stack as unbounded recursion does
    mov dword ptr [esp], eax
    jmp 4b

#if HOST_ENTRY == 0x7C4040
AT(0x7C4040)
    .globl _host_entry
_host_entry:
    jmp _mainCRTStartup
#endif

#if HOST_ENTRY == 0x87E926
AT(0x87E926)
    .globl _host_entry
_host_entry:
    jmp _mainCRTStartup
#endif

// The name probe's place: a path ending in the probe text, or nothing.
AT(0xA49742)
#if HOST_PROBE
    .ascii "D:\\Games\\Gridlane\\Gridlane08Release.exe"
#endif
    .byte 0
AT(0xA49800)

// Callers, as a game loop calls: registers and flags loaded from a record before the call.
// void host_a_call_tick(TickRegs* in, TickRegs* seen): in->ARG1 must be seen.
    .globl _host_a_call_tick
_host_a_call_tick:
    push ebp
    push ebx
    push esi
    push edi
    mov eax, [esp + 20]
    push eax                      // keep `in` for after the call
    push dword ptr [eax + R_ARG2]
    push dword ptr [eax + R_ARG1]
    lea ecx, [esp - 4]
    mov [eax + R_ESP], ecx
    mov dword ptr [eax + R_RET], offset 1f
    push dword ptr [eax + R_FLAGS]
    mov ebx, [eax + R_EBX]
    mov ecx, [eax + R_ECX]
    mov edx, [eax + R_EDX]
    mov esi, [eax + R_ESI]
    mov edi, [eax + R_EDI]
    mov ebp, [eax + R_EBP]
    mov eax, [eax + R_EAX]
    popfd
    call _host_a_tick
1:  cld
    add esp, 8
    pop ecx
    mov [ecx + R_RESULT], eax
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

// void host_b_call_tick(void* self, float f, TickBResult* out)
    .globl _host_b_call_tick
_host_b_call_tick:
    push ebx
    push esi
    mov esi, esp
    mov ecx, [esp + 12]
    push dword ptr [esp + 16]
    call _host_b_tick
    mov ebx, [esi + 20]
    mov [ebx], eax
    mov [ebx + 4], edx
    fstp qword ptr [ebx + 8]
    mov eax, esp
    sub eax, esi
    mov [ebx + 16], eax           // 0 when the float was removed
    mov esp, esi
    pop esi
    pop ebx
    ret

// uint32_t host_call4(void* fn, const uint32_t* args, uint32_t espMod, CallEnv* env)
// Calls fn(args[0..3]) (cdecl) with esp mod 16 == espMod at its entry, the x87 control word
// and MXCSR from env; records what they were on return, then restores the caller's own.
// CallEnv: +0 cw in, +4 mxcsr in, +8 cw out, +12 mxcsr out, +16 esp at entry.
    .globl _host_call4
_host_call4:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    sub esp, 8
    fnstcw [esp]
    stmxcsr [esp + 4]
    mov esi, [ebp + 12]
    mov edi, [ebp + 20]
    mov eax, 12
    sub eax, [ebp + 16]
    and eax, 15
    and esp, -16
    sub esp, eax
    push dword ptr [esi + 12]
    push dword ptr [esi + 8]
    push dword ptr [esi + 4]
    push dword ptr [esi]
    fldcw [edi]
    ldmxcsr [edi + 4]
    lea eax, [esp - 4]
    mov [edi + 16], eax
    call [ebp + 8]
    fnstcw [edi + 8]
    stmxcsr [edi + 12]
    fldcw [ebp - 20]
    ldmxcsr [ebp - 16]
    lea esp, [ebp - 12]
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
