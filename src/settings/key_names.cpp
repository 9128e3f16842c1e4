/*
 * Turns key names and a file name written in an INI's Main section into values the program can
 * use. A key value is read into a local buffer, copied out for display, then folded to one
 * spelling and tried as a single character, a number, a function key, a numpad digit and last a
 * table entry. Key parsing touches no file, and nothing here keeps state between calls. Failures
 * come back as a kind or as false with an empty output.
 */
#include "settings/key_names.h"

#include <string.h>

#include "platform/platform.h"
#include "settings/file_names.h"

namespace {

// Folding drops '-', so the numpad minus key can only be listed by word.
struct NamedKey {
    const char* Name;  // folded: lower case, no spaces, '_' or '-'
    uint8_t VirtualKey;
};

// F1..F24, the letters and the digits are made, not listed.
constexpr NamedKey kNamedKeys[] = {
    {"scrolllock", 0x91},
    {"scroll", 0x91},
    {"pause", 0x13},
    {"break", 0x13},
    {"numlock", 0x90},
    {"capslock", 0x14},
    {"insert", 0x2D},
    {"ins", 0x2D},
    {"delete", 0x2E},
    {"del", 0x2E},
    {"home", 0x24},
    {"end", 0x23},
    {"pageup", 0x21},
    {"pgup", 0x21},
    {"pagedown", 0x22},
    {"pgdn", 0x22},
    {"left", 0x25},
    {"up", 0x26},
    {"right", 0x27},
    {"down", 0x28},
    {"space", 0x20},
    {"tab", 0x09},
    {"enter", 0x0D},
    {"return", 0x0D},
    {"backspace", 0x08},
    {"escape", 0x1B},
    {"esc", 0x1B},
    {"printscreen", 0x2C},
    {"numpad*", 0x6A},
    {"numpadmultiply", 0x6A},
    {"numpad+", 0x6B},
    {"numpadadd", 0x6B},
    {"numpadplus", 0x6B},
    {"numpadminus", 0x6D},
    {"numpadsubtract", 0x6D},
    {"numpad.", 0x6E},
    {"numpaddecimal", 0x6E},
    {"numpad/", 0x6F},
    {"numpaddivide", 0x6F},
};

char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Upper case needs no branch, since the text is folded before it gets here.
int HexDigit(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A number of digits only (hex after 0x); -1 when it is none or too big to be a key.
int Number(const char* s) {
    const bool hex = s[0] == '0' && s[1] == 'x';
    const char* p = hex ? s + 2 : s;
    if (*p == '\0') return -1;
    int v = 0;
    for (; *p; ++p) {
        const int d = hex ? HexDigit(*p) : (IsDigit(*p) ? *p - '0' : -1);
        if (d < 0) return -1;
        v = v * (hex ? 16 : 10) + d;
        // Checking after each digit also keeps v small: the next step reaches at most 255 * 16 +
        // 15, so a long number cannot overflow.
        if (v > 255) return -1;
    }
    return v;
}

KeyName AKey(int vk) {
    return KeyName{KeyNameKind::Key, static_cast<uint8_t>(vk)};
}

}  // namespace

KeyName ParseKeyName(const char* text) {
    const KeyName unknown{KeyNameKind::Unknown, 0};
    char folded[32];
    size_t n = 0;
    bool any = false;
    for (const char* p = text; *p; ++p) {
        const char c = Fold(*p);
        if (c == ' ' || c == '\t' || c == '_' || c == '-') {
            // Dropped, but remembered: "--" is an unknown name, while a value of blanks alone
            // counts as no key.
            any = any || c == '_' || c == '-';
            continue;
        }
        // Too long is refused, not cut, so the start of a long text cannot match a key; one place
        // stays for the zero.
        if (n + 1 >= sizeof folded) return unknown;
        folded[n++] = c;
        any = true;
    }
    folded[n] = '\0';
    if (n == 0) return any ? unknown : KeyName{KeyNameKind::None, 0};

    if (n == 1 && folded[0] >= 'a' && folded[0] <= 'z') return AKey(folded[0] - 'a' + 'A');
    // Virtual-key codes of the main digits and capital letters equal their ASCII codes, so "8"
    // gives 0x38, not code 8.
    if (n == 1 && IsDigit(folded[0])) return AKey(folded[0]);
    if (IsDigit(folded[0])) {
        const int vk = Number(folded);
        return vk >= 1 && vk <= 254 ? AKey(vk) : unknown;
    }
    if (folded[0] == 'f' && n <= 3) {
        const int f = Number(folded + 1);
        // "f8" gives 0x70 + 7 = 0x77; the test for '0' refuses "f08" and hex forms such as "f0x".
        if (folded[1] != '0' && f >= 1 && f <= 24) return AKey(0x70 + f - 1);
        return unknown;
    }
    if (strncmp(folded, "numpad", 6) == 0 && n == 7 && IsDigit(folded[6]))
        return AKey(0x60 + folded[6] - '0');
    for (const NamedKey& k : kNamedKeys)
        if (strcmp(folded, k.Name) == 0) return AKey(k.VirtualKey);
    return unknown;
}

KeyName ReadKeySetting(const char* fileName, const char* key, char* text, uint32_t size) {
    // One character more than a value may have: the reader cuts a longer one to fit, and a cut
    // value can name another key ("F", spaces, "8" cut before the 8 is F).
    char value[kKeyValueMax + 2] = {};
    DWORD got = 0;
    if (fileName[0] != '\0')
        got = GetPrivateProfileStringA("Main", key, "", value, sizeof value, fileName);
    // The buffer lets 64 characters through, so a count of 64 means the value is over the limit.
    const bool fits = got <= kKeyValueMax;
    if (size > 0) {
        const size_t whole = strlen(value);
        const bool cut = !fits || whole > size - 1;
        // With size 8, a ten-character value keeps 4 characters, then "..." and the zero fill the
        // rest. A size of 4 or less gets a plain cut.
        const size_t room = cut && size > 4 ? size - 4 : size - 1;
        const size_t length = whole < room ? whole : room;
        memcpy(text, value, length);
        text[length] = '\0';
        if (cut && size > 4) strcat(text, "...");
    }
    return fits ? ParseKeyName(value) : KeyName{KeyNameKind::Unknown, 0};
}

bool ReadCompareFile(const char* iniPath, char* out, uint32_t size) {
    if (size == 0) return false;
    out[0] = '\0';
    char name[1024] = {};
    const DWORD got = iniPath[0] == '\0' ? 0
                                         : GetPrivateProfileStringA("Main", "CompareFile", "", name,
                                                                    sizeof name, iniPath);
    // A full buffer may hold a cut name, which could point to another file, so it is refused.
    if (name[0] == '\0' || got >= sizeof name - 1) return false;
    const IniNameKind kind = KindOfIniName(name);
    if (kind == IniNameKind::DriveRelative) return false;
    const bool absolute = kind != IniNameKind::Relative;
    size_t folder = 0;
    if (!absolute) {
        // "C:\games\x.ini" gives 9, the separator included; a path with none gives 0 and the name
        // stays as written.
        for (size_t i = 0; iniPath[i]; ++i)
            if (iniPath[i] == '\\' || iniPath[i] == '/' || iniPath[i] == ':') folder = i + 1;
    }
    const size_t length = strlen(name);
    // Equality fails too, because the zero needs a place: 9 + 11 characters need a size of 21.
    if (folder + length >= size) return false;
    memcpy(out, iniPath, folder);
    memcpy(out + folder, name, length + 1);
    return true;
}
