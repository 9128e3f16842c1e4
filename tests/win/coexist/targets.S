# Routines to hook beside another mod. Every one is int f(int a) = a + 7 and counts its own run
# in co_original once; the other mods' code written here counts in co_mod. Bytes are spelled out
# so the assembler cannot pick other encodings.
        .data
        .p2align 2
        .globl co_original, co_mod
co_original:
        .long 0
co_mod:
        .long 0
co_jmpmem_ptr:
        .long co_jmpmem_mod
        .globl co_park_result
co_park_result:
        .long 0

        .text
        .p2align 4, 0xCC
        .macro COUNT var
        .byte 0xF0, 0xFF, 0x05          # lock inc dword ptr [var]
        .long \var
        .endm
        .macro FRAME_SUM
        .byte 0x8B, 0x45, 0x08          # mov eax, [ebp+8]
        .byte 0x83, 0xC0, 0x07          # add eax, 7
        .endm

# The starts of the hosts' own routines, each a block copied afresh for every order.
# Host A's camera-matrix routine: the hot-patch prologue, then push ebx.
        .globl co_a_camera, co_a_camera_end
co_a_camera:
        .byte 0x8B, 0xFF                # mov edi, edi
        .byte 0x55                      # push ebp
        .byte 0x8B, 0xEC                # mov ebp, esp
        .byte 0x53                      # push ebx
        COUNT co_original
        FRAME_SUM
        .byte 0x5B, 0x5D, 0xC3          # pop ebx; pop ebp; ret
co_a_camera_end:
        .p2align 4, 0xCC
# Host B's camera-matrix routine: a frame, then a relative call straddling byte 5.
        .globl co_b_camera, co_b_camera_end
co_b_camera:
        .byte 0x55                      # push ebp
        .byte 0x8B, 0xEC                # mov ebp, esp
        .byte 0xE8                      # call 1f
        .long 1f - . - 4
        FRAME_SUM
        .byte 0x5D, 0xC3                # pop ebp; ret
1:      COUNT co_original
        .byte 0xC3
co_b_camera_end:
        .p2align 4, 0xCC
# Host A's per-frame camera routine: a relative call first.
        .globl co_a_tick, co_a_tick_end
co_a_tick:
        .byte 0xE8                      # call 1f
        .long 1f - . - 4
        .byte 0x8B, 0x44, 0x24, 0x04    # mov eax, [esp+4]
        .byte 0x83, 0xC0, 0x07          # add eax, 7
        .byte 0xC3
1:      COUNT co_original
        .byte 0xC3
co_a_tick_end:
        .p2align 4, 0xCC

# What other mods leave at a routine's start.
# Another kit's jmp rel32 over the first five bytes (mov edi, edi; push ebp; mov ebp, esp).
        .globl co_jmp32
co_jmp32:
        .byte 0xE9
        .long co_jmp32_mod - . - 4
        COUNT co_original
        FRAME_SUM
        .byte 0x5D, 0xC3
        .p2align 4, 0xCC
co_jmp32_mod:
        COUNT co_mod
        .byte 0x8B, 0xFF, 0x55, 0x8B, 0xEC
        .byte 0xE9
        .long co_jmp32 + 5 - . - 4
        .p2align 4, 0xCC

# jmp [mem] over the first six bytes (mov edi, edi; push ebp; mov ebp, esp; push ebx).
        .globl co_jmpmem
co_jmpmem:
        .byte 0xFF, 0x25
        .long co_jmpmem_ptr
        COUNT co_original
        FRAME_SUM
        .byte 0x5B, 0x5D, 0xC3
        .p2align 4, 0xCC
co_jmpmem_mod:
        COUNT co_mod
        .byte 0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x53
        .byte 0xE9
        .long co_jmpmem + 6 - . - 4
        .p2align 4, 0xCC

# A call rel32 into another mod's probe, which counts and returns.
        .globl co_call32
co_call32:
        .byte 0xE8
        .long co_probe - . - 4
        .byte 0x55, 0x8B, 0xEC
        COUNT co_original
        FRAME_SUM
        .byte 0x5D, 0xC3
        .p2align 4, 0xCC
co_probe:
        COUNT co_mod
        .byte 0xC3
        .p2align 4, 0xCC

# Hot-patchable and untouched: five bytes of padding, then mov edi, edi.
        .byte 0xCC, 0xCC, 0xCC, 0xCC, 0xCC
        .globl co_hotpatch
co_hotpatch:
        .byte 0x8B, 0xFF, 0x55, 0x8B, 0xEC
        COUNT co_original
        FRAME_SUM
        .byte 0x5D, 0xC3
        .p2align 4, 0xCC

# Hot-patched by another mod: a jmp in the padding, and jmp short to it over mov edi, edi.
        .byte 0xCC, 0xCC, 0xCC
co_hotpatched_pad:
        .byte 0xE9
        .long co_hotpatched_mod - . - 4
        .globl co_hotpatched
co_hotpatched:
        .byte 0xEB, co_hotpatched_pad - co_hotpatched - 2
        .byte 0x55, 0x8B, 0xEC
        COUNT co_original
        FRAME_SUM
        .byte 0x5D, 0xC3
        .p2align 4, 0xCC
co_hotpatched_mod:
        COUNT co_mod
        .byte 0xE9
        .long co_hotpatched + 2 - . - 4
        .p2align 4, 0xCC

# A short jmp to another mod's detour right behind the routine, which runs the mov edi, edi
# it displaced and jumps back; int3 padding before the routine.
        .byte 0xCC, 0xCC, 0xCC, 0xCC, 0xCC
        .globl co_short
co_short:
        .byte 0xEB, co_short_mod - co_short - 2
        .byte 0x55, 0x8B, 0xEC
        COUNT co_original
        FRAME_SUM
        .byte 0x5D, 0xC3
        .byte 0xCC, 0xCC
co_short_mod:
        COUNT co_mod
        .byte 0x8B, 0xFF
        .byte 0xEB, co_short + 2 - . - 1
        .p2align 4, 0xCC

# A short jmp to a jump out to another mod's detour, which runs the mov edi, edi it displaced
# and jumps back; one routine for each form of the jump out (1 jmp rel32, 2 jmp [mem],
# 3 push imm32; ret).
        .macro SHORT_TO_JUMP_OUT name, form
        .globl \name
\name:
        .byte 0xEB, \name\()_out - \name - 2
        .byte 0x55, 0x8B, 0xEC
        COUNT co_original
        FRAME_SUM
        .byte 0x5D, 0xC3
        .byte 0xCC, 0xCC
\name\()_out:
        .if \form == 1
        .byte 0xE9
        .long \name\()_mod - . - 4
        .elseif \form == 2
        .byte 0xFF, 0x25
        .long \name\()_ptr
        .else
        .byte 0x68
        .long \name\()_mod
        .byte 0xC3
        .endif
        .p2align 4, 0xCC
\name\()_mod:
        COUNT co_mod
        .byte 0x8B, 0xFF
        .byte 0xE9
        .long \name + 2 - . - 4
        .p2align 4, 0xCC
        .data
\name\()_ptr:
        .long \name\()_mod
        .text
        .endm
        SHORT_TO_JUMP_OUT co_short_jmp32, 1
        SHORT_TO_JUMP_OUT co_short_jmpmem, 2
        SHORT_TO_JUMP_OUT co_short_pushret, 3

# Host A's camera-matrix start with int3 padding before it, copied afresh for each thread held
# at its start.
        .globl co_padded_block, co_padded_end
co_padded_block:
        .byte 0xCC, 0xCC, 0xCC, 0xCC, 0xCC
        .byte 0x8B, 0xFF                # mov edi, edi
        .byte 0x55                      # push ebp
        .byte 0x8B, 0xEC                # mov ebp, esp
        COUNT co_original
        FRAME_SUM
        .byte 0x5D, 0xC3                # pop ebp; ret
co_padded_end:
        .p2align 4, 0xCC

# Where a held thread returns to: keeps what it got and ends the thread.
        .globl co_park_done
co_park_done:
        movl %eax, co_park_result
        pushl $0
        call *__imp__ExitThread@4
        .p2align 4, 0xCC

