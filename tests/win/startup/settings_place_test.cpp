// The INI's place and the plug-in's other files in folders the ANSI code page cannot spell and
// past MAX_PATH: found with the wide calls, read by the game's own ANSI profile reader through a
// name that converts cleanly, and fixed in full at load whatever the current folder is later.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "settings/settings.h"
#include "startup/file_names_win.h"
#include "startup/load_entry.h"

namespace {

std::wstring Temp() {
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"krv-place-" + std::to_wstring(GetCurrentProcessId());
}

// A folder of each kind the ANSI calls cannot name: Cyrillic, and one of about 300 characters.
std::wstring Cyrillic() {
    return Temp() + L"\\\x041f\x0430\x043f\x043a\x0430 \x0438\x0433\x0440\x044b";
}
std::wstring Long() {
    return Temp() + L"\\" + std::wstring(120, L'a') + L"\\" + std::wstring(120, L'b') + L"\\" +
           std::wstring(60, L'c');
}

std::wstring Prefixed(const std::wstring& path) {
    return L"\\\\?\\" + path;
}

void MakeFolders(const std::wstring& path) {
    for (size_t at = Temp().size(); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        CreateDirectoryW(Prefixed(path.substr(0, at)).c_str(), nullptr);
    CreateDirectoryW(Prefixed(path).c_str(), nullptr);
}

void Put(const std::wstring& path, const char* text) {
    const HANDLE h = CreateFileW(Prefixed(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ::WriteFile(h, text, static_cast<DWORD>(strlen(text)), &done, nullptr);
    CloseHandle(h);
}

void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW fd;
    const HANDLE find = FindFirstFileW(Prefixed(path + L"\\*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path + L"\\" + name);
            else
                DeleteFileW(Prefixed(path + L"\\" + name).c_str());
        } while (FindNextFileW(find, &fd));
        FindClose(find);
    }
    RemoveDirectoryW(Prefixed(path).c_str());
}

WidePath Wide(const std::wstring& s) {
    WidePath p{};
    s.copy(p.text, kWidePathChars - 1);
    return p;
}

class SettingsPlaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GetCurrentDirectoryW(MAX_PATH, start_);
        Settings = kDefaultSettings;
    }
    void TearDown() override {
        SetCurrentDirectoryW(start_);
        RemoveTree(Temp());
        SetSettingsFileWide(WidePath{});
        SetSettingsFilePath(kSettingsFileName);
        Settings = kDefaultSettings;
    }
    WCHAR start_[MAX_PATH];
};

TEST_F(SettingsPlaceTest, ReadThroughANameTheAnsiReaderOpens) {
    for (const std::wstring& folder : {Cyrillic(), Long()}) {
        MakeFolders(folder);
        const std::wstring ini = folder + L"\\KRV.CameraMod.ini";
        Put(ini, "[Main]\r\nEnabled=7\r\n");
        char ansi[MAX_PATH];
        ASSERT_TRUE(AnsiNameOf(Wide(ini), ansi)) << folder.size();
        LoadSettingsFrom(ansi);
        EXPECT_EQ(Settings.Enabled, 7.0f) << ansi;
        Settings = kDefaultSettings;
    }
}

// Found as the current folder during the load, then read after the loader has moved on: the
// file of the load, not whatever the later current folder holds.
TEST_F(SettingsPlaceTest, FixedInFullAtLoad) {
    for (const std::wstring& folder : {Cyrillic(), Long()}) {
        MakeFolders(folder);
        Put(folder + L"\\KRV.CameraMod.ini", "[Main]\r\nEnabled=7\r\n");
        const std::wstring stray = Temp() + L"\\stray";
        MakeFolders(stray);
        Put(stray + L"\\KRV.CameraMod.ini", "[Main]\r\nEnabled=0\r\n");
        // The long folder cannot be the current folder (MAX_PATH): its short name can; the
        // Cyrillic one is, by its own name.
        WCHAR shortName[MAX_PATH];
        ASSERT_NE(GetShortPathNameW(Prefixed(folder).c_str(), shortName, MAX_PATH), 0u);
        const WCHAR* current = wcsncmp(shortName, L"\\\\?\\", 4) == 0 ? shortName + 4 : shortName;
        ASSERT_TRUE(SetCurrentDirectoryW(folder.size() < MAX_PATH - 2 ? folder.c_str() : current));
        FixSettingsPlace(GetModuleHandleW(nullptr));
        EXPECT_EQ(SettingsPlaceFixed(), SettingsPlace::Found);
        ASSERT_TRUE(SetCurrentDirectoryW(stray.c_str()));
        LoadSettings();
        EXPECT_EQ(Settings.Enabled, 7.0f) << SettingsFilePath();
        Settings = kDefaultSettings;
    }
}

// With none in any place, a file that the current folder holds later is not read.
TEST_F(SettingsPlaceTest, NoneFoundKeepsTheDefaults) {
    const std::wstring empty = Temp() + L"\\empty";
    const std::wstring stray = Temp() + L"\\stray";
    MakeFolders(empty);
    MakeFolders(stray);
    Put(stray + L"\\KRV.CameraMod.ini", "[Main]\r\nEnabled=0\r\n");
    ASSERT_TRUE(SetCurrentDirectoryW(empty.c_str()));
    FixSettingsPlace(GetModuleHandleW(nullptr));
    EXPECT_EQ(SettingsPlaceFixed(), SettingsPlace::NoneFound);
    ASSERT_TRUE(SetCurrentDirectoryW(stray.c_str()));
    LoadSettings();
    EXPECT_EQ(Settings.Enabled, 1.0f) << SettingsFilePath();
}

// Names written in the INI, made full from its folder.
TEST_F(SettingsPlaceTest, NamesFromTheIniFolder) {
    const std::wstring folder = Cyrillic();
    MakeFolders(folder);
    SetSettingsFileWide(Wide(folder + L"\\KRV.CameraMod.ini"));
    const std::wstring drive = folder.substr(0, 2);
    const struct {
        const char* text;
        NameResult result;
        std::wstring path;
    } cases[] = {
        {"lap.csv", NameResult::Resolved, folder + L"\\lap.csv"},
        {"sub\\..\\lap.csv", NameResult::Resolved, folder + L"\\lap.csv"},
        {"l\xC3\xA4p-\xC3\xBC.csv", NameResult::Resolved, folder + L"\\l\x00e4p-\x00fc.csv"},
        {"l\xE4p-\xFC.csv", NameResult::Resolved, folder + L"\\l\x00e4p-\x00fc.csv"},
        {"\\captures\\lap.csv", NameResult::Resolved, drive + L"\\captures\\lap.csv"},
        {"D:\\captures\\lap.csv", NameResult::Resolved, L"D:\\captures\\lap.csv"},
        {"C:lap.csv", NameResult::DriveRelative, L""},
        {"", NameResult::Empty, L""},
    };
    for (const auto& c : cases) {
        WidePath out{};
        EXPECT_EQ(ResolveIniName(c.text, out), c.result) << c.text;
        EXPECT_EQ(std::wstring(out.text), c.path) << c.text;
    }
}

TEST_F(SettingsPlaceTest, OpensAndRemovesPastMaxPath) {
    const std::wstring folder = Long();
    MakeFolders(folder);
    SetSettingsFileWide(Wide(folder + L"\\KRV.CameraMod.ini"));
    WidePath log{};
    ASSERT_TRUE(BesideSettings("KRV.CameraMod.log", log));
    const HANDLE h = OpenWide(log, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_NE(AttributesWide(log), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(DeleteWide(log));
    EXPECT_EQ(AttributesWide(log), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
