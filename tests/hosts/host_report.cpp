// What the simulated host reports of the plug-in's start-up.
#include "host_report.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host_image.h"
#include "host_loop.h"
#include "host_process.h"

namespace {

// `count` goes up for every box; the other fields describe the first one only.
struct BoxRecord {
    LONG count;
    char caption[512];
    char text[1024];
    UINT type;
    HWND owner;
};
BoxRecord gBox;

// Can run on whichever thread raises the box: the interlocked increment returns 1 to a single
// caller, which alone fills the record. IDOK lets the caller go on as if the box had been clicked.
int WINAPI RecordMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (InterlockedIncrement(&gBox.count) == 1) {
        std::snprintf(gBox.caption, sizeof gBox.caption, "%s", caption ? caption : "(null)");
        std::snprintf(gBox.text, sizeof gBox.text, "%s", text ? text : "(null)");
        gBox.type = type;
        gBox.owner = owner;
    }
    return IDOK;
}

// Keeps a box of several lines on the one box: line, by writing each newline as a backslash and an
// n.
std::string Escaped(const char* s) {
    std::string out;
    for (; *s; ++s) {
        if (*s == '\n')
            out += "\\n";
        else
            out += *s;
    }
    return out;
}

// The order fixes the indexes into Pristine::bytes: 0 and 1 are A's camera and tick, 2 and 3 are
// B's. The functions below use these numbers directly.
unsigned char* const kRoutines[4] = {host_a_camera, host_a_tick, host_b_camera, host_b_tick};

}  // namespace

Pristine TakePristine() {
    Pristine p;
    // Five bytes are what a near jump with a 32-bit offset takes up, as PatchMessageBox writes
    // one.
    for (int i = 0; i < 4; ++i) std::memcpy(p.bytes[i], kRoutines[i], 5);
    return p;
}

bool CameraInstalled(const Pristine& p) {
    return Patched(host_a_camera, p.bytes[0]) || Patched(host_b_camera, p.bytes[2]);
}

bool RecordBoxes() {
    return PatchMessageBox(&RecordMessageBoxA);
}

void PrintStartupReport(const Pristine& p, const KitFail* kitFail) {
    if (gBox.count == 0)
        std::printf("box: none\n");
    else
        std::printf("box: %s | %s\n", Escaped(gBox.caption).c_str(), Escaped(gBox.text).c_str());
    const bool a = Patched(host_a_camera, p.bytes[0]), aTick = Patched(host_a_tick, p.bytes[1]);
    const bool b = Patched(host_b_camera, p.bytes[2]), bTick = Patched(host_b_tick, p.bytes[3]);
    // A host of one flavour counts only its own routines; with Flavour::None a hook in either set
    // counts.
    const bool camera = kFlavour == Flavour::A ? a : kFlavour == Flavour::B ? b : a || b;
    const bool tick = kFlavour == Flavour::A   ? aTick
                      : kFlavour == Flavour::B ? bTick
                                               : aTick || bTick;
    std::printf("hooks: camera=%s tick=%s\n", camera ? "yes" : "no", tick ? "yes" : "no");
    if (kFlavour == Flavour::A) {
        float v = 0;
        host_a_read_constant(&v);
        std::printf("redirect: %g\n", static_cast<double>(v));
    } else {
        std::printf("redirect: none\n");
    }
    // The checks from here on only print: gFailures, which decides main's exit code, is not
    // raised.
    if (gBox.count > 1) std::printf("check: FAIL boxes=%ld\n", gBox.count);
    // Without a box the type is still 0, which would not match MB_ICONERROR, hence the test of the
    // count first.
    if (gBox.count > 0 && (gBox.owner != nullptr || gBox.type != MB_ICONERROR))
        std::printf("check: FAIL box-style owner=%p type=%#x\n", static_cast<void*>(gBox.owner),
                    gBox.type);
    if (kitFail) std::printf("check: kit-fail reserved=%lu MB\n", kitFail->reservedBytes >> 20);
}
