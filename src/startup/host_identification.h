// Which executable the process runs, and the current profile of texts and host addresses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

enum HostKind : int32_t {
    HostB = 0,
    HostA = 1,
    KnownUnsupported1 = 2,
    KnownUnsupported2 = 3,
    GridlaneExe = 4,
    Unrecognised = 5,
    NotIdentified = 6,
};

struct HostProfile {
    const char* Caption;
    const char* Message;
    HostAddress ClockRoutine;  // read afresh by the frame clock at every call
    HostAddress TickRoutine;
    HostAddress CameraRoutine;
    HostAddress RedirectSite;
};

// An executable image held in memory: `bytes` is what may be read (`size` bytes), `base` the
// address the image is mapped at (the image base; equal to `bytes` inside the plug-in).
struct ImageView {
    const uint8_t* bytes;
    size_t size;
    uint32_t base;
};

extern HostKind CurrentHostKind;    // NotIdentified until the worker has run
extern HostProfile CurrentProfile;  // generic texts and zero addresses until selected

// The view of the executable mapped at `base` in this process, bounded by its SizeOfImage.
ImageView ViewOfLoadedImage(const void* base);

// base + AddressOfEntryPoint (32-bit arithmetic); 0 when the headers lie outside the view.
uint32_t EntryAddress(ImageView image);
HostKind ClassifyEntry(uint32_t entryAddress);
// The probe text in the NUL-terminated text at kGridlaneProbeOffset; reads only below both
// SizeOfImage and the view's size, and stops at the first page that cannot be read (false when
// SizeOfImage itself lies outside the view, or the text runs into such a page).
bool GridlaneProbe(ImageView image);
void SelectHostProfile(HostKind kind);
// Settles CurrentHostKind after the probe and selects the profile where the rule says so.
void ResolveAfterProbe(bool probeMatched);
