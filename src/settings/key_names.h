// The keys a player may name in the INI (ToggleKey, CompareKey): names as players write them
// ("F8", "Scroll Lock", "Numpad 0") or a Windows virtual-key number, read without the platform
// so the tools and the tests read them as the plug-in does.
#pragma once

#include <stdint.h>

// What a key value says.
enum class KeyNameKind {
    None,     // missing or empty: no key
    Key,      // a key: VirtualKey holds it
    Unknown,  // not a key name the plug-in knows: no key
};
struct KeyName {
    KeyNameKind Kind;
    uint8_t VirtualKey;  // 1..254 for a Key, else 0
};

// Case, spaces, '_' and '-' do not count ("scroll_lock", "ScrollLock"). A single letter or
// digit is that key of the main block; a number of two or more digits (decimal, or hex after
// 0x) is a virtual-key code from 1 to 254, so "119" and "0x77" are F8 too.
KeyName ParseKeyName(const char* text);

// The longest key value read; a longer one is no key (Unknown), whatever it starts with.
constexpr uint32_t kKeyValueMax = 63;

// A key setting of `fileName`'s [Main] as the plug-in reads it; `text` gets the value as
// written (at most size - 1 characters, a cut one ending "..."), for the log line of an unknown
// name.
KeyName ReadKeySetting(const char* fileName, const char* key, char* text, uint32_t size);

// CompareFile of `iniPath`'s [Main], taken from the INI's folder unless it is a full path
// ("C:\..", "\..", "\\server", or with '/'). False, and `out` empty, when there is none, it
// names a drive without a folder ("C:b.ini", settings/file_names.h) or it does not fit in
// `size`.
bool ReadCompareFile(const char* iniPath, char* out, uint32_t size);
