// The game ends its frame thread wherever it happens to be (ExitProcess from another thread),
// and the last rows are then written from the queue on the exiting thread. The frame thread is
// ended here at every instruction in turn of two camera updates, in the plug-in's own compiled
// code: what comes out must be rows the updates really made, whole, each with its own time;
// never a torn row, a phantom one, or one with the previous row's time.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "capture/capture.h"

namespace {

float Clock = 0.0f;
volatile int32_t Tick = 0;
float M1[16], M2[16], M3[16];
const Vec3 Eye1{1, 2, 3}, Eye2{4, 5, 6}, Eye3{7, 8, 9}, Target{0, 0, 1}, Up{0, 0, 1};

volatile DWORD SteppedThread = 0;
volatile long Steps = 0, EndAt = 0;
volatile long SecondDone = 0, Finished = 0;

LONG CALLBACK OnStep(EXCEPTION_POINTERS* e) {
    if (e->ExceptionRecord->ExceptionCode != EXCEPTION_SINGLE_STEP ||
        GetCurrentThreadId() != SteppedThread)
        return EXCEPTION_CONTINUE_SEARCH;
    if (++Steps >= EndAt) ExitThread(0);  // as ExitProcess ends the game's other threads
    e->ContextRecord->EFlags |= 0x100;
    return EXCEPTION_CONTINUE_EXECUTION;
}

// The detour's part in two updates: record, clock reading, done; then the next record, ended
// before its clock reading.
DWORD WINAPI FrameThread(void*) {
    asm volatile("pushfl\n\torl $0x100, (%%esp)\n\tpopfl" : : : "memory", "cc");
    CaptureUpdate(M2, &Eye2, &Target, &Up, &Tick);
    Clock = 120.5f;
    CaptureUpdateDone();
    SecondDone = 1;
    CaptureUpdate(M3, &Eye3, &Target, &Up, &Tick);
    asm volatile("pushfl\n\tandl $0xFFFFFEFF, (%%esp)\n\tpopfl" : : : "memory", "cc");
    Finished = 1;
    return 0;
}

// One game: the first update whole, then the frame thread ended at step `endAt` (0: never);
// what the exit path writes.
std::string EndedAt(long endAt, bool* secondDone, bool* finished) {
    char header[256];
    FormatCaptureHeader('a', header, sizeof header);
    CaptureBegin(&Clock);
    Clock = 0.0f;
    CaptureUpdate(M1, &Eye1, &Target, &Up, &Tick);
    Clock = 120.0f;
    CaptureUpdateDone();
    Steps = 0;
    EndAt = endAt == 0 ? 0x7FFFFFFF : endAt;
    SecondDone = Finished = 0;
    HANDLE t = CreateThread(nullptr, 0, FrameThread, nullptr, CREATE_SUSPENDED, nullptr);
    SteppedThread = GetThreadId(t);
    ResumeThread(t);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    CaptureCompletePending();
    static char out[8192];
    const CaptureBatch b = FormatCaptureBatch(out, sizeof out, true);
    CaptureRelease(b.End);
    CaptureActive = 0;
    *secondDone = SecondDone != 0;
    *finished = Finished != 0;
    return std::string(out, b.Bytes);
}

TEST(EndedMidUpdate, TheLastRowsAreWholeUpdatesWithTheirOwnTimes) {
    for (int i = 0; i < 16; ++i) {
        M1[i] = static_cast<float>(i) + 0.25f;
        M2[i] = static_cast<float>(i) + 0.5f;
        M3[i] = static_cast<float>(i) + 0.75f;
    }
    PVOID handler = AddVectoredExceptionHandler(1, OnStep);
    ASSERT_NE(handler, nullptr);
    bool done = false, finished = false;
    const std::string both = EndedAt(0, &done, &finished);
    ASSERT_TRUE(finished);
    const size_t firstEnd = both.find('\n') + 1;
    ASSERT_EQ(both.find('\n', firstEnd) + 1, both.size()) << "two rows:\n" << both;
    const std::string first = both.substr(0, firstEnd);
    ASSERT_EQ(first.rfind("120,0,1,2,3,", 0), 0u) << first;
    ASSERT_EQ(both.substr(firstEnd).rfind("120.5,0,4,5,6,", 0), 0u) << both;

    long endings = 0, withSecond = 0;
    for (long at = 1;; ++at) {
        const std::string text = EndedAt(at, &done, &finished);
        if (finished) break;
        ++endings;
        if (text == both) {
            ++withSecond;
            continue;
        }
        ASSERT_FALSE(done) << "ended at step " << at << " after the second update was done:\n"
                           << text;
        ASSERT_EQ(text, first) << "ended at step " << at;
    }
    RemoveVectoredExceptionHandler(handler);
    EXPECT_GT(endings, 20);
    EXPECT_GT(withSecond, 0);
    std::printf("ended at each of %ld steps: %ld with both rows, the rest with the first only\n",
                endings, withSecond);
}

}  // namespace
