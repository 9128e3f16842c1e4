// Where each supported host keeps the things the plug-in touches (absolute addresses).
#pragma once

#include <cstdint>

struct HostAddresses {
    uint32_t Entry;
    uint32_t CameraRoutine;
    uint32_t TickRoutine;
    uint32_t ClockRoutine;
    uint32_t RedirectSite;  // 0 = none
};

constexpr HostAddresses kHostAAddresses{0x87E926, 0x71B430, 0x492D80, 0x75CF60, 0x492353};
constexpr HostAddresses kHostBAddresses{0x7C4040, 0x6CF0A0, 0x47D3C0, 0x6E8DE0, 0};

constexpr uint32_t kKnownUnsupported1Entry = 0x75BCC7;
constexpr uint32_t kKnownUnsupported2Entry = 0x670CB5;

// The name probe: where the text is searched for, and what it looks for.
constexpr uint32_t kGridlaneProbeOffset = 0x649742;
constexpr const char* kGridlaneProbeText = "Gridlane08Release.exe";
