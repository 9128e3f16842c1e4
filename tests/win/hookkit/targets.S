# Routines to hook, one per kind of prologue the kit must relocate. Bytes are spelled out so
# the assembler cannot pick other encodings.
        .text
        .p2align 4, 0xCC

        .macro FRAME_BODY
        .byte 0x55                      # push ebp
        .byte 0x8B, 0xEC                # mov ebp, esp
        .byte 0x83, 0xEC, 0x08          # sub esp, 8
        .byte 0x8B, 0x45, 0x08          # mov eax, [ebp+8]
        .byte 0x01, 0xC0                # add eax, eax
        .byte 0x03, 0x45, 0x0C          # add eax, [ebp+12]
        .byte 0xC9                      # leave
        .byte 0xC3                      # ret
        .endm
        .macro LOOP_BODY
        .byte 0x31, 0xC0                # xor eax, eax
        .byte 0x01, 0xC8                # again: add eax, ecx
        .byte 0xE2, 0xFC                # loop again
        .byte 0xC3                      # ret
        .endm

# int hk_frame(int a, int b): 2a + b, behind a frame prologue
        .globl hk_frame
hk_frame:
        FRAME_BODY
        .p2align 4, 0xCC

# The same two routines again, never hooked: the thread test copies them.
        .globl hk_frame_copy, hk_frame_copy_end, hk_loop_copy, hk_loop_copy_end
hk_frame_copy:
        FRAME_BODY
hk_frame_copy_end:
        .p2align 4, 0xCC
hk_loop_copy:
        LOOP_BODY
hk_loop_copy_end:
        .p2align 4, 0xCC

# int hk_hotpatch(int a): a + 7, behind mov edi, edi
        .globl hk_hotpatch
hk_hotpatch:
        .byte 0x8B, 0xFF                # mov edi, edi
        .byte 0x55                      # push ebp
        .byte 0x8B, 0xEC                # mov ebp, esp
        .byte 0x8B, 0x45, 0x08          # mov eax, [ebp+8]
        .byte 0x83, 0xC0, 0x07          # add eax, 7
        .byte 0x5D                      # pop ebp
        .byte 0xC3                      # ret
        .p2align 4, 0xCC

# int hk_call(int a): a + 100, its first instruction a relative call
        .globl hk_call
hk_call:
        .byte 0xE8                      # call hk_hundred
        .long hk_hundred - . - 4
        .byte 0x03, 0x44, 0x24, 0x04    # add eax, [esp+4]
        .byte 0xC3                      # ret
        .p2align 4, 0xCC
hk_hundred:
        .byte 0xB8, 0x64, 0, 0, 0       # mov eax, 100
        .byte 0xC3                      # ret
        .p2align 4, 0xCC

# fastcall int hk_jcc(int n): |n|, a jcc rel8 among the first bytes, aimed past them
        .globl hk_jcc
hk_jcc:
        .byte 0x85, 0xC9                # test ecx, ecx
        .byte 0x79, 0x03                # jns done
        .byte 0xF7, 0xD9                # neg ecx
        .byte 0x90                      # nop
        .byte 0x89, 0xC8                # done: mov eax, ecx
        .byte 0xC3                      # ret
        .p2align 4, 0xCC

# fastcall int hk_backward(int n, int start): max(start + 1, n), branching back to its own start
        .globl hk_backward
hk_backward:
        .byte 0x42                      # again: inc edx
        .byte 0x39, 0xCA                # cmp edx, ecx
        .byte 0x72, 0xFB                # jb again
        .byte 0x89, 0xD0                # mov eax, edx
        .byte 0xC3                      # ret
        .p2align 4, 0xCC

# int hk_far_body(int a): a * 3; hk_back_out jumps back to it with a short branch, then padding
hk_far_body:
        .byte 0x8B, 0x44, 0x24, 0x04    # mov eax, [esp+4]
        .byte 0x8D, 0x04, 0x40          # lea eax, [eax+eax*2]
        .byte 0xC3                      # ret
        .globl hk_back_out
hk_back_out:
        .byte 0xEB                      # jmp hk_far_body
        .byte hk_far_body - . - 1
        .byte 0xCC, 0xCC, 0xCC          # int3 padding
        .p2align 4, 0xCC

# fastcall int hk_loop(int n): 1 + 2 + ... + n (n >= 1), a loop back into its first bytes
        .globl hk_loop
hk_loop:
        LOOP_BODY
        .p2align 4, 0xCC

# fastcall int hk_jecxz(int n): 42 for 0, else 2n
        .globl hk_jecxz
hk_jecxz:
        .byte 0xE3, 0x04                # jecxz zero
        .byte 0x8D, 0x04, 0x09          # lea eax, [ecx+ecx]
        .byte 0xC3                      # ret
        .byte 0xB8, 0x2A, 0, 0, 0       # zero: mov eax, 42
        .byte 0xC3                      # ret
        .p2align 4, 0xCC

# int hk_short(void): 0, too short to hold a jump, with code right behind it
        .globl hk_short
hk_short:
        .byte 0x31, 0xC0                # xor eax, eax
        .byte 0xC3                      # ret
        .byte 0x55, 0x8B, 0xEC, 0x5D, 0xC3
        .p2align 4, 0xCC

# int hk_prehooked(int a): a + 1, already hooked by another kit (a jmp rel32 at its start)
        .globl hk_prehooked
hk_prehooked:
        .byte 0xE9                      # jmp hk_other_kit
        .long hk_other_kit - . - 4
        .byte 0x8B, 0x44, 0x24, 0x04    # mov eax, [esp+4]   (the bytes the other kit took)
        .byte 0x40                      # inc eax
        .byte 0xC3                      # ret
        .p2align 4, 0xCC
hk_other_kit:
        .byte 0x8B, 0x44, 0x24, 0x04    # mov eax, [esp+4]
        .byte 0x40                      # inc eax
        .byte 0xC3                      # ret
        .p2align 4, 0xCC

# int hk_pic(void): 0x12345678, read relative to an address a thunk hands back; the usual
# position-independent prologue, with the call among the first bytes
        .globl hk_pic
hk_pic:
        .byte 0x53                      # push ebx
        .byte 0xE8                      # call hk_pic_thunk
        .long hk_pic_thunk - . - 4
hk_pic_base:
        .byte 0x8B, 0x83                # mov eax, [ebx + hk_pic_value - hk_pic_base]
        .long hk_pic_value - hk_pic_base
        .byte 0x5B                      # pop ebx
        .byte 0xC3                      # ret
hk_pic_thunk:
        .byte 0x8B, 0x1C, 0x24          # mov ebx, [esp]
        .byte 0xC3                      # ret
        .p2align 2, 0xCC
hk_pic_value:
        .long 0x12345678
        .p2align 4, 0xCC

# int hk_loop_head(int n): max(n + 1, 10), its loop head at offset 4 behind a 4-byte mov
        .globl hk_loop_head
hk_loop_head:
        .byte 0x8B, 0x54, 0x24, 0x04    # mov edx, [esp+4]
        .byte 0x42                      # again: inc edx
        .byte 0x83, 0xFA, 0x0A          # cmp edx, 10
        .byte 0x7C, 0xFA                # jl again
        .byte 0x89, 0xD0                # mov eax, edx
        .byte 0xC3                      # ret
        .p2align 4, 0xCC

# Frame prologues to hook twice over, each 2a + b; hk_covered is never called once hooked at +1
        .globl hk_self, hk_overlap, hk_covered, hk_no_original
hk_self:
        FRAME_BODY
        .p2align 4, 0xCC
hk_overlap:
        FRAME_BODY
        .p2align 4, 0xCC
hk_covered:
        FRAME_BODY
        .p2align 4, 0xCC
hk_no_original:
        FRAME_BODY
        .p2align 4, 0xCC

# int hk_park(): 7. A thread is parked on its second instruction, inside the bytes the jump
# replaces; it returns into hk_park_done, which keeps what it got and ends the thread.
        .globl hk_park, hk_park_done, hk_park_result
hk_park:
        .byte 0x90                      # nop
        .byte 0xB8, 0x07, 0x00, 0x00, 0x00  # mov eax, 7
        .byte 0xC3                      # ret
        .p2align 4, 0xCC
hk_park_done:
        movl %eax, hk_park_result
        pushl $0
        call *__imp__ExitThread@4
        .p2align 4, 0xCC

# Two more frame prologues, one for each way of walking threads
        .globl hk_late_a, hk_late_b
hk_late_a:
        FRAME_BODY
        .p2align 4, 0xCC
hk_late_b:
        FRAME_BODY
        .p2align 4, 0xCC

        .data
        .p2align 2
hk_park_result:
        .long 0

# fastcall int hk_lead_jmp(int n, int acc): acc + n + (n-1) + ... + 1, starting with a jmp to
# its own loop test; the loop body right behind the jmp. Once with int3 padding before it, once
# right behind another routine's last bytes. The padded one with its padding is copied too.
        .macro LEAD_JMP_BODY
        .byte 0xEB, 0x03                # jmp test
        .byte 0x01, 0xCA                # again: add edx, ecx
        .byte 0x49                      # dec ecx
        .byte 0x85, 0xC9                # test: test ecx, ecx
        .byte 0x7F, 0xF9                # jg again
        .byte 0x89, 0xD0                # mov eax, edx
        .byte 0xC3                      # ret
        .endm
        .text
        .p2align 4, 0xCC
        .globl hk_lead_jmp, hk_lead_jmp_tight, hk_lead_jmp_block, hk_lead_jmp_block_end
hk_lead_jmp_block:
        .byte 0xCC, 0xCC, 0xCC, 0xCC, 0xCC
hk_lead_jmp:
        LEAD_JMP_BODY
hk_lead_jmp_block_end:
hk_lead_jmp_tight:
        LEAD_JMP_BODY
        .p2align 4, 0xCC
