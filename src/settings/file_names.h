// How the plug-in takes a file name written in its INI (CaptureFile, CompareFile): what kind of
// name it is, and which encoding its bytes are in. Portable, so the tools read names alike.
#pragma once

#include <stddef.h>

enum class IniNameKind {
    Empty,          // nothing written
    Relative,       // "lap.csv", "sub\lap.csv", "..\lap.csv": from the INI's folder
    Rooted,         // "\captures\lap.csv": from the root of the INI's drive
    Full,           // "C:\captures\lap.csv", "C:/x", "\\server\share\x"
    DriveRelative,  // "C:lap.csv": a drive without a folder, refused
};
IniNameKind KindOfIniName(const char* name);

// Whether `text` is taken as UTF-8 rather than in the ANSI code page: when it is valid UTF-8
// (shortest forms, no surrogates) and has at least one byte beyond ASCII. An ANSI name of a
// western code page that happens to be valid UTF-8 needs two or more accented letters in a row
// in a pattern no word has (such as "Ã¤"), so the guess is safe both ways in practice.
bool ReadsAsUtf8(const char* text);

// The rules on full paths, for any 16-bit unit type (the Windows side's WCHAR, char16_t in the
// tests); a path here is in full, with backslashes, as GetFullPathNameW makes it.
template <class Unit>
bool IsPathSeparator(Unit c) {
    return c == '\\' || c == '/';
}

// How much of `path` is its folder: up to and with its last separator; 0 when it has none.
template <class Unit>
size_t FolderLength(const Unit* path) {
    size_t folder = 0;
    for (size_t i = 0; path[i] != 0; ++i)
        if (IsPathSeparator(path[i])) folder = i + 1;
    return folder;
}

// How much of `path` is its root: "C:" of "C:\games\x.ini", "\\server\share" of
// "\\server\share\x.ini"; 0 for anything else.
template <class Unit>
size_t RootLength(const Unit* path) {
    if (path[0] != 0 && path[1] == ':') return 2;
    if (!IsPathSeparator(path[0]) || !IsPathSeparator(path[1])) return 0;
    size_t n = 2;
    while (path[n] != 0 && !IsPathSeparator(path[n])) ++n;  // the server
    if (path[n] != 0) ++n;
    while (path[n] != 0 && !IsPathSeparator(path[n])) ++n;  // the share
    return n;
}

// How much of the INI's full path a name of `kind` follows: its folder (Relative), its root
// (Rooted), nothing (Full). Empty and DriveRelative names follow nothing either.
template <class Unit>
size_t JoinPoint(const Unit* iniPath, IniNameKind kind) {
    if (kind == IniNameKind::Relative) return FolderLength(iniPath);
    if (kind == IniNameKind::Rooted) return RootLength(iniPath);
    return 0;
}

// What the plain file calls need in front of `path` to take it past MAX_PATH (260 units with
// the zero): nothing for a short path or one already in a namespace ("\\.\", "\\?\"),
// "\\?\" for a drive path, "\\?\UNC" for "\\server\share\..", which then drops one of its two
// leading backslashes.
enum class LongPrefix { None, Drive, Unc };
template <class Unit>
LongPrefix LongPrefixFor(const Unit* path, size_t length) {
    constexpr size_t kRoomBeforeMaxPath = 260 - 12;  // the folder calls' own limit
    if (length < kRoomBeforeMaxPath) return LongPrefix::None;
    if (RootLength(path) == 2 && IsPathSeparator(path[2])) return LongPrefix::Drive;
    if (IsPathSeparator(path[0]) && IsPathSeparator(path[1]) && path[2] != '.' && path[2] != '?')
        return LongPrefix::Unc;
    return LongPrefix::None;
}
