#include "startup/host_identification.h"

#include <string.h>

#include "startup/host_interface.h"

namespace {

constexpr const char kGenericCaption[] = "KRV - Camera Mod";
constexpr const char kGenericMessage[] = "This .exe is not supported.";

// Indexed by the kind: row 0 host B, row 1 host A.
constexpr HostProfile kHostProfiles[] = {
    {"KRVTX - Camera Mod",
     "This .exe is not supported.\nPlease use v1.3 Tessel brask.exe (5,75 MB (6.029.312 bytes).",
     kHostBAddresses.ClockRoutine, kHostBAddresses.TickRoutine, kHostBAddresses.CameraRoutine, 0},
    {"KRVD - Camera Mod",
     "This .exe is not supported.\nPlease use v1.4 English krvd.exe (6.88 MB / 7,217,152 bytes).",
     kHostAAddresses.ClockRoutine, kHostAAddresses.TickRoutine, kHostAAddresses.CameraRoutine,
     kHostAAddresses.RedirectSite},
};

constexpr HostProfile kGenericProfile{kGenericCaption, kGenericMessage, 0, 0, 0, 0};

// PE header offsets: e_lfanew in the DOS header; AddressOfEntryPoint and SizeOfImage from the
// start of the NT headers.
constexpr size_t kNtHeadersOffsetField = 0x3C;
constexpr size_t kEntryPointField = 0x28;
constexpr size_t kSizeOfImageField = 0x50;

// The 32-bit little-endian value at `offset`, when all four bytes lie inside the view.
bool ReadU32(ImageView image, uint64_t offset, uint32_t& value) {
    if (!image.bytes || offset > image.size || image.size - offset < 4) return false;
    const uint8_t* p = image.bytes + offset;
    value = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
            static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    return true;
}

// A field of the NT headers, found through e_lfanew; false when either read leaves the view.
bool ReadNtField(ImageView image, size_t field, uint32_t& value) {
    uint32_t ntOffset;
    return ReadU32(image, kNtHeadersOffsetField, ntOffset) &&
           ReadU32(image, static_cast<uint64_t>(ntOffset) + field, value);
}

bool ReadableProtection(DWORD protect) {
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                                PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return (protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0 && (protect & kReadable) != 0;
}

// How many of the `limit` bytes from `p` can be read: up to the first page that is not
// committed and readable. Packed and copy-protected executables keep such pages in their image.
size_t ReadableLength(const uint8_t* p, size_t limit) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    size_t readable = 0;
    while (readable < limit) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(p + readable, &info, sizeof(info)) < sizeof(info)) break;
        if (info.State != MEM_COMMIT || !ReadableProtection(info.Protect)) break;
        const uintptr_t regionEnd = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        if (regionEnd <= start + readable) break;  // no progress: a region of size 0, or wrapped
        readable = regionEnd - start;
    }
    return readable < limit ? readable : limit;
}

}  // namespace

HostKind CurrentHostKind = NotIdentified;
HostProfile CurrentProfile = kGenericProfile;

ImageView ViewOfLoadedImage(const void* base) {
    // A loaded executable's headers are mapped, and SizeOfImage bounds the rest of it.
    const uint8_t* bytes = static_cast<const uint8_t*>(base);
    uint32_t ntOffset;
    memcpy(&ntOffset, bytes + kNtHeadersOffsetField, sizeof(ntOffset));
    uint32_t sizeOfImage;
    memcpy(&sizeOfImage, bytes + ntOffset + kSizeOfImageField, sizeof(sizeOfImage));
    return {bytes, sizeOfImage, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base))};
}

uint32_t EntryAddress(ImageView image) {
    uint32_t entryPoint;
    if (!ReadNtField(image, kEntryPointField, entryPoint)) return 0;
    return image.base + entryPoint;
}

HostKind ClassifyEntry(uint32_t entryAddress) {
    switch (entryAddress) {
        case kHostBAddresses.Entry:
            return HostB;
        case kHostAAddresses.Entry:
            return HostA;
        case kKnownUnsupported1Entry:
            return KnownUnsupported1;
        case kKnownUnsupported2Entry:
            return KnownUnsupported2;
        default:
            return NotIdentified;
    }
}

bool GridlaneProbe(ImageView image) {
    uint32_t sizeOfImage;
    if (!ReadNtField(image, kSizeOfImageField, sizeOfImage)) return false;
    size_t end = sizeOfImage < image.size ? sizeOfImage : image.size;
    if (kGridlaneProbeOffset >= end) return false;
    const uint8_t* text = image.bytes + kGridlaneProbeOffset;
    const size_t bound = end - kGridlaneProbeOffset;
    size_t length = ReadableLength(text, bound);
    if (const void* zero = memchr(text, 0, length)) {
        length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - text);
    } else if (length < bound) {
        return false;  // the text runs into a page that cannot be read: no string there
    }
    const size_t wanted = strlen(kGridlaneProbeText);
    for (size_t i = 0; i + wanted <= length; ++i) {
        if (memcmp(text + i, kGridlaneProbeText, wanted) == 0) return true;
    }
    return false;
}

void SelectHostProfile(HostKind kind) {
    CurrentProfile = (kind == HostB || kind == HostA) ? kHostProfiles[kind] : kGenericProfile;
}

void ResolveAfterProbe(bool probeMatched) {
    if (probeMatched) {
        CurrentHostKind = GridlaneExe;
    } else if (CurrentHostKind == NotIdentified) {
        CurrentHostKind = Unrecognised;
    } else if (CurrentHostKind == HostA || CurrentHostKind == HostB) {
        return;  // the profile selected for the installer stays
    }
    SelectHostProfile(CurrentHostKind);
}
