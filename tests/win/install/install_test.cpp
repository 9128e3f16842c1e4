// The installers against fake host routines in this executable (fake_host.S) and the real kit.
// The kit initialises once per process, so each group runs in a process of its own (extra.cmake).
#include "startup/install.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/camera_update.h"
#include "control/tick_flag.h"
#include "hookkit/hookkit.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "startup/host_identification.h"

extern "C" {
// C linkage keeps these names unmangled for the assembly. FakeTickBArg holds the raw bits of a
// float, which the InstallB test copies back into one.
extern int32_t FakeTickACalls, FakeTickBCalls;
extern uint32_t FakeTickBObject, FakeTickBArg;
void FakeTickA();
void FakeTickB();
uint32_t FakeCameraA(float* matrix, const Vec3* eye, const Vec3* target, const Vec3* up);
void FakeCameraB(float* matrix, const Vec3* eye, uint32_t target, const Vec3* up);
void FakeRedirectReader();
int32_t FakeFillCalls = 0;
uint32_t FakeSeenTarget = 0;
// The fake camera routines' body: a level view matrix with its translation at the eye.
void FakeFillMatrix(float* m, const Vec3* eye, uint32_t target, const Vec3*) {
    // With no rotation the view translation is just the negated eye: the eye {10, 2, 30} used by
    // the call helpers puts -10, -2, -30 into elements 12 to 14.
    static const float kLevel[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(m, kLevel, sizeof kLevel);
    m[12] = -eye->x;
    m[13] = -eye->y;
    m[14] = -eye->z;
    // Kept as a number and not dereferenced, so the B test can pass a value that points at
    // nothing.
    FakeSeenTarget = target;
    ++FakeFillCalls;
}
}

namespace {

// Overload resolution prefers this non-template version for plain void() routines; the template
// below takes routines with other signatures.
HostAddress At(void (*routine)()) {
    return reinterpret_cast<HostAddress>(routine);
}
template <typename Fn>
HostAddress At(Fn* routine) {
    return reinterpret_cast<HostAddress>(routine);
}

// Two bytes into the reader and so within the eight bytes Snapshot copies, which makes a change at
// this site visible to the comparisons.
const HostAddress kRedirectSite = reinterpret_cast<HostAddress>(&FakeRedirectReader) + 2;

// Runs the test from a folder of its own holding `ini` as the settings file (none when null).
void UseSettingsFile(const char* name, const char* ini) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string dir = std::string(temp) + "krv_install_" + name;
    // The result is not checked because the folder may remain from an earlier run; the assertion
    // on the next line catches a folder that cannot be entered.
    CreateDirectoryA(dir.c_str(), nullptr);
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    // Removes the file of an earlier run or loop pass, so that a null ini really means no settings
    // file.
    DeleteFileA(kSettingsFileName);
    if (ini != nullptr) {
        FILE* f = std::fopen(kSettingsFileName, "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(ini, f);
        std::fclose(f);
    }
}

// Nothing but byte arrays, hence no padding, and two snapshots can be compared with a single
// memcmp.
struct HostBytes {
    uint8_t tickA[8], tickB[8], cameraA[8], cameraB[8], redirect[8];
};

// The first bytes of every fake host routine.
HostBytes Snapshot() {
    // Eight bytes from each entry are enough to reveal a five-byte jump written over its start.
    HostBytes b;
    std::memcpy(b.tickA, reinterpret_cast<const void*>(&FakeTickA), 8);
    std::memcpy(b.tickB, reinterpret_cast<const void*>(&FakeTickB), 8);
    std::memcpy(b.cameraA, reinterpret_cast<const void*>(&FakeCameraA), 8);
    std::memcpy(b.cameraB, reinterpret_cast<const void*>(&FakeCameraB), 8);
    std::memcpy(b.redirect, reinterpret_cast<const void*>(&FakeRedirectReader), 8);
    return b;
}

// Has to run before InstallHostA and before CallCameraA, which takes the routine's address from
// the same CurrentProfile.
void ProfileA() {
    CurrentProfile.ClockRoutine = 0;
    CurrentProfile.TickRoutine = At(FakeTickA);
    CurrentProfile.CameraRoutine = At(FakeCameraA);
    CurrentProfile.RedirectSite = kRedirectSite;
}

void ProfileB() {
    CurrentProfile.ClockRoutine = 0;
    CurrentProfile.TickRoutine = At(FakeTickB);
    CurrentProfile.CameraRoutine = At(FakeCameraB);
    CurrentProfile.RedirectSite = kRedirectSite;  // host B's installer must ignore it
}

// Returns whatever constant the reader currently loads: 0.25 while the site is untouched, -1000
// after host A's installer has redirected it. The cast supplies the float return type that the
// declaration lacks.
float ReadRedirected() {
    return reinterpret_cast<float (*)()>(&FakeRedirectReader)();
}

// The same calls a game makes: through the routine's own address, as if nothing were hooked.
uint32_t CallCameraA() {
    float matrix[16] = {};
    const Vec3 eye{10, 2, 30}, target{10, 2, 40}, up{0, 1, 0};
    return reinterpret_cast<decltype(&FakeCameraA)>(CurrentProfile.CameraRoutine)(matrix, &eye,
                                                                                  &target, &up);
}

void CallCameraB(uint32_t target) {
    float matrix[16] = {};
    const Vec3 eye{10, 2, 30}, up{0, 1, 0};
    reinterpret_cast<decltype(&FakeCameraB)>(CurrentProfile.CameraRoutine)(matrix, &eye, target,
                                                                           &up);
}

// __thiscall passes the object in ECX and the float on the stack, so the detour has to preserve
// both on the way to the original.
uint32_t CallTickB(void* object, float value) {
    using TickB = uint32_t(__thiscall*)(void*, float);
    return reinterpret_cast<TickB>(CurrentProfile.TickRoutine)(object, value);
}

// Enabled of 0, -0, or text that converts to 0: nothing initialised, no host byte changed.
TEST(Disabled, NeitherHostTouchesTheKitOrTheHost) {
    const char* const kOff[] = {"[Main]\nEnabled=0\n", "[Main]\nEnabled=-0\n",
                                "[Main]\nEnabled=true\n"};
    for (const char* ini : kOff) {
        UseSettingsFile("disabled", ini);
        ProfileA();
        // Taken once before both installers run, so a byte changed by either of them shows in the
        // comparison after the second.
        const HostBytes before = Snapshot();
        EXPECT_EQ(hosta::InstallHostA(), InstallResult::Disabled) << ini;
        ProfileB();
        EXPECT_EQ(hostb::InstallHostB(), InstallResult::Disabled) << ini;
        const HostBytes after = Snapshot();
        EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before)) << ini;
        EXPECT_EQ(KrvTickTrampolineA, nullptr);
        EXPECT_EQ(hosta::CameraTrampoline, nullptr);
    }
    EXPECT_EQ(ReadRedirected(), 0.25f);
    // The kit accepts only the first initialisation in a process, so MH_OK here is the proof.
    EXPECT_EQ(MH_Initialize(), MH_OK);  // the installers never initialised the kit
}

TEST(InstallA, HooksBothRoutinesAndRedirectsTheConstant) {
    UseSettingsFile("a", nullptr);  // no file: enabled on the defaults
    ProfileA();
    // Fixes the starting value, so the -1000 checked later must come from the installer.
    ASSERT_EQ(ReadRedirected(), 0.25f);
    EXPECT_EQ(hosta::InstallHostA(), InstallResult::Installed);
    EXPECT_NE(KrvTickTrampolineA, nullptr);
    EXPECT_NE(hosta::CameraTrampoline, nullptr);
    EXPECT_EQ(ReadRedirected(), -1000.0f);

    *hosta::TickFlag = 0;
    // Calls the original address. The fake's counter shows that the call still reached the
    // routine, and the flag shows that the hook ran as well.
    reinterpret_cast<void (*)()>(CurrentProfile.TickRoutine)();
    EXPECT_EQ(FakeTickACalls, 1);
    EXPECT_EQ(*hosta::TickFlag, 1);

    // Reset first, so that any other value afterwards must come from the call below.
    hosta::LastPath = UpdatePath::None;
    // The fake's return value has to come back through the detour unchanged, and the fill count
    // shows that the original ran exactly once.
    EXPECT_EQ(CallCameraA(), 0x1234u);
    EXPECT_EQ(FakeFillCalls, 1);
    EXPECT_NE(hosta::LastPath, UpdatePath::None);  // the detour ran
}

TEST(InstallB, HooksBothRoutinesAndLeavesTheRedirectSiteAlone) {
    // Unlike the text true in the Disabled test, nan is expected to leave the plug-in enabled.
    UseSettingsFile("b", "[Main]\nEnabled=nan\n");
    ProfileB();
    EXPECT_EQ(hostb::InstallHostB(), InstallResult::Installed);
    // ProfileB does fill in the redirect site, so an unchanged 0.25 shows that the installer
    // ignored it.
    EXPECT_EQ(ReadRedirected(), 0.25f);

    *hostb::TickFlag = 0;
    int object = 0;
    // Object, argument and return value must all pass through the hook intact; the fake records
    // the first two for the checks that follow.
    EXPECT_EQ(CallTickB(&object, 0.5f), 0x7Bu);
    EXPECT_EQ(FakeTickBCalls, 1);
    EXPECT_EQ(FakeTickBObject, reinterpret_cast<uint32_t>(&object));
    float arg;
    // Copies the bits, since a numeric conversion of the stored integer would not give 0.5 back.
    std::memcpy(&arg, &FakeTickBArg, 4);
    EXPECT_EQ(arg, 0.5f);
    EXPECT_EQ(*hostb::TickFlag, 1);

    hostb::LastPath = UpdatePath::None;
    // The target is a bare number here, and it has to reach the original routine unaltered.
    CallCameraB(0xC0FFEE);
    EXPECT_EQ(FakeFillCalls, 1);
    EXPECT_EQ(FakeSeenTarget, 0xC0FFEEu);
    EXPECT_NE(hostb::LastPath, UpdatePath::None);
}

TEST(KitFailed, NothingHookedNothingRedirected) {
    UseSettingsFile("kit", "[Main]\nEnabled=1\n");
    ASSERT_EQ(MH_Initialize(), MH_OK);  // a second initialisation fails inside the installer
    ProfileA();
    // Read after the test's own initialisation, so the comparison covers what the two installers
    // do and nothing earlier.
    const HostBytes before = Snapshot();
    EXPECT_EQ(hosta::InstallHostA(), InstallResult::KitFailed);
    ProfileB();
    EXPECT_EQ(hostb::InstallHostB(), InstallResult::KitFailed);
    const HostBytes after = Snapshot();
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
    EXPECT_EQ(ReadRedirected(), 0.25f);
    EXPECT_EQ(KrvTickTrampolineA, nullptr);
    EXPECT_EQ(KrvTickTrampolineB, nullptr);
}

TEST(TickRefused, CameraHookStillWorksAndNoTickEverComes) {
    UseSettingsFile("refused", nullptr);
    ProfileA();
    // Not code: the kit refuses to hook it.
    void* data = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    // The page is readable and writable but not executable, which is what makes the kit refuse it.
    // The 0x90 filler lets a later check see that the first byte was not overwritten.
    std::memset(data, 0x90, 4096);
    CurrentProfile.TickRoutine = reinterpret_cast<HostAddress>(data);
    // A refused tick hook does not fail the installation: the result is still Installed and the
    // camera hook is in place.
    EXPECT_EQ(hosta::InstallHostA(), InstallResult::Installed);
    EXPECT_EQ(KrvTickTrampolineA, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(data)[0], 0x90);
    *hosta::TickFlag = 0;
    // This routine is no longer the profile's tick routine and carries no hook, so running it must
    // leave the flag at 0.
    reinterpret_cast<void (*)()> (&FakeTickA)();
    EXPECT_EQ(CallCameraA(), 0x1234u);
    EXPECT_EQ(*hosta::TickFlag, 0);
    EXPECT_NE(hosta::LastPath, UpdatePath::None);
}

}  // namespace
