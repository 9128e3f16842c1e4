#include "platform/ini_standin.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "platform/ansi_text.h"

namespace {

// The file is searched as UTF-16 units, as the platform reads it; names compare by ASCII case.
using Unit = char16_t;

// The reader's white space: the C spaces and Ctrl-Z (an old DOS end-of-file mark).
bool IsProfileSpace(Unit c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x1A;
}

Unit Lower(Unit c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<Unit>(c - 'A' + 'a') : c;
}

struct Span {
    const Unit* Begin;
    const Unit* End;
};

// A name or value read from the file ends at its first zero unit.
Span CutAtZero(Span s) {
    for (const Unit* p = s.Begin; p < s.End; ++p) {
        if (*p == 0) {
            s.End = p;
            break;
        }
    }
    return s;
}

Span Trim(Span s) {
    while (s.Begin < s.End && IsProfileSpace(*s.Begin)) ++s.Begin;
    while (s.End > s.Begin && IsProfileSpace(s.End[-1])) --s.End;
    return s;
}

bool SameName(Span a, Span b) {
    if (a.End - a.Begin != b.End - b.Begin) return false;
    for (const Unit *p = a.Begin, *q = b.Begin; p < a.End; ++p, ++q) {
        if (Lower(*p) != Lower(*q)) return false;
    }
    return true;
}

// A name asked for, in code-page bytes, as units; `units` keeps them.
Span OfText(const char* text, std::vector<Unit>& units) {
    for (const char* p = text; *p; ++p)
        units.push_back(UnitFromAnsi(static_cast<unsigned char>(*p)));
    return {units.data(), units.data() + units.size()};
}

// Copies `value` as the reader hands values back: cut to size - 1 units, each shown as one
// code-page byte, and ended by a zero byte, nothing after that zero touched. A value in matching
// quotes loses the opening one, and when the rest is no longer than `size`, its last character
// placed too: the closing quote when it fitted, else the character before the cut.
uint32_t PlaceValue(Span value, char* buffer, uint32_t size) {
    size_t length = static_cast<size_t>(value.End - value.Begin);
    bool quoted = length >= 2 && (value.Begin[0] == '"' || value.Begin[0] == '\'') &&
                  value.End[-1] == value.Begin[0];
    if (quoted) {
        ++value.Begin;
        --length;
    }
    size_t placed = length < size - 1 ? length : size - 1;
    if (quoted && size >= length && placed > 0) --placed;
    for (size_t i = 0; i < placed; ++i) buffer[i] = static_cast<char>(AnsiFromUnit(value.Begin[i]));
    buffer[placed] = '\0';
    return static_cast<uint32_t>(placed);
}

// The default as the reader uses it: without trailing spaces, though never shorter than its
// first character.
Span DefaultValue(const char* defaultValue, std::vector<Unit>& units) {
    Span d = OfText(defaultValue ? defaultValue : "", units);
    while (d.End - d.Begin > 1 && d.End[-1] == ' ') --d.End;
    return d;
}

enum class FileState { Read, Absent, Unusable };

// A file that is absent from an existing folder reads as empty; one that cannot be opened for
// any other reason (no such folder, no access) fails the read.
FileState ReadFile(const char* fileName, std::vector<char>& bytes) {
    char path[1024];
    size_t n = strlen(fileName);
    if (n >= sizeof(path)) return FileState::Unusable;
    for (size_t i = 0; i <= n; ++i) path[i] = fileName[i] == '\\' ? '/' : fileName[i];
    FILE* f = fopen(path, "rb");
    if (!f) {
        if (errno != ENOENT) return FileState::Unusable;
        char* slash = strrchr(path, '/');
        if (!slash) return FileState::Absent;
        if (slash == path) ++slash;
        *slash = '\0';
        struct stat folder;
        return stat(path, &folder) == 0 && S_ISDIR(folder.st_mode) ? FileState::Absent
                                                                   : FileState::Unusable;
    }
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(f);
    return FileState::Read;
}

// The value of `key` in the first section named `section`; false when there is none (or the key
// has no '=').
bool FindValue(const std::vector<Unit>& text, Span section, Span key, Span& value) {
    const Unit* p = text.data();
    const Unit* end = p + text.size();
    bool inSection = section.Begin == section.End;  // the keys before any header
    while (p < end) {
        const Unit* lineBegin = p;
        while (p < end && *p != '\n' && *p != '\r') ++p;
        const Unit* lineEnd = p;
        while (p < end && (*p == '\n' || *p == '\r')) ++p;
        Span line = Trim({lineBegin, lineEnd});
        if (line.Begin == line.End) continue;
        if (*line.Begin == '[') {
            const Unit* close = line.End - 1;
            while (close > line.Begin && *close != ']') --close;
            if (close > line.Begin) {
                if (inSection) return false;  // only the first section of the name counts
                inSection = SameName(CutAtZero(Trim({line.Begin + 1, close})), section);
                continue;
            }
            // No closing bracket: the line is read as a key.
        }
        if (!inSection) continue;
        const Unit* equals = line.Begin;
        while (equals < line.End && *equals != '=') ++equals;
        if (equals == line.End) equals = nullptr;
        Span name = equals ? Trim({line.Begin, equals}) : line;
        if (!SameName(CutAtZero(name), key)) continue;
        if (!equals) return false;
        value = CutAtZero(Trim({equals + 1, line.End}));
        return true;
    }
    return false;
}

}  // namespace

uint32_t StandinGetPrivateProfileString(const char* section, const char* key,
                                        const char* defaultValue, char* buffer, uint32_t size,
                                        const char* fileName) {
    if (!buffer || size == 0) return 0;
    std::vector<Unit> defaultUnits, sectionUnits, keyUnits;
    Span fallback = DefaultValue(defaultValue, defaultUnits);
    std::vector<char> bytes;
    if (!section || !key || !fileName || ReadFile(fileName, bytes) == FileState::Unusable) {
        // Without a file to read, the default is copied as it is, quotes and all.
        size_t length = static_cast<size_t>(fallback.End - fallback.Begin);
        size_t placed = length < size - 1 ? length : size - 1;
        for (size_t i = 0; i < placed; ++i)
            buffer[i] = static_cast<char>(AnsiFromUnit(fallback.Begin[i]));
        buffer[placed] = '\0';
        return static_cast<uint32_t>(placed);
    }
    const std::vector<Unit> text = DecodeProfileText(bytes.data(), bytes.size());
    Span value;
    if (!FindValue(text, Trim(OfText(section, sectionUnits)), Trim(OfText(key, keyUnits)), value))
        value = fallback;
    return PlaceValue(value, buffer, size);
}

#ifndef _WIN32
// The Windows-side test compiles this file beside the real reader, so the platform name is
// only defined natively.
#include "platform/standins.h"

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer,
                               DWORD size, LPCSTR fileName) {
    return StandinGetPrivateProfileString(section, key, defaultValue, buffer, size, fileName);
}
#endif
