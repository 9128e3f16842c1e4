// The key thread polls the two keys' state a hundred times a second, and only while a window of
// the game's process is in front; the camera thread sees a switch as a published settings
// record, as it sees a live-tuning save, so it pays nothing for the keys.
#include <string.h>

#include "platform/platform.h"
#include "settings/key_names.h"
#include "settings/published_settings.h"
#include "settings/settings.h"
#include "startup/file_names_win.h"
#include "startup/keys.h"
#include "startup/plugin_log.h"

namespace {

constexpr DWORD kFocusedPollMs = 10;
constexpr DWORD kUnfocusedPollMs = 50;

struct Key {
    uint8_t vk;
    bool down;  // as last seen, in front or not: a key held when the game comes to the front
                // counts only when pressed again
};

struct Chosen {
    SettingsRecord startup;  // the start-up record, for reading the second file alike
    SettingsRecord main;     // the INI's settings, as last read
    uint32_t keyState;
    WidePath compareWide;    // the second file, in full; empty: none
    char compare[MAX_PATH];  // its name for the profile reader (file_names_win.h)
    Key toggle, other;
};
Chosen State;

// Both the key thread and the live-tuning watcher publish; one at a time.
volatile LONG Publishing = 0;

void Lock() {
    while (InterlockedExchange(&Publishing, 1) != 0) Sleep(0);
}
void Unlock() {
    InterlockedExchange(&Publishing, 0);
}

// Under the lock.
void PublishChoice() {
    SettingsRecord record = State.main;
    if ((State.keyState & kKeyCompareFile) != 0)
        record = ReloadedSettings(State.compare, State.startup);
    record.KeyState = State.keyState;
    PublishSettings(record);
}

// Whether the second file is there to be read; its name for the profile reader is taken anew,
// as a file made after start-up may have a short name only then. Key thread.
bool CompareFileThere() {
    char ansi[MAX_PATH];
    if (AttributesWide(State.compareWide) == INVALID_FILE_ATTRIBUTES ||
        !AnsiNameOf(State.compareWide, ansi))
        return false;
    Lock();  // the live-tuning watcher reads it
    memcpy(State.compare, ansi, sizeof ansi);
    Unlock();
    return true;
}

// Fixes the second file from the INI's CompareFile, in full now: the game may change its
// current folder later. Null, or why there is none.
const char* FixCompareFile() {
    char name[1024] = {};
    const char* ini = SettingsFilePath();
    const DWORD got = ini[0] == '\0' ? 0
                                     : GetPrivateProfileStringA("Main", "CompareFile", "", name,
                                                                sizeof name, ini);
    if (got >= sizeof name - 1) return "is too long";
    switch (ResolveIniName(name, State.compareWide)) {
        case NameResult::Resolved:
            break;
        case NameResult::Empty:
            return "is not";
        case NameResult::DriveRelative:
            return "names a drive but no folder";
        default:
            return "is too long";
    }
    AnsiNameOf(State.compareWide, State.compare);  // again once the file is there
    return nullptr;
}

bool GameInFront() {
    HWND front = GetForegroundWindow();
    if (front == nullptr) return false;
    DWORD process = 0;
    GetWindowThreadProcessId(front, &process);
    return process == GetCurrentProcessId();
}

// Whether `k` went down since the last look (the low bit: pressed and let go in between).
bool Pressed(Key& k, bool inFront) {
    if (k.vk == 0) return false;
    const SHORT s = GetAsyncKeyState(k.vk);
    const bool down = (s & 0x8000) != 0;
    const bool pressed = inFront && !k.down && (down || (s & 1) != 0);
    k.down = down;
    return pressed;
}

__attribute__((force_align_arg_pointer)) DWORD WINAPI KeyThread(LPVOID) {
    for (bool inFront = false;;) {
        Sleep(inFront ? kFocusedPollMs : kUnfocusedPollMs);
        inFront = GameInFront();
        const bool toggle = Pressed(State.toggle, inFront);
        bool other = Pressed(State.other, inFront);
        if (other && (State.keyState & kKeyCompareFile) == 0 && !CompareFileThere()) {
            char line[2 * MAX_PATH + 64];
            size_t n = AppendToLine(line, 0, sizeof line, "keys: CompareFile ");
            n = AppendPathToLine(line, n, sizeof line, State.compareWide);
            AppendToLine(line, n, sizeof line, " cannot be read; the settings stay");
            PluginLogLine(line);
            other = false;
        }
        if (!toggle && !other) continue;
        Lock();
        if (toggle) State.keyState ^= kKeyGameView;
        if (other) State.keyState ^= kKeyCompareFile;
        State.keyState += kKeySwitchStep;
        PublishChoice();
        Unlock();
    }
}

}  // namespace

void StartKeys() {
    char text[64];
    const char* names[2] = {"ToggleKey", "CompareKey"};
    uint8_t vk[2] = {};
    for (int i = 0; i < 2; ++i) {
        const KeyName k = ReadKeySetting(SettingsFilePath(), names[i], text, sizeof text);
        if (k.Kind == KeyNameKind::Unknown) {
            char line[160];
            size_t n = AppendToLine(line, 0, sizeof line, "keys: ");
            n = AppendToLine(line, n, sizeof line, names[i]);
            n = AppendToLine(line, n, sizeof line, "=");
            n = AppendToLine(line, n, sizeof line, text);
            AppendToLine(line, n, sizeof line, " is no key name the plug-in knows; no key");
            PluginLogLine(line);
        }
        vk[i] = k.VirtualKey;
    }
    const char* noCompare = vk[1] != 0 ? FixCompareFile() : nullptr;
    if (noCompare != nullptr) {
        char line[160];
        size_t n = AppendToLine(line, 0, sizeof line, "keys: CompareKey is set but CompareFile ");
        n = AppendToLine(line, n, sizeof line, noCompare);
        AppendToLine(line, n, sizeof line, "; no compare key");
        PluginLogLine(line);
        vk[1] = 0;
    }
    if (vk[1] != 0 && vk[1] == vk[0]) {
        PluginLogLine("keys: CompareKey is the same key as ToggleKey; no compare key");
        vk[1] = 0;
    }
    if (vk[0] == 0 && vk[1] == 0) return;
    Lock();
    State.startup = Settings;
    State.main = Settings;
    State.keyState = 0;
    Unlock();
    State.toggle = Key{vk[0], true};
    State.other = Key{vk[1], true};
    HANDLE thread = CreateThread(nullptr, 0, KeyThread, nullptr, 0, nullptr);
    if (thread == nullptr) {
        PluginLogLine("keys: cannot start the key thread; no keys");
        return;
    }
    CloseHandle(thread);
}

void PublishReloadedSettings(const SettingsRecord& record) {
    Lock();
    State.main = record;
    PublishChoice();
    Unlock();
}
