// The one seam between the core and Windows. The core calls the platform by its Windows names;
// the win32 build gets the real kernel32/user32, the native build our stand-ins.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#define KRV_CDECL __cdecl
#define KRV_THISCALL __thiscall
#else
#include "platform/standins.h"
#define KRV_CDECL
#define KRV_THISCALL
#endif

// A host address: 32 bits in the plug-in, pointer-sized natively so tests can name their fakes.
using HostAddress = uintptr_t;
