// The last rows are written at process exit, under the loader lock, from the load entry's
// detach: however slowly the disk takes them, the game's exit may not wait on them for long.
// Here every write of a batch takes 400 ms (the plug-in's calls to WriteFile go through this
// executable's import table, which the test points at a slow one).
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "control/motion_state.h"
#include "settings/settings.h"
#include "startup/capture_writer.h"

using WriteFileFn = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
extern "C" WriteFileFn ImportedWriteFile asm("__imp__WriteFile@20");

namespace {

constexpr DWORD kSlowWriteMs = 400;
WriteFileFn RealWriteFile = nullptr;
volatile LONG BatchWrites = 0;

BOOL WINAPI SlowWriteFile(HANDLE h, LPCVOID data, DWORD n, LPDWORD done, LPOVERLAPPED o) {
    if (n > 4096) {  // a batch of rows, not a log line
        InterlockedIncrement(&BatchWrites);
        Sleep(kSlowWriteMs);
    }
    return RealWriteFile(h, data, n, done, o);
}

void PointWriteFileAt(WriteFileFn f) {
    DWORD old = 0;
    VirtualProtect(&ImportedWriteFile, sizeof ImportedWriteFile, PAGE_READWRITE, &old);
    ImportedWriteFile = f;
    VirtualProtect(&ImportedWriteFile, sizeof ImportedWriteFile, old, &old);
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

std::string ReadAll(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

TEST(ExitDrain, StopsWritingOnceItsTimeIsSpent) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string dir = std::string(temp) + "krv-exit-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir.c_str(), nullptr);
    const std::string ini = dir + "\\KRV.CameraMod.ini";
    {
        FILE* f = std::fopen(ini.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("[Main]\r\nCaptureTrace=1\r\n", f);
        std::fclose(f);
    }
    SetSettingsFilePath(ini.c_str());

    // The writer gets no time before the exit: the whole queue is left to the exit drain.
    const std::vector<DWORD> before = ThreadIds();
    StartCapture('a');
    std::vector<HANDLE> held;
    for (DWORD id : ThreadIds()) {
        bool old = false;
        for (DWORD b : before) old = old || b == id;
        HANDLE t = old ? nullptr : OpenThread(THREAD_SUSPEND_RESUME, FALSE, id);
        if (t != nullptr && SuspendThread(t) != static_cast<DWORD>(-1)) held.push_back(t);
    }
    ASSERT_EQ(held.size(), 1u) << "the writer thread";

    float m[16];
    for (int i = 0; i < 16; ++i) m[i] = 0.123456789f * static_cast<float>(i + 1);
    const Vec3 eye{1.2345678f, 2.3456789f, 3.4567891f}, target{0, 0, 1}, up{0, 0, 1};
    volatile int32_t tick = 1;
    for (uint32_t i = 0; i < kCaptureSlots; ++i) {
        CaptureUpdate(m, &eye, &target, &up, &tick);
        Motion.LastTime = 100.0f + static_cast<float>(i) / 60.0f;
        CaptureUpdateDone();
    }

    RealWriteFile = ImportedWriteFile;
    PointWriteFileAt(&SlowWriteFile);
    FinishCapture();
    PointWriteFileAt(RealWriteFile);

    const std::string capture = ReadAll(dir + "\\KRV.CameraMod.capture.csv");
    size_t rows = 0;
    for (size_t at = capture.find('\n'); at != std::string::npos; at = capture.find('\n', at + 1))
        ++rows;
    rows -= 2;  // the header's two lines
    const std::string log = ReadAll(dir + "\\KRV.CameraMod.log");
    std::printf("%ld batch writes of 400 ms at exit, %zu rows written; the log:\n%s",
                static_cast<long>(BatchWrites), rows, log.c_str());
    // Writes start at 0 and 400 ms, none after 500 ms: at most two batches of the four the
    // queue holds.
    EXPECT_GE(BatchWrites, 1);
    EXPECT_LE(BatchWrites, 2);
    EXPECT_LT(rows, kCaptureSlots);
    EXPECT_EQ(capture.back(), '\n');
    const std::string end = std::to_string(rows) + " frames written, 0 dropped, " +
                            std::to_string(kCaptureSlots - rows) +
                            " left unwritten: the writes at exit took too long\r\n";
    EXPECT_NE(log.find(end), std::string::npos) << "want the line to end " << end;
    for (const char* name : {"KRV.CameraMod.capture.csv", "KRV.CameraMod.log", "KRV.CameraMod.ini"})
        DeleteFileA((dir + "\\" + name).c_str());
    RemoveDirectoryA(dir.c_str());
}

}  // namespace
