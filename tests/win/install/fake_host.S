// Host routines for the installer tests, with prologues like the games' own, so that the kit
// relocates real instructions: frame set-up, a hot-patch mov edi,edi, a relative call early on.
    .intel_syntax noprefix

    .data
    .p2align 2
    .globl _FakeTickACalls, _FakeTickBCalls, _FakeTickBObject, _FakeTickBArg
    .globl _FakeHostConstant
_FakeTickACalls:    .long 0
_FakeTickBCalls:    .long 0
_FakeTickBObject:   .long 0
_FakeTickBArg:      .long 0
_FakeHostConstant:  .float 0.25

    .text
// Host A's per-frame camera routine: no fixed convention; counts its calls.
    .globl _FakeTickA
    .p2align 4
_FakeTickA:
    push ebp
    mov ebp, esp
    push ebx
    mov ebx, offset _FakeTickACalls
    add dword ptr [ebx], 1
    pop ebx
    pop ebp
    ret

// Host B's: thiscall with one float.
    .globl _FakeTickB
    .p2align 4
_FakeTickB:
    mov edi, edi
    push ebp
    mov ebp, esp
    mov dword ptr [_FakeTickBObject], ecx
    mov eax, dword ptr [ebp + 8]
    mov dword ptr [_FakeTickBArg], eax
    add dword ptr [_FakeTickBCalls], 1
    mov eax, 0x7B
    pop ebp
    ret 4

// Camera-matrix routines: cdecl, four arguments; a relative call inside the first five bytes.
    .globl _FakeCameraA
    .p2align 4
_FakeCameraA:
    push ebp
    mov ebp, esp
    call _FakeCameraSetup
    push dword ptr [ebp + 20]
    push dword ptr [ebp + 16]
    push dword ptr [ebp + 12]
    push dword ptr [ebp + 8]
    call _FakeFillMatrix
    add esp, 16
    mov eax, 0x1234
    pop ebp
    ret

_FakeCameraSetup:
    mov eax, dword ptr [esp + 4]
    ret

    .globl _FakeCameraB
    .p2align 4
_FakeCameraB:
    mov edi, edi
    push ebp
    mov ebp, esp
    push dword ptr [ebp + 20]
    push dword ptr [ebp + 16]
    push dword ptr [ebp + 12]
    push dword ptr [ebp + 8]
    call _FakeFillMatrix
    add esp, 16
    pop ebp
    ret

// Host code that reads a float through the 4-byte operand at _FakeRedirectReader + 2.
    .globl _FakeRedirectReader
    .p2align 4
_FakeRedirectReader:
    fld dword ptr [_FakeHostConstant]
    ret
