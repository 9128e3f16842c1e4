// The tick stubs against asm stand-ins for the host routines (tick_probe.S).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "control/camera_update.h"
#include "control/tick_flag.h"
#include "startup/install.h"

extern "C" {
// Two of these records are compared byte by byte below, which works because twelve 32-bit fields
// leave no padding between them.
struct SeenA {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp, flags, ret, arg1, arg2;
};
extern SeenA ProbeSeenA;
extern uint32_t CallerSideA[3];  // esp before the call, esp after it, eax after it
extern void* CallTargetA;
void ProbeRoutineA();
void CallThroughA();
void CallThroughAReturn();

// floatBits holds the float as raw bits, so the test can demand the exact pattern and not just a
// near value.
struct SeenB {
    uint32_t ecx, floatBits, esp, ret;
};
extern SeenB ProbeSeenB;
void ProbeRoutineB();
void CallThroughB(void* target, void* object, uint32_t floatBits, uint32_t out[4]);
}

namespace {

// Clears the record first, so a stub that never reaches the probe shows zeros and not the previous
// call's values. CallThroughA takes no arguments, so the target has to be in CallTargetA before
// the call.
SeenA CallA(void* target) {
    std::memset(&ProbeSeenA, 0, sizeof ProbeSeenA);
    CallTargetA = target;
    CallThroughA();
    return ProbeSeenA;
}

TEST(TickDetourA, HostRoutineStartsWithTheCallersRegistersFlagsStackAndArguments) {
    *hosta::TickFlag = 0;
    KrvTickTrampolineA = reinterpret_cast<void*>(&ProbeRoutineA);
    // The baseline goes to the probe without the stub; the flag staying 0 shows that the tick
    // comes from the detour alone.
    const SeenA direct = CallA(reinterpret_cast<void*>(&ProbeRoutineA));
    const uint32_t espBeforeCall = CallerSideA[0];
    EXPECT_EQ(*hosta::TickFlag, 0);

    const SeenA hooked = CallA(reinterpret_cast<void*>(&KrvTickDetourA));
    EXPECT_EQ(*hosta::TickFlag, 1);
    // The comparison covers esp too, so it holds only if both calls start from the same stack
    // depth.
    EXPECT_EQ(0, std::memcmp(&direct, &hooked, sizeof direct));

    EXPECT_EQ(hooked.eax, 0x11111111u);
    EXPECT_EQ(hooked.ebx, 0x22222222u);
    EXPECT_EQ(hooked.ecx, 0x33333333u);
    EXPECT_EQ(hooked.edx, 0x44444444u);
    EXPECT_EQ(hooked.esi, 0x55555555u);
    EXPECT_EQ(hooked.edi, 0x66666666u);
    EXPECT_EQ(hooked.ebp, 0x77777777u);
    EXPECT_EQ(hooked.flags & 0xCD5u, 0xCD5u);  // CF PF AF ZF SF DF OF as the caller set them
    // The call pushes a 4-byte return address, so the routine is entered with esp 4 below the
    // caller's.
    EXPECT_EQ(hooked.esp, CallerSideA[0] - 4);
    EXPECT_EQ(CallerSideA[0], espBeforeCall);
    // The return address is the caller's own: the host routine returns straight to it.
    EXPECT_EQ(hooked.ret, reinterpret_cast<uint32_t>(&CallThroughAReturn));
    EXPECT_EQ(hooked.arg1, 0xA1A1A1A1u);
    EXPECT_EQ(hooked.arg2, 0xA2A2A2A2u);
    EXPECT_EQ(CallerSideA[1], CallerSideA[0]);
    EXPECT_EQ(CallerSideA[2], 0x600DF00Du);
}

// The flag holds one pending tick and is no counter: two raises leave it set once, so the first
// consume returns true and the second false.
TEST(TickDetourA, RaisingTwiceLeavesOneTick) {
    *hosta::TickFlag = 0;
    KrvTickTrampolineA = reinterpret_cast<void*>(&ProbeRoutineA);
    CallA(reinterpret_cast<void*>(&KrvTickDetourA));
    CallA(reinterpret_cast<void*>(&KrvTickDetourA));
    EXPECT_TRUE(ConsumeTick(hosta::TickFlag));
    EXPECT_FALSE(ConsumeTick(hosta::TickFlag));
}

TEST(TickDetourB, ObjectAndFloatArriveAndEveryResultComesBack) {
    *hostb::TickFlag = 0;
    KrvTickTrampolineB = reinterpret_cast<void*>(&ProbeRoutineB);
    int object = 0;
    const float dt = 0.0166667f;
    uint32_t bits;
    std::memcpy(&bits, &dt, 4);
    uint32_t out[4] = {};
    CallThroughB(reinterpret_cast<void*>(&KrvTickDetourB), &object, bits, out);
    EXPECT_EQ(*hostb::TickFlag, 1);
    EXPECT_EQ(ProbeSeenB.ecx, reinterpret_cast<uint32_t>(&object));
    EXPECT_EQ(ProbeSeenB.floatBits, bits);
    EXPECT_EQ(out[0], 0xE1E1E1E1u);
    EXPECT_EQ(out[1], 0xD2D2D2D2u);
    float st0;
    std::memcpy(&st0, &out[2], 4);
    EXPECT_EQ(st0, 2.5f);
    EXPECT_EQ(out[3], 4u);  // the float is removed from the caller's stack
    EXPECT_TRUE(ConsumeTick(hostb::TickFlag));
    EXPECT_FALSE(ConsumeTick(hostb::TickFlag));
}

}  // namespace
