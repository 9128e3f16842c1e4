// The compare key with a CompareFile that cannot be read when it is pressed: held by another
// program without sharing (and then let go), a folder, deleted while in force and then a toggle
// or an INI save, a device. The settings in force stay, the log says why, and once in force the
// second file's settings are the ones read then. The key thread's calls to GetAsyncKeyState,
// GetForegroundWindow and GetWindowThreadProcessId go through this executable's import table,
// which the test points at keys of its own and a game window in front.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "settings/published_settings.h"
#include "settings/settings.h"
#include "startup/keys.h"
#include "../../common/file_text.h"

using KeyStateFn = SHORT(WINAPI*)(int);
using ForegroundFn = HWND(WINAPI*)();
using WindowProcessFn = DWORD(WINAPI*)(HWND, LPDWORD);
extern "C" KeyStateFn ImportedGetAsyncKeyState asm("__imp__GetAsyncKeyState@4");
extern "C" ForegroundFn ImportedGetForegroundWindow asm("__imp__GetForegroundWindow@0");
extern "C" WindowProcessFn ImportedGetWindowThreadProcessId asm(
    "__imp__GetWindowThreadProcessId@8");

namespace {

constexpr int kToggle = VK_F8, kCompare = VK_F9;
volatile LONG Down[256];

SHORT WINAPI KeyState(int vk) {
    return vk >= 0 && vk < 256 && Down[vk] != 0 ? static_cast<SHORT>(0x8000) : 0;
}
HWND WINAPI Foreground() {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
}
DWORD WINAPI WindowProcess(HWND, LPDWORD process) {
    if (process != nullptr) *process = GetCurrentProcessId();
    return GetCurrentThreadId();
}

template <typename Fn>
void Point(Fn* slot, Fn to) {
    DWORD old = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
    *slot = to;
    VirtualProtect(slot, sizeof *slot, old, &old);
}

void WriteText(const std::string& path, const char* text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text, f);
    std::fclose(f);
}

// A game's folder with its INI (MaxRollDeg=9, the keys, `compare` as CompareFile) and the keys
// thread started on it.
struct Game {
    std::string dir, ini, second, log;
    explicit Game(const char* compare) {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        dir = std::string(temp) + "krv-keys-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(dir.c_str(), nullptr);
        ini = dir + "\\KRV.CameraMod.ini";
        second = dir + "\\b.ini";
        log = dir + "\\KRV.CameraMod.log";
        const std::string text =
            std::string("[Main]\r\nToggleKey=F8\r\nCompareKey=F9\r\nCompareFile=") + compare +
            "\r\n[Roll]\r\nMaxRollDeg=9\r\n";
        WriteText(ini, text.c_str());
        WriteText(second, "[Roll]\r\nMaxRollDeg=3\r\n");
        SetSettingsFilePath(ini.c_str());
        LoadSettingsInto(Settings, ini.c_str());
        Point(&ImportedGetAsyncKeyState, &KeyState);
        Point(&ImportedGetForegroundWindow, &Foreground);
        Point(&ImportedGetWindowThreadProcessId, &WindowProcess);
        StartKeys();
    }
    ~Game() {
        for (const std::string& p : {ini, second, log}) DeleteFileA(p.c_str());
        RemoveDirectoryA(second.c_str());
        RemoveDirectoryA(dir.c_str());
    }
};

// A press as a player makes it; true when a record was published within `ms` after it, which
// the camera side then takes up.
bool Press(int vk, DWORD ms = 2500) {
    const uint32_t before = __atomic_load_n(&PublishedSequence, __ATOMIC_ACQUIRE);
    Down[vk] = 1;
    Sleep(100);
    Down[vk] = 0;
    for (DWORD waited = 0; waited < ms; waited += 10) {
        const uint32_t now = __atomic_load_n(&PublishedSequence, __ATOMIC_ACQUIRE);
        if (now != before && (now & 1u) == 0) {
            AdoptPublishedSettings();
            return true;
        }
        Sleep(10);
    }
    return false;
}

TEST(CompareFile, WhatCannotBeReadKeepsTheSettingsInForce) {
    Game game("b.ini");
    Sleep(200);  // the key thread's first look: the keys are up

    // Held without sharing: no switch (after the wait), a line; let go, the press switches.
    HANDLE held = CreateFileA(game.second.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Press(kCompare)) << "switched to a file another program holds";
    EXPECT_EQ(Settings.MaxRollDeg, 9.0f);
    CloseHandle(held);
    ASSERT_TRUE(Press(kCompare));
    EXPECT_EQ(Settings.MaxRollDeg, 3.0f);
    EXPECT_EQ(Settings.KeyState & kKeyCompareFile, kKeyCompareFile);

    // Deleted while in force, then a toggle and an INI save: what was read stays.
    ASSERT_TRUE(DeleteFileA(game.second.c_str()));
    ASSERT_TRUE(Press(kToggle));
    EXPECT_EQ(Settings.MaxRollDeg, 3.0f) << "the toggle read the deleted file again";
    EXPECT_EQ(Settings.KeyState & kKeyGameView, kKeyGameView);
    PublishReloadedSettings(ReloadedSettings(game.ini.c_str(), Settings));
    AdoptPublishedSettings();
    EXPECT_EQ(Settings.MaxRollDeg, 3.0f) << "the save read the deleted file again";
    ASSERT_TRUE(Press(kCompare));  // back to the INI's
    EXPECT_EQ(Settings.MaxRollDeg, 9.0f);

    // Gone, then a folder in its place: no switch, a line each.
    EXPECT_FALSE(Press(kCompare, 1500));
    ASSERT_TRUE(CreateDirectoryA(game.second.c_str(), nullptr));
    EXPECT_FALSE(Press(kCompare, 1500));
    EXPECT_EQ(Settings.MaxRollDeg, 9.0f);
    EXPECT_EQ(Settings.KeyState & kKeyCompareFile, 0u);

    const std::string log = ReadAll(game.log);
    std::printf("the log:\n%s", log.c_str());
    const std::string line = "keys: CompareFile " + game.second + " cannot be read (";
    for (const char* why : {"another program holds it", "it is not there", "it is not a file"})
        EXPECT_NE(log.find(line + why + "); the settings stay\r\n"), std::string::npos) << why;
}

TEST(CompareDevice, ADeviceIsNoFile) {
    Game game("CON");
    Sleep(200);
    EXPECT_FALSE(Press(kCompare, 1500));
    EXPECT_EQ(Settings.MaxRollDeg, 9.0f);
    const std::string log = ReadAll(game.log);
    std::printf("the log:\n%s", log.c_str());
    EXPECT_NE(log.find("\\CON cannot be read (it is not a file); the settings stay\r\n"),
              std::string::npos);
}

}  // namespace
