// Host identification on any image of any size: nothing is read outside the image (the image
// is an exact-size allocation, so AddressSanitizer sees any stray read), the final kind is one
// of the six, and it and the profile agree with a plain reading of the headers.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "startup/host_identification.h"
#include "startup/host_interface.h"

namespace {

// The little-endian 32-bit value at `offset`, or false when it does not lie inside the image.
bool Read32(const uint8_t* image, size_t size, uint64_t offset, uint32_t* v) {
    if (offset + 4 > size) return false;
    *v = uint32_t(image[offset]) | uint32_t(image[offset + 1]) << 8 |
         uint32_t(image[offset + 2]) << 16 | uint32_t(image[offset + 3]) << 24;
    return true;
}

HostKind ExpectedKind(const uint8_t* image, size_t size, uint32_t base) {
    uint32_t nt = 0, entry = 0, sizeOfImage = 0;
    HostKind kind = NotIdentified;
    if (Read32(image, size, 0x3C, &nt) && Read32(image, size, uint64_t(nt) + 0x28, &entry)) {
        const uint32_t at = base + entry;
        if (at == kHostBAddresses.Entry) kind = HostB;
        if (at == kHostAAddresses.Entry) kind = HostA;
        if (at == kKnownUnsupported1Entry) kind = KnownUnsupported1;
        if (at == kKnownUnsupported2Entry) kind = KnownUnsupported2;
    }
    bool found = false;
    if (Read32(image, size, 0x3C, &nt) && Read32(image, size, uint64_t(nt) + 0x50, &sizeOfImage)) {
        const size_t end = sizeOfImage < size ? sizeOfImage : size;
        std::string text;
        for (size_t i = kGridlaneProbeOffset; i < end && image[i] != 0; ++i)
            text.push_back(char(image[i]));
        found = text.find(kGridlaneProbeText) != std::string::npos;
    }
    if (found) return GridlaneExe;
    return kind == NotIdentified ? Unrecognised : kind;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in{data, size};
    const uint8_t mode = in.U8();
    const uint32_t base = in.U32();

    // Small images are the input's own bytes, in an allocation of their size. Large ones reach
    // the probe's offset, with the input's bytes at the start (headers) and around the probe
    // (the text); they end where one big, reused allocation ends, so a read past the image is
    // still a read past the allocation, and only the two ends need clearing between runs.
    constexpr size_t kLargeMin = kGridlaneProbeOffset - 64;
    constexpr size_t kLargeMax = kGridlaneProbeOffset + 448;
    constexpr size_t kDirty = 1024;
    static uint8_t* const large = static_cast<uint8_t*>(std::calloc(kLargeMax, 1));
    size_t imageSize = in.size;
    uint8_t* image;
    uint8_t* small = nullptr;
    if (mode & 1) {
        imageSize = kLargeMin + in.U16() % (kLargeMax - kLargeMin + 1);
        std::memset(large, 0, kDirty);
        std::memset(large + kLargeMax - kDirty, 0, kDirty);
        image = large + (kLargeMax - imageSize);
        in.Take(image, in.size < 0x100 ? in.size / 2 : 0x80);
        const size_t at = kGridlaneProbeOffset - 32;
        const size_t room = imageSize > at ? imageSize - at : 0;
        in.Take(image + at, in.size < room ? in.size : room);
    } else {
        small = static_cast<uint8_t*>(std::malloc(imageSize ? imageSize : 1));
        image = small;
        in.Take(image, imageSize);
    }

    const ImageView view{image, imageSize, base};
    CurrentHostKind = NotIdentified;
    SelectHostProfile(NotIdentified);
    // The worker's order: entry address, profile for the two hosts, probe, resolution.
    CurrentHostKind = ClassifyEntry(EntryAddress(view));
    if (CurrentHostKind == HostA || CurrentHostKind == HostB) SelectHostProfile(CurrentHostKind);
    ResolveAfterProbe(GridlaneProbe(view));

    const HostKind kind = CurrentHostKind;
    KRV_FUZZ_CHECK(kind >= HostB && kind <= Unrecognised, "final kind %d", int(kind));
    const HostKind expected = ExpectedKind(image, imageSize, base);
    KRV_FUZZ_CHECK(kind == expected, "kind %d, the headers say %d", int(kind), int(expected));
    const HostProfile& p = CurrentProfile;
    if (kind == HostA) {
        KRV_FUZZ_CHECK(std::strcmp(p.Caption, "KRVD - Camera Mod") == 0 &&
                           p.CameraRoutine == kHostAAddresses.CameraRoutine &&
                           p.RedirectSite == kHostAAddresses.RedirectSite,
                       "host A profile");
    } else if (kind == HostB) {
        KRV_FUZZ_CHECK(std::strcmp(p.Caption, "KRVTX - Camera Mod") == 0 &&
                           p.CameraRoutine == kHostBAddresses.CameraRoutine && p.RedirectSite == 0,
                       "host B profile");
    } else {
        KRV_FUZZ_CHECK(std::strcmp(p.Caption, "KRV - Camera Mod") == 0 &&
                           std::strcmp(p.Message, "This .exe is not supported.") == 0 &&
                           p.ClockRoutine == 0 && p.TickRoutine == 0 && p.CameraRoutine == 0 &&
                           p.RedirectSite == 0,
                       "generic profile for kind %d", int(kind));
    }
    std::free(small);
    return 0;
}
