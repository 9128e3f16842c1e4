// Our inline-hooking kit: the three operations the plug-in needs and nothing more.
#pragma once

enum MH_STATUS {
    MH_OK = 0,
    MH_ERROR_ALREADY_INITIALIZED,
    MH_ERROR_NOT_INITIALIZED,
    MH_ERROR_ALREADY_CREATED,
    MH_ERROR_NOT_EXECUTABLE,
    MH_ERROR_UNSUPPORTED_FUNCTION,
    MH_ERROR_MEMORY_ALLOC,
    MH_ERROR_MEMORY_PROTECT,
    MH_ERROR_NOT_CREATED,  // MH_EnableHook on a target without a hook
};

#define MH_ALL_HOOKS nullptr

MH_STATUS MH_Initialize();
// Fills *original with the trampoline before it returns; the hook goes live with MH_EnableHook.
MH_STATUS MH_CreateHook(void* target, void* detour, void** original);
// All created hooks together, with the process's other threads held while patching.
MH_STATUS MH_EnableHook(void* target);
