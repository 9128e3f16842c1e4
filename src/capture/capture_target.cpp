#include "capture/capture_target.h"

#include <string.h>

namespace {

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsDeviceBase(const char* base, size_t n) {
    char up[8];
    if (n == 0 || n >= sizeof up) return false;
    for (size_t i = 0; i < n; ++i) up[i] = Upper(base[i]);
    up[n] = '\0';
    static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* name : kNames)
        if (strcmp(up, name) == 0) return true;
    if (n != 4 || !(memcmp(up, "COM", 3) == 0 || memcmp(up, "LPT", 3) == 0)) return false;
    // A digit, or the superscripts 1, 2 and 3 of the ANSI code page, which Windows takes too.
    const unsigned char d = static_cast<unsigned char>(up[3]);
    return (d >= '0' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
}

}  // namespace

bool NamesDevice(const char* path) {
    if (strncmp(path, "\\\\.\\", 4) == 0 || strncmp(path, "//./", 4) == 0) return true;
    const char* last = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') last = p + 1;
    // The base name ends at the first dot or colon; spaces before it do not count.
    size_t n = 0;
    while (last[n] != '\0' && last[n] != '.' && last[n] != ':') ++n;
    while (n > 0 && last[n - 1] == ' ') --n;
    return IsDeviceBase(last, n);
}
