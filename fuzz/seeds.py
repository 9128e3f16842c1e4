#!/usr/bin/env python3
"""Writes the hand-made seed inputs of each fuzz target into corpus/<target>/seed-*.

The corpora also keep regress-* inputs (findings, replayed by ctest so they stay fixed) and
cov-* inputs (what fuzzing runs reached, merged down to a set that keeps their coverage)."""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(HERE, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, 'seed-' + name), 'wb') as f:
        f.write(bytes(data))


def floats(*v):
    return struct.pack('<%df' % len(v), *v)


# ApplyRoll: mode byte, then 16 floats (mode 0) or angles and an eye (mode 1), angle, blend.
r = math.sqrt(109.0)
pitched = [1, 0, 0, 0, 0, 3 / r, -10 / r, 0, 0, 10 / r, 3 / r, 0, 0, 0, -r, 1]
put('apply_roll', 'pitched-level', b'\0' + floats(*pitched, 0.0, 1.0))
put('apply_roll', 'pitched-rolled', b'\0' + floats(*pitched, 0.2, 0.8))
put('apply_roll', 'nan-angle', b'\0' + floats(*pitched, float('nan'), 1.0))
put('apply_roll', 'inf-axis', b'\0' + floats(*pitched[:5], float('inf'), *pitched[6:], 0.1, 1.0))
put('apply_roll', 'zero-depth', b'\0' + floats(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 1, 0.1, 0.9))
put('apply_roll', 'nan-blend', b'\0' + floats(*pitched, 0.1, float('nan')))
put('apply_roll', 'built-camera', b'\1' + floats(0.3, -0.2, 0.17, 120.0, -40.0, 2.5) + b'\0' + floats(0.05, 0.7))
put('apply_roll', 'built-straight-down', b'\1' + floats(0.0, -1.5707964, 0.0, 1.0, 2.0, 3.0) + b'\0' + floats(-0.1, 0.65))


# Identification: mode byte (bit 0: image reaching the probe's offset), base, then the image.
def headers(entry_rva, size_of_image, nt=0x80):
    h = bytearray(0x100)
    h[0:2] = b'MZ'
    struct.pack_into('<I', h, 0x3C, nt)
    h[nt:nt + 4] = b'PE\0\0'
    struct.pack_into('<I', h, nt + 0x28, entry_rva)
    struct.pack_into('<I', h, nt + 0x50, size_of_image)
    return h[:0x80 + 0x54]


BASE = 0x400000
PROBE = 0x649742
for kind, entry in [('a', 0x87E926), ('b', 0x7C4040), ('unsupported1', 0x75BCC7),
                    ('unsupported2', 0x670CB5), ('unknown', 0x401010)]:
    put('identification', 'small-' + kind, b'\0' + struct.pack('<I', BASE) + headers(entry - BASE, 0x1000))
for kind, entry, text in [('gridlane', 0x401010, b'C:\\Games\\Gridlane08Release.exe\0'),
                          ('a-gridlane', 0x87E926, b'Gridlane08Release.exe\0'),
                          ('a-no-nul', 0x87E926, b'xxGridlane08Release.ex'),
                          ('b-plain', 0x7C4040, b'brask.exe\0')]:
    size = PROBE + 64
    h = headers(entry - BASE, size)
    # 0x80 header bytes taken when at least 0x100 follow; then the bytes from probe - 32 on.
    h = (bytes(h) + bytes(0x100))[:0x80]
    hdr = bytearray(h)
    hdr[0x3C:0x40] = struct.pack('<I', 0x20)
    struct.pack_into('<I', hdr, 0x20 + 0x28, entry - BASE)
    struct.pack_into('<I', hdr, 0x20 + 0x50, size)
    tail = bytes(32) + text + bytes(200)
    put('identification', 'large-' + kind,
        b'\1' + struct.pack('<I', BASE) + struct.pack('<H', size - (PROBE - 64)) + bytes(hdr) + tail)

# Settings: whole files.
put('settings', 'defaults', b'[Main]\r\nEnabled=1\r\n[Roll]\r\nLatGStart=1.0\r\nLatGFull=5.5\r\n'
    b'MaxRollDeg=8.0\r\nCmdResponse=6.0\r\nRateLimitDeg=45\r\nWindInK=7\r\nUnwindK=11\r\n'
    b'YawDeadzone=0.005\r\n[Horizon]\r\nBase=0.92\r\nYawK=0.45\r\nSpeedK=0.12\r\nMin=0.55\r\nMax=0.95\r\n')
put('settings', 'odd-values', b'[main]\nenabled = "0x1p-3"\n[Roll]\nMaxRollDeg=12.5deg\nLatGFull=\n'
    b'YawDeadzone=1e-3 ; radians\nUnwindK=-infinity\n  [ Horizon ]\nBase=\'nan\'\nMin=1e-50\n')
put('settings', 'long-value', b'[Roll]\nLatGStart=' + b'1' * 70 + b'\n[Roll]\nLatGStart=2\n')
put('settings', 'number-grammar', b' -0X1.8P+1junk')
put('settings', 'bom-and-junk', b'\xef\xbb\xbf[Main]\x00Enabled=0\n\x1a[Horizon]\rMax=.5e1\rYawK')
put('settings', 'utf16-le', b'\xff\xfe' + '[Main]\r\nEnabled=1\u00e9\r\n[Roll]\r\nMaxRollDeg=\uff12\u20ac\r\n'
    .encode('utf-16-le') + b'x')
put('settings', 'utf16-be', b'\xfe\xff' + '[Horizon]\nBase="\U0001F600.5"\n'.encode('utf-16-be'))
put('settings', 'utf8-broken', b'\xef\xbb\xbf[Roll]\nLatGStart=\xc3\xa9\xe0\x80\xaf1\nLatGFull=2\xf0\x9f')


# Controllers: flags (bit 0 host B, bit 1 any settings, bit 2 y up), eye step scale, then per
# frame: kind (ticks in bits 0-1), the clock step in 1/240 s, the eye's step in scale units.
def drive(flags, frames, radius, speed, yup, ticks=1, pause=None):
    out = bytearray([flags]) + floats(0.004)
    step = speed / 60.0
    for i in range(frames):
        a = i * step / radius
        dx, dy = -math.sin(a) * step / 0.004, math.cos(a) * step / 0.004
        if yup:
            d = (dy, 0, dx)
        else:
            d = (dx, dy, 0)
        t = 0 if pause is not None and pause[0] <= i < pause[1] else ticks
        out += bytes([t, 4]) + struct.pack('<bbb', *[max(-127, min(127, round(v))) for v in d])
    return out


put('controllers', 'a-circle', drive(0, 240, 60, 30, False))
put('controllers', 'a-pause', drive(0, 200, 40, 25, False, pause=(80, 140)))
put('controllers', 'b-circle', drive(5, 240, 60, 30, True))
put('controllers', 'b-unticked', drive(5, 200, 40, 25, True, pause=(60, 120)))
put('controllers', 'a-any-settings', bytes([2]) + struct.pack('<H', 0x0003) + floats(2.0, 2.0) + drive(0, 60, 30, 30, False)[5:])

# x86: instructions a compiler puts at a routine's start, and the branches the kit rewrites.
insns = {
    'mov-edi-edi': '8bff', 'push-ebp': '55', 'mov-ebp-esp': '8bec', 'sub-esp': '83ec20',
    'sub-esp32': '81ec00010000', 'call': 'e800100000', 'jmp': 'e9fbffffff', 'jmp-short': 'eb05',
    'jz': '7403', 'jnz-near': '0f85f0ffffff', 'loop': 'e2fe', 'jecxz-67': '67e300',
    'jmp-mem': 'ff2500104000', 'call-mem': 'ff15a0104000', 'ret': 'c3', 'ret-imm': 'c20800',
    'sib-disp': '8b8c24a0000000', 'fld': 'd905a0104000', 'movss': 'f30f1005a0104000',
    'vex': 'c5f877', 'vex3': 'c4e27918c1', 'xbegin': 'c7f800000000', 'lock-add': 'f00fc108',
    'addr16': '678b4600', 'fs-mov': '64a118000000', 'enter': 'c8100000', 'nop-long': '0f1f440000',
    'mov-cr-reg': '0f20c0', 'imul-imm': '6bc00a', 'test-imm': 'f7c000010000',
}
for name, hexcode in insns.items():
    put('x86_decode', name, bytes.fromhex(hexcode))

header = struct.pack('<IIB', 0x00401000, 0x10000000, 64)
prologues = {
    'hotpatch': '8bff558bec83ec10', 'frame': '558bec83e4f8', 'call-first': 'e8102000005589e5',
    'jmp-first': 'e900010000cccccc', 'short-jmp-pad': 'eb0390909090', 'jcc-into-patch': '7402909090909090',
    'jcc-short-out': '85c07410909090', 'loop-first': 'e2fe90909090', 'ret-pad': 'c3cccccccc',
    'ret-too-short': 'c3558bec', 'fs-load': '64a1000000005089e5', 'push-imm': '6aff68781040005589e5',
    'sub-sse': '83ec1cf30f10442420', 'call-next': 'e800000000', 'jmp-mem': 'ff2578563412',
    'call-mem-early': 'ff1578563412558bec', 'branch-middle': '7401909090909090',
    'mov-edi-jmp': '8bffe9f0ffffff', 'prefixed-jcc': '2e74029090909090',
    'pic-thunk': '53e8080000008b83100000005bc38b1c24c3', 'prefixed-call': '3ee800010000',
    'loop-head-4': '8b5424044283fa0a7cfa89d0c3', 'loop-to-start': '8b5424044283fa0a7cf6c3',
    'jcc-taken-back': '85c0740490c3ccccebf7', 'jmp-far-back': '558bec83ec0890e9f6ffffff',
}
for name, hexcode in prologues.items():
    put('x86_relocate', name, header + bytes.fromhex(hexcode))
put('x86_relocate', 'small-room', struct.pack('<IIB', 0x00401000, 0x10000000, 6) + bytes.fromhex('7410909090909090'))
# The largest trampoline (two loops, then a call with ten prefixes), with one byte too few.
put('x86_relocate', 'largest-short-room', struct.pack('<IIB', 0x00401000, 0x10000000, 51) + bytes.fromhex('e2f0e2f0' + '3e' * 10 + 'e800010000'))
put('x86_relocate', 'wrap-around', struct.pack('<IIB', 0xFFFFFFFE, 0x00001000, 64) + bytes.fromhex('e9fbffffff909090'))
