// Another mod's hooking code, as the plug-in meets it in players' games: a plain detour writer
// of its own make (a 5-byte jmp at the entry, its own trampoline), sharing nothing with our kit.
// It knows only the few instructions that start the routines the tests give it.
#pragma once

#include <cstddef>
#include <cstdint>

struct OtherHook {
    uint8_t* target = nullptr;
    uint8_t* trampoline = nullptr;  // its own executable page
    uint8_t saved[16] = {};         // the whole instructions it took
    size_t taken = 0;
    uint8_t jump[5] = {};  // what it wrote at the entry
};

// Takes the first whole instructions (at least 5 bytes) into a trampoline and writes a jmp to
// detour at the entry. False, with nothing written, for an instruction it does not know.
bool OtherInstall(OtherHook* h, void* target, void* detour);
// Hot-patches a routine that starts with mov edi, edi behind five bytes of padding: a jmp to
// detour in the padding, then a short jump to it over the mov. The trampoline is the routine's
// third byte. False, with nothing written, for any other start.
bool OtherHotpatch(OtherHook* h, void* target, void* detour);
// Writes the bytes back, but only while the entry still holds its own jump: false otherwise.
bool OtherRemove(OtherHook* h);
// Writes the bytes back whatever the entry holds now, as careless mods do.
void OtherRemoveBlindly(OtherHook* h);
