// Which executable the process runs: identification by entry address and name probe, and the
// selection of the current profile (platform/host_profile.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/host_profile.h"

// An executable image held in memory: `bytes` is what may be read (`size` bytes), `base` the
// address the image is mapped at (the image base; equal to `bytes` inside the plug-in).
struct ImageView {
    const uint8_t* bytes;
    size_t size;
    uint32_t base;
};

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
