// The kit's test routines (targets.S) and what the tests of one process share: one kit,
// initialised on first use, since MH_Initialize is process-wide.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "hookkit/hookkit.h"

// Gives C++ names to assembly routines and code bytes, so that tests can call them, hook them or
// copy them. A test calls EnsureKit first, then passes a routine, or a fresh copy of one, through
// Code to the kit's calls. The fastcall routines take their first two ints in ECX and EDX, so a
// test that sets a thread's registers by hand can supply the arguments there.
#define HK_FASTCALL __attribute__((fastcall))
extern "C" {
// The __asm__ labels fix the exact symbol names, without the decoration 32-bit Windows adds for
// each calling convention.
int HkFrame(int a, int b) __asm__("hk_frame");
int HkHotpatch(int a) __asm__("hk_hotpatch");
int HkCall(int a) __asm__("hk_call");
HK_FASTCALL int HkJcc(int n) __asm__("hk_jcc");
HK_FASTCALL int HkBackward(int n, int start) __asm__("hk_backward");
int HkBackOut(int a) __asm__("hk_back_out");
HK_FASTCALL int HkLoop(int n) __asm__("hk_loop");
HK_FASTCALL int HkJecxz(int n) __asm__("hk_jecxz");
int HkShort() __asm__("hk_short");
int HkPrehooked(int a) __asm__("hk_prehooked");
int HkPic() __asm__("hk_pic");
int HkLoopHead(int n) __asm__("hk_loop_head");
int HkSelf(int a, int b) __asm__("hk_self");
int HkOverlap(int a, int b) __asm__("hk_overlap");
int HkCovered(int a, int b) __asm__("hk_covered");
int HkNoOriginal(int a, int b) __asm__("hk_no_original");
int HkPark() __asm__("hk_park");
int HkLateA(int a, int b) __asm__("hk_late_a");
int HkLateB(int a, int b) __asm__("hk_late_b");
HK_FASTCALL int HkLeadJmp(int n, int acc) __asm__("hk_lead_jmp");
HK_FASTCALL int HkLeadJmpTight(int n, int acc) __asm__("hk_lead_jmp_tight");
// Used as a return address: a thread sent by hand into a routine returns here, and its result is
// then read from HkParkResult.
extern const unsigned char HkParkDone[] __asm__("hk_park_done");
extern volatile int HkParkResult __asm__("hk_park_result");
// Start and end labels of one run of bytes; their difference is its length.
extern const unsigned char HkFrameCopy[] __asm__("hk_frame_copy");
extern const unsigned char HkFrameCopyEnd[] __asm__("hk_frame_copy_end");
extern const unsigned char HkLoopCopy[] __asm__("hk_loop_copy");
extern const unsigned char HkLoopCopyEnd[] __asm__("hk_loop_copy_end");
extern const unsigned char HkLeadJmpBlock[] __asm__("hk_lead_jmp_block");
extern const unsigned char HkLeadJmpBlockEnd[] __asm__("hk_lead_jmp_block_end");
}

using Int2 = int (*)(int, int);

// A fresh copy of hk_frame (2a + b) per case: the kit never gives a removed hook's slot again.
inline Int2 FreshRoutine() {
    const size_t size = HkFrameCopyEnd - HkFrameCopy;
    auto* page = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    // Callers must check for null before hooking.
    if (!page) return nullptr;
    std::memcpy(page, HkFrameCopy, size);
    // VirtualProtect fails without a place for the old protection, even though it is not used
    // here.
    DWORD old;
    VirtualProtect(page, 4096, PAGE_EXECUTE_READ, &old);
    FlushInstructionCache(GetCurrentProcess(), page, 4096);
    return reinterpret_cast<Int2>(page);
}
using Int1 = int (*)(int);
using Fast1 = HK_FASTCALL int (*)(int);
using Fast2 = HK_FASTCALL int (*)(int, int);

inline void EnsureKit() {
    // Later calls check this first status again instead of initialising twice.
    static const MH_STATUS first = MH_Initialize();
    ASSERT_EQ(first, MH_OK);
}

template <typename F>
inline void* Code(F f) {
    return reinterpret_cast<void*>(f);
}
