// The built plug-in file: what it imports and exports, that it stays mapped after FreeLibrary,
// and that the shipped settings file holds every key at its default.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "platform/platform.h"
#include "settings/settings.h"

namespace {

// A Unix path of the build tree, as Wine sees it on drive Z:.
std::string WinePath(const char* unixPath) {
    // The drive is simply put in front, so the path has to be absolute: /a/b.ini becomes
    // Z:\a\b.ini.
    std::string path = std::string("Z:") + unixPath;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// Raised by RecordBox on whatever thread shows the box while LoadPlugin polls it, hence volatile
// and the interlocked increment.
volatile LONG BoxCount = 0;
// Static storage starts out zeroed and RecordBox copies at most size - 1 characters, so the last
// byte of both buffers stays a terminator even for an overlong text.
char BoxCaption[128];
char BoxText[256];

// Must keep MessageBoxA's signature and WINAPI convention: the patched entry jumps here with the
// caller's stack untouched, and this function pops the four arguments.
int WINAPI RecordBox(HWND, LPCSTR text, LPCSTR caption, UINT) {
    std::strncpy(BoxText, text, sizeof BoxText - 1);
    std::strncpy(BoxCaption, caption, sizeof BoxCaption - 1);
    // Counted after both copies, so a poller that sees a nonzero count finds the texts filled in.
    InterlockedIncrement(&BoxCount);
    return IDOK;
}

// The test executable is no game, so the plug-in's worker shows its box: record it instead.
void RedirectMessageBox() {
    // GetModuleHandleA finds a module only once it is loaded, which is why LoadPlugin loads
    // user32.dll before calling this.
    auto* entry =
        reinterpret_cast<uint8_t*>(GetProcAddress(GetModuleHandleA("user32.dll"), "MessageBoxA"));
    DWORD old;
    VirtualProtect(entry, 5, PAGE_EXECUTE_READWRITE, &old);
    // E9 is a near jump whose 32-bit displacement counts from the end of the five-byte
    // instruction. With the entry at 0x1000 and RecordBox at 0x3000, rel is 0x3000 - 0x1005 =
    // 0x1FFB.
    entry[0] = 0xE9;
    const int32_t rel =
        reinterpret_cast<int32_t>(&RecordBox) - reinterpret_cast<int32_t>(entry + 5);
    std::memcpy(entry + 1, &rel, 4);
    // VirtualProtect fails without somewhere to store the previous protection, so old serves as
    // both input and output.
    VirtualProtect(entry, 5, old, &old);
    FlushInstructionCache(GetCurrentProcess(), entry, 5);
}

// The static initialiser runs on the first call and later calls return the same handle, so tests
// sharing a process share one load and one box count.
HMODULE LoadPlugin() {
    static HMODULE module = [] {
        LoadLibraryA("user32.dll");
        // Has to precede the load: the plug-in's worker may show its box at any moment after that.
        RedirectMessageBox();
        HMODULE m = LoadLibraryA(WinePath(KRV_PLUGIN_PATH).c_str());
        // Waits in 10 ms steps, about ten seconds at most, and stops at the first box. A timeout
        // is not reported here; it shows up as a wrong BoxCount in the box test.
        for (int i = 0; i < 1000 && BoxCount == 0; ++i) Sleep(10);
        return m;
    }();
    return module;
}

// A loaded module's handle is its base address, and the addresses in the directory entries are
// offsets from that base. The headers are read as 32-bit ones.
const IMAGE_DATA_DIRECTORY& Directory(HMODULE module, int index) {
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    return nt->OptionalHeader.DataDirectory[index];
}

TEST(Dll, ExportsNothingAndImportsOnlyKernel32User32Msvcrt) {
    HMODULE module = LoadPlugin();
    ASSERT_NE(module, nullptr);
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const IMAGE_DATA_DIRECTORY& exports = Directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
    // A missing export directory passes as well as one that is present but empty.
    if (exports.VirtualAddress != 0) {
        const auto* table =
            reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + exports.VirtualAddress);
        EXPECT_EQ(table->NumberOfFunctions, 0u);
        EXPECT_EQ(table->NumberOfNames, 0u);
    }
    std::set<std::string> imported;
    const IMAGE_DATA_DIRECTORY& imports = Directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(imports.VirtualAddress, 0u);
    for (const auto* d =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         d->Name != 0; ++d) {
        std::string name = reinterpret_cast<const char*>(base + d->Name);
        // Import names keep the spelling the linker wrote, so they are brought to upper case
        // before the comparison.
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        imported.insert(name);
    }
    EXPECT_EQ(imported, (std::set<std::string>{"KERNEL32.DLL", "MSVCRT.DLL", "USER32.DLL"}));
    // Delay-loaded modules sit in a directory of their own and would not appear in the set above.
    EXPECT_EQ(Directory(module, IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).VirtualAddress, 0u);
}

TEST(Dll, InAnUnknownExecutableShowsTheGenericBoxOnce) {
    ASSERT_NE(LoadPlugin(), nullptr);
    // Leaves time for a second box to arrive; LoadPlugin returns as soon as it sees the first.
    Sleep(100);
    EXPECT_EQ(BoxCount, 1);
    EXPECT_STREQ(BoxCaption, "KRV - Camera Mod");
    EXPECT_STREQ(BoxText, "This .exe is not supported.");
}

TEST(Dll, StaysMappedAfterFreeLibrary) {
    HMODULE module = LoadPlugin();
    ASSERT_NE(module, nullptr);
    // LoadPlugin took one reference, so three releases would unload a module that nothing else
    // holds.
    for (int i = 0; i < 3; ++i) FreeLibrary(module);
    EXPECT_EQ(GetModuleHandleA("KRV.CameraMod.asi"), module);
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(module, &info, sizeof info);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
}

// As kept in the repository (LF) and as shipped in dist/ (CRLF).
TEST(Dll, ShippedSettingsFileHoldsEveryKeyAtItsDefault) {
    const std::string source = WinePath(KRV_SOURCE_DIR "/dist-src/KRV.CameraMod.ini");
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string crlf = std::string(temp) + "krv_shipped_crlf.ini";
    {
        // Binary mode on both sides keeps the C runtime from translating line ends on its own.
        FILE* in = std::fopen(source.c_str(), "rb");
        FILE* out = std::fopen(crlf.c_str(), "wb");
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        for (int c; (c = std::fgetc(in)) != EOF;) {
            if (c == '\n') std::fputc('\r', out);
            std::fputc(c, out);
        }
        std::fclose(in);
        std::fclose(out);
    }
    const char* const kKeys[][2] = {
        {"Main", "Enabled"},    {"Roll", "LatGStart"},   {"Roll", "LatGFull"},
        {"Roll", "MaxRollDeg"}, {"Roll", "CmdResponse"}, {"Roll", "RateLimitDeg"},
        {"Roll", "WindInK"},    {"Roll", "UnwindK"},     {"Roll", "YawDeadzone"},
        {"Horizon", "Base"},    {"Horizon", "YawK"},     {"Horizon", "SpeedK"},
        {"Horizon", "Min"},     {"Horizon", "Max"},      {"Main", "LiveTuning"},
    };
    for (const std::string& ini : {source, crlf}) {
        for (const auto& key : kKeys) {
            char value[64] = {};
            // With an empty default, a missing key and a key without a value both leave value[0]
            // at zero.
            GetPrivateProfileStringA(key[0], key[1], "", value, sizeof value, ini.c_str());
            EXPECT_NE(value[0], '\0') << ini << ": " << key[0] << "." << key[1];
        }
        // Every file-backed field off its default first, so a key that fails to load cannot pass.
        float* fields = &Settings.Enabled;
        // Walks 14 consecutive floats starting at Enabled; LiveTuning is set by name. Together
        // they match the 15 keys listed above, so a new setting affects the count, the list and
        // the layout.
        for (int i = 0; i < 14; ++i) fields[i] = 42.0f;
        Settings.LiveTuning = 42.0f;
        LoadSettingsFrom(ini.c_str());
        EXPECT_EQ(0, std::memcmp(&Settings, &kDefaultSettings, sizeof Settings)) << ini;
    }
}

}  // namespace
