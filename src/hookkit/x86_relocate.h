// Builds a trampoline: the whole instructions that a 5-byte jump overwrites, rewritten to run
// at another address, followed by a jump back to the first byte not taken. A relative call
// taken becomes `call L; ud2; L: mov dword ptr [esp], <its original return address>;
// jmp <callee>`: the callee sees the return address it would have seen in place, and the
// return predictor stays in step with the stack (one miss, at the callee's ret).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kPatchLength = 5;     // jmp rel32
constexpr size_t kMaxStolen = 8;       // instructions; 5 bytes never hold more
constexpr size_t kMaxTrampoline = 64;  // worst case is 52 (loops grow by 7, calls by 14)
// Bytes of the routine worth giving: beyond the bytes taken, the rest of the routine is looked
// through (its straight line and the branches it meets) for branches back into them.
constexpr size_t kLookAhead = 256;

enum X86RelocateStatus {
    X86RelocateOk,
    X86RelocateUndecodable,       // an instruction we do not know
    X86RelocateEndsEarly,         // ret/jmp before 5 bytes, followed by more than padding
    X86RelocateBranchIntoMiddle,  // a branch among the stolen bytes lands inside one of them
    X86RelocateUnsupported,       // rel16 branch, xbegin, a call returning into the patched
                                  // bytes
    X86RelocateBranchIntoPatch,   // code after the bytes taken branches into bytes 1 to 4
    X86RelocateNoRoom,            // output buffer too small
};

struct X86Relocation {
    uint8_t stolenLength;           // bytes of the original the trampoline replaces
    uint8_t trampolineLength;       // bytes written, jump back included
    uint8_t count;                  // instructions copied
    uint8_t oldOffset[kMaxStolen];  // where instruction i starts in the original
    uint8_t newOffset[kMaxStolen];  // and in the trampoline
};

// code: the bytes of the routine (at least avail of them readable, up to kLookAhead of them
// looked at), which runs at codeAddress; out: where the trampoline is written, which will run
// at outAddress.
X86RelocateStatus X86Relocate(const uint8_t* code, size_t avail, uint32_t codeAddress, uint8_t* out,
                              size_t outCapacity, uint32_t outAddress, X86Relocation* result);
