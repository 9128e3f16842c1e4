#include "platform/ini_standin.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

namespace {

// The reader's white space: the C spaces and Ctrl-Z (an old DOS end-of-file mark).
bool IsProfileSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x1A;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

struct Span {
    const char* Begin;
    const char* End;
};

// A name or value read from the file ends at its first zero byte.
Span CutAtZero(Span s) {
    const void* zero = memchr(s.Begin, '\0', static_cast<size_t>(s.End - s.Begin));
    if (zero) s.End = static_cast<const char*>(zero);
    return s;
}

Span Trim(Span s) {
    while (s.Begin < s.End && IsProfileSpace(static_cast<unsigned char>(*s.Begin))) ++s.Begin;
    while (s.End > s.Begin && IsProfileSpace(static_cast<unsigned char>(s.End[-1]))) --s.End;
    return s;
}

bool SameName(Span a, Span b) {
    if (a.End - a.Begin != b.End - b.Begin) return false;
    for (const char *p = a.Begin, *q = b.Begin; p < a.End; ++p, ++q) {
        if (Lower(*p) != Lower(*q)) return false;
    }
    return true;
}

Span OfText(const char* text) {
    return {text, text + strlen(text)};
}

// Copies `value` as the reader hands values back: cut to size - 1 characters and ended by a zero
// byte, nothing after that zero touched. A value in matching quotes loses the opening one, and
// when the rest is no longer than `size`, its last character placed too: the closing quote when
// it fitted, else the character before the cut.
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
    memcpy(buffer, value.Begin, placed);
    buffer[placed] = '\0';
    return static_cast<uint32_t>(placed);
}

// The default as the reader uses it: without trailing spaces, though never shorter than its
// first character.
Span DefaultValue(const char* defaultValue) {
    Span d = OfText(defaultValue ? defaultValue : "");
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
bool FindValue(const std::vector<char>& bytes, Span section, Span key, Span& value) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    if (end - p >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    bool inSection = section.Begin == section.End;  // the keys before any header
    while (p < end) {
        const char* lineBegin = p;
        while (p < end && *p != '\n' && *p != '\r') ++p;
        const char* lineEnd = p;
        while (p < end && (*p == '\n' || *p == '\r')) ++p;
        Span line = Trim({lineBegin, lineEnd});
        if (line.Begin == line.End) continue;
        if (*line.Begin == '[') {
            const char* close = line.End - 1;
            while (close > line.Begin && *close != ']') --close;
            if (close > line.Begin) {
                if (inSection) return false;  // only the first section of the name counts
                inSection = SameName(CutAtZero(Trim({line.Begin + 1, close})), section);
                continue;
            }
            // No closing bracket: the line is read as a key.
        }
        if (!inSection) continue;
        const char* equals = static_cast<const char*>(
            memchr(line.Begin, '=', static_cast<size_t>(line.End - line.Begin)));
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
    Span fallback = DefaultValue(defaultValue);
    std::vector<char> bytes;
    if (!section || !key || !fileName || ReadFile(fileName, bytes) == FileState::Unusable) {
        // Without a file to read, the default is copied as it is, quotes and all.
        size_t length = static_cast<size_t>(fallback.End - fallback.Begin);
        size_t placed = length < size - 1 ? length : size - 1;
        memcpy(buffer, fallback.Begin, placed);
        buffer[placed] = '\0';
        return static_cast<uint32_t>(placed);
    }
    Span value;
    if (!FindValue(bytes, Trim(OfText(section)), Trim(OfText(key)), value)) value = fallback;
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
