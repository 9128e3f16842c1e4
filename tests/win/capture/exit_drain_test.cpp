// The last rows are written at process exit, under the loader lock, from the load entry's
// detach: however slowly the disk takes them, the game's exit may not wait on them for more than
// its budget, and the game's start may not wait on the disk at all. The disk here is slow for
// the capture file alone (slow_disk.h). The writer's state is the plug-in's one: each case runs
// in a process of its own (extra.cmake).
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "control/motion_state.h"
#include "settings/settings.h"
#include "slow_disk.h"
#include "startup/capture_writer.h"
#include "../../common/file_text.h"

namespace {

constexpr double kExitBudgetMs = 500;
// What the exit may take on top of its budget on a busy machine: the log line, the formatting.
constexpr double kSlackMs = 150;

double NowMs() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return 1000.0 * static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

std::vector<DWORD> ThreadIds() {
    std::vector<DWORD> ids;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == GetCurrentProcessId()) ids.push_back(te.th32ThreadID);
    CloseHandle(snap);
    return ids;
}

// Suspends the threads that are not in `before` (the writer), as the process's exit ends them.
size_t HoldNewThreads(const std::vector<DWORD>& before) {
    size_t held = 0;
    for (DWORD id : ThreadIds()) {
        bool old = false;
        for (DWORD b : before) old = old || b == id;
        HANDLE t = old ? nullptr : OpenThread(THREAD_SUSPEND_RESUME, FALSE, id);
        if (t != nullptr && SuspendThread(t) != static_cast<DWORD>(-1)) ++held;
    }
    return held;
}

// A game's folder with CaptureTrace=1, removed at the end.
struct Game {
    std::string dir, capture, log;
    Game() {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        dir = std::string(temp) + "krv-exit-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(dir.c_str(), nullptr);
        capture = dir + "\\KRV.CameraMod.capture.csv";
        log = dir + "\\KRV.CameraMod.log";
        const std::string ini = dir + "\\KRV.CameraMod.ini";
        FILE* f = std::fopen(ini.c_str(), "wb");
        std::fputs("[Main]\r\nCaptureTrace=1\r\n", f);
        std::fclose(f);
        SetSettingsFilePath(ini.c_str());
    }
    ~Game() {
        for (const std::string& p : {capture, log, dir + "\\KRV.CameraMod.ini"})
            DeleteFileA(p.c_str());
        RemoveDirectoryA(dir.c_str());
    }
};

void QueueFrames(uint32_t n) {
    float m[16];
    for (int i = 0; i < 16; ++i) m[i] = 0.123456789f * static_cast<float>(i + 1);
    const Vec3 eye{1.2345678f, 2.3456789f, 3.4567891f}, target{0, 0, 1}, up{0, 0, 1};
    volatile int32_t tick = 1;
    for (uint32_t i = 0; i < n; ++i) {
        CaptureUpdate(m, &eye, &target, &up, &tick);
        Motion.LastTime = 100.0f + static_cast<float>(i) / 60.0f;
        CaptureUpdateDone();
    }
}

// The file as the replay reads it: the header's two lines, then rows, the last one whole.
// Returns the rows.
size_t CheckWellFormed(const std::string& capture) {
    EXPECT_EQ(capture.rfind("# KRV.CameraMod capture: host=a\nt,tick,", 0), 0u) << capture;
    if (capture.empty()) return 0;
    EXPECT_EQ(capture.back(), '\n');
    size_t lines = 0;
    for (size_t at = 0, end; (end = capture.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = capture.substr(at, end - at);
        // A whole row: its 27 columns, none cut.
        if (++lines > 2 && line[0] != '#') {
            EXPECT_EQ(std::count(line.begin(), line.end(), ','), 26)
                << "line " << lines << ": " << line;
        }
    }
    return lines < 2 ? 0 : lines - 2;
}

void WaitForSize(const std::string& path, LONGLONG bytes) {
    for (int i = 0; i < 400; ++i) {
        WIN32_FILE_ATTRIBUTE_DATA d;
        if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d) &&
            (static_cast<LONGLONG>(d.nFileSizeHigh) << 32 | d.nFileSizeLow) >= bytes)
            return;
        Sleep(5);
    }
}

// The writer had its header out and then got no time: the whole queue is left to the exit,
// where every write takes 400 ms and a cancelled one lands half. Writes start at 0 and 400 ms;
// the second is cancelled at the budget's end and its cut row taken off again.
TEST(ExitDrain, StopsWritingOnceItsTimeIsSpent) {
    Game game;
    const std::vector<DWORD> before = ThreadIds();
    StartCapture('a');
    WaitForSize(game.capture, 100);
    ASSERT_EQ(HoldNewThreads(before), 1u) << "the writer thread";
    QueueFrames(kCaptureSlots);

    SlowDiskStart(game.capture, SlowDiskOptions{400, true});
    const double start = NowMs();
    FinishCapture();
    const double took = NowMs() - start;

    const std::string capture = ReadAll(game.capture);
    const size_t rows = CheckWellFormed(capture);
    const std::string log = ReadAll(game.log);
    std::printf(
        "%ld writes of 400 ms at exit (%ld cancelled) in %.0f ms, %zu rows written; the "
        "log:\n%s",
        SlowDiskWrites(), SlowDiskCancelled(), took, rows, log.c_str());
    EXPECT_LE(took, kExitBudgetMs + kSlackMs);
    EXPECT_GE(SlowDiskWrites(), 1);
    EXPECT_LE(SlowDiskWrites(), 2);
    EXPECT_GT(rows, 0u);
    EXPECT_LT(rows, kCaptureSlots);
    const std::string end = std::to_string(rows) + " frames written, 0 dropped, " +
                            std::to_string(kCaptureSlots - rows) +
                            " left unwritten: the writes at exit took too long\r\n";
    EXPECT_NE(log.find(end), std::string::npos) << "want the line to end " << end;
}

// Every write takes a second, from the start: the start-up does not wait for the header; the
// writer is ended with its first batch in hand, which the exit cancels and writes again, and
// that write is cancelled in its turn. What is left is the header alone, and the log says why.
TEST(ExitDrainSlowDisk, NothingWaitsForTheDisk) {
    Game game;
    SlowDiskStart(game.capture, SlowDiskOptions{1000, false});
    const std::vector<DWORD> before = ThreadIds();
    double start = NowMs();
    StartCapture('a');
    const double startup = NowMs() - start;
    // The header lands after a second; then the writer has the rows in hand.
    WaitForSize(game.capture, 100);
    QueueFrames(100);
    for (int i = 0; i < 400 && SlowDiskWrites() < 2; ++i) Sleep(10);
    Sleep(50);
    ASSERT_EQ(HoldNewThreads(before), 1u) << "the writer thread";

    start = NowMs();
    FinishCapture();
    const double took = NowMs() - start;

    const std::string capture = ReadAll(game.capture);
    const size_t rows = CheckWellFormed(capture);
    const std::string log = ReadAll(game.log);
    std::printf(
        "start-up %.0f ms, exit %.0f ms; %ld writes of 1 s (%ld cancelled), %zu rows "
        "written; the log:\n%s",
        startup, took, SlowDiskWrites(), SlowDiskCancelled(), rows, log.c_str());
    EXPECT_LE(startup, 250.0) << "the start-up waited for the disk";
    EXPECT_LE(took, kExitBudgetMs + kSlackMs);
    EXPECT_EQ(rows, 0u);
    EXPECT_NE(log.find(": 0 frames written, 0 dropped, 100 left unwritten: the writes at exit "
                       "took too long\r\n"),
              std::string::npos);
}

}  // namespace
