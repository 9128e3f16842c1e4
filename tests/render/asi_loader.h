// The render host's ASI loader: a DLL the executable imports that loads every *.asi file beside
// the executable from its own load notification (loader lock held), as game plug-in loaders
// do. It also keeps what the host needs to see of those loads.
#pragma once

#include <windows.h>

struct AsiBox {
    LONG count;
    char caption[512];
    char text[1024];
    UINT type;
    HWND owner;
};

struct AsiLoaderState {
    int loaded;          // .asi files loaded at start-up
    int failed;          // .asi files that would not load
    LONGLONG loadStart;  // performance counter just before the first load
    int threads;         // threads that appeared while they loaded (their workers)
    DWORD threadId[16];
    AsiBox box;  // the first error box anything in the process showed
};

#ifdef KRV_ASI_LOADER_BUILD
#define KRV_ASI_API extern "C" __declspec(dllexport)
#else
#define KRV_ASI_API extern "C" __declspec(dllimport)
#endif

// What start-up did; the host reads it from main.
KRV_ASI_API AsiLoaderState* AsiLoaderReport();
// From now on MessageBoxA records into the report instead of showing (start-up does this
// before loading anything).
KRV_ASI_API void AsiLoaderCatchBoxes();
