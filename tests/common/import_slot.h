// Pointing one import of a loaded module at another routine, as the test programs do to script
// a system call for the code they load, or to run first at the game's start.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>

// Points `module`'s import of `function` from `dll` (named in any case) at `to`, keeping the
// slot's protection; what the slot held before, or 0 when the module has no such import or the
// slot cannot be written.
inline uintptr_t RedirectImport(HMODULE module, const char* dll, const char* function, void* to) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(
        base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return 0;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name;
         ++d) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(
            base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal)) continue;
            const char* name = reinterpret_cast<const char*>(
                reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name);
            if (std::strcmp(name, function) != 0) continue;
            DWORD old;
            if (!VirtualProtect(&slots->u1.Function, sizeof(DWORD), PAGE_READWRITE, &old)) return 0;
            const uintptr_t was = slots->u1.Function;
            slots->u1.Function = static_cast<DWORD>(reinterpret_cast<uintptr_t>(to));
            VirtualProtect(&slots->u1.Function, sizeof(DWORD), old, &old);
            return was;
        }
    }
    return 0;
}
