/*
 * Redirects 32-bit x86 routines to a detour by patching their machine code in one of two ways, and
 * takes the patch out again. Both installers fill the same OtherHook with the patched address, the
 * replaced bytes and the jump written, so either removal works for both. The bytes are saved
 * before the patch is written, since they cannot be read back afterwards.
 */
#include "other_writer.h"

#include <windows.h>

#include <cstring>

namespace {

// Length of a known instruction, and whether it is a rel32 call or jmp; 0 when unknown.
size_t Known(const uint8_t* p, bool* rel32) {
    *rel32 = false;
    if (p[0] == 0x55 || p[0] == 0x53 || p[0] == 0x56 || p[0] == 0x57 || p[0] == 0x90) return 1;
    if (p[0] == 0x8B && (p[1] == 0xFF || p[1] == 0xEC)) return 2;
    if (p[0] == 0xE8 || p[0] == 0xE9) {
        *rel32 = true;
        return 5;
    }
    return 0;
}

void Write(uint8_t* at, const uint8_t* bytes, size_t n) {
    DWORD old;
    VirtualProtect(at, n, PAGE_EXECUTE_READWRITE, &old);
    std::memcpy(at, bytes, n);
    VirtualProtect(at, n, old, &old);
    FlushInstructionCache(GetCurrentProcess(), at, n);
}

// from is the address just past the 4-byte field, where the processor counts from. Unsigned
// wraparound covers backward jumps: 0x1005 to 0x1000 gives 0xFFFFFFFB, that is -5.
void Rel32(uint8_t* p, uint32_t from, uint32_t to) {
    const uint32_t rel = to - from;
    std::memcpy(p, &rel, 4);
}

}  // namespace

bool OtherInstall(OtherHook* h, void* target, void* detour) {
    auto* t = static_cast<uint8_t*>(target);
    auto* tr = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 64, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    if (!tr) return false;
    size_t in = 0, out = 0;
    // Instructions are moved whole: 55, 8B EC, 53, 56 give exactly 5 bytes, but 55, 8B EC, E8
    // rel32 give 8. The most is 9 (four single bytes, then a 5-byte one), which fits in saved.
    while (in < 5) {
        bool rel = false;
        const size_t n = Known(t + in, &rel);
        if (n == 0) {
            VirtualFree(tr, 0, MEM_RELEASE);
            return false;
        }
        const uint32_t next = reinterpret_cast<uint32_t>(t + in + n);
        if (rel && t[in] == 0xE8) {
            // push <where it returned to>; jmp <callee>
            uint32_t callee;
            std::memcpy(&callee, t + in + 1, 4);
            callee += next;
            // The callee returns straight into the routine. A 5-byte instruction ends the loop, so
            // next is past the patched bytes.
            tr[out] = 0x68;
            std::memcpy(tr + out + 1, &next, 4);
            tr[out + 5] = 0xE9;
            Rel32(tr + out + 6, reinterpret_cast<uint32_t>(tr + out + 10), callee);
            out += 10;
        } else if (rel) {
            uint32_t dest;
            std::memcpy(&dest, t + in + 1, 4);
            dest += next;
            tr[out] = 0xE9;
            Rel32(tr + out + 1, reinterpret_cast<uint32_t>(tr + out + 5), dest);
            out += 5;
        } else {
            std::memcpy(tr + out, t + in, n);
            out += n;
        }
        in += n;
    }
    tr[out] = 0xE9;
    Rel32(tr + out + 1, reinterpret_cast<uint32_t>(tr + out + 5),
          reinterpret_cast<uint32_t>(t + in));
    h->target = t;
    h->trampoline = tr;
    h->taken = in;
    std::memcpy(h->saved, t, in);
    h->jump[0] = 0xE9;
    Rel32(h->jump + 1, reinterpret_cast<uint32_t>(t + 5), reinterpret_cast<uint32_t>(detour));
    Write(t, h->jump, 5);
    return true;
}

bool OtherHotpatch(OtherHook* h, void* target, void* detour) {
    auto* t = static_cast<uint8_t*>(target);
    for (int i = 1; i <= 5; ++i)
        if (t[-i] != 0xCC && t[-i] != 0x90) return false;
    if (t[0] != 0x8B || t[1] != 0xFF) return false;
    // Kept as a 5-byte jmp at target - 5 with 7 bytes saved, so that removal is the same.
    h->target = t - 5;
    h->trampoline = t + 2;
    h->taken = 7;
    std::memcpy(h->saved, t - 5, 7);
    // EB F9 jumps back 7 from target + 2, landing on the E9 at target - 5.
    uint8_t patch[7] = {0xE9, 0, 0, 0, 0, 0xEB, 0xF9};
    Rel32(patch + 1, reinterpret_cast<uint32_t>(t), reinterpret_cast<uint32_t>(detour));
    std::memcpy(h->jump, patch, 5);
    Write(t - 5, patch, 7);
    return true;
}

bool OtherRemove(OtherHook* h) {
    // A jump written over ours by a later hook makes this differ, and its bytes are then left in
    // place.
    if (std::memcmp(h->target, h->jump, 5) != 0) return false;
    Write(h->target, h->saved, h->taken);
    return true;
}

void OtherRemoveBlindly(OtherHook* h) {
    Write(h->target, h->saved, h->taken);
}
