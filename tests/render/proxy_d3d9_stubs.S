# The proxy's exports: each jumps to the system d3d9's export of the same name, whatever its
# arguments and convention, so nothing of the call changes. The table's order is
# kForwarded's in proxy_d3d9.cpp.
        .text
        .globl _krv_fwd_D3DPERF_BeginEvent
_krv_fwd_D3DPERF_BeginEvent:
        jmp *(_krv_forward_to + 0)
        .globl _krv_fwd_D3DPERF_EndEvent
_krv_fwd_D3DPERF_EndEvent:
        jmp *(_krv_forward_to + 4)
        .globl _krv_fwd_D3DPERF_GetStatus
_krv_fwd_D3DPERF_GetStatus:
        jmp *(_krv_forward_to + 8)
        .globl _krv_fwd_D3DPERF_QueryRepeatFrame
_krv_fwd_D3DPERF_QueryRepeatFrame:
        jmp *(_krv_forward_to + 12)
        .globl _krv_fwd_D3DPERF_SetMarker
_krv_fwd_D3DPERF_SetMarker:
        jmp *(_krv_forward_to + 16)
        .globl _krv_fwd_D3DPERF_SetOptions
_krv_fwd_D3DPERF_SetOptions:
        jmp *(_krv_forward_to + 20)
        .globl _krv_fwd_D3DPERF_SetRegion
_krv_fwd_D3DPERF_SetRegion:
        jmp *(_krv_forward_to + 24)
        .globl _krv_fwd_DebugSetLevel
_krv_fwd_DebugSetLevel:
        jmp *(_krv_forward_to + 28)
        .globl _krv_fwd_DebugSetMute
_krv_fwd_DebugSetMute:
        jmp *(_krv_forward_to + 32)
        .globl _krv_fwd_Direct3DCreate9
_krv_fwd_Direct3DCreate9:
        jmp *(_krv_forward_to + 36)
        .globl _krv_fwd_Direct3DCreate9Ex
_krv_fwd_Direct3DCreate9Ex:
        jmp *(_krv_forward_to + 40)
        .globl _krv_fwd_Direct3DShaderValidatorCreate9
_krv_fwd_Direct3DShaderValidatorCreate9:
        jmp *(_krv_forward_to + 44)
        .globl _krv_fwd_PSGPError
_krv_fwd_PSGPError:
        jmp *(_krv_forward_to + 48)
        .globl _krv_fwd_PSGPSampleTexture
_krv_fwd_PSGPSampleTexture:
        jmp *(_krv_forward_to + 52)

        .data
        .p2align 2
        .globl _krv_forward_to
_krv_forward_to:
        .fill 14, 4, 0
