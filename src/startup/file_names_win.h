// The plug-in's files named in full with wide characters (Windows only), so that a folder whose
// name the ANSI code page cannot spell, or one past MAX_PATH, works as any other. Every file the
// plug-in opens (INI, log, live-tuning folder, CompareFile, capture) is named through here; the
// profile reader, which only the ANSI call reads as the game does, gets AnsiNameOf's name.
#pragma once

#include "platform/platform.h"

// Room for a full path, without the "\\?\" that OpenWide adds for a long one.
constexpr DWORD kWidePathChars = 1024;
struct WidePath {
    WCHAR text[kWidePathChars];  // NUL-terminated; empty: no path
};

// The INI's full path as the load entry fixed it; before that (or where only
// SetSettingsFilePath was called) SettingsFilePath() in full; empty when there is none.
WidePath SettingsFileWide();
// Load entry only, before any reader.
void SetSettingsFileWide(const WidePath& path);

// What became of a name written in the INI.
enum class NameResult {
    Resolved,
    Empty,          // nothing written
    TooLong,        // the whole does not fit kWidePathChars
    DriveRelative,  // "C:lap.csv": which folder of C: is meant cannot be told
    Unusable,       // no INI folder, or the system would not make it full
};

// `text` as written in the INI (UTF-8 when ReadsAsUtf8 says so, else the ANSI code page) made a
// full path: a relative name from the INI's folder, a rooted one ("\x") on the INI's drive, a
// full one as written; "." and ".." resolved as GetFullPathNameW does.
NameResult ResolveIniName(const char* text, WidePath& out);

// `leaf` (an ASCII file name, such as the log's) in the INI's folder.
bool BesideSettings(const char* leaf, WidePath& out);

// The folder of `path` (up to its last backslash, which is kept); false when it has none.
bool FolderOf(const WidePath& path, WidePath& out);

// CreateFileW on `path`; past MAX_PATH it goes through "\\?\" (device names are refused before
// anything is opened, so the prefix changes nothing else).
HANDLE OpenWide(const WidePath& path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

// GetFileAttributesW on `path`, long paths included.
DWORD AttributesWide(const WidePath& path);

// A name the ANSI calls open as the file at `path`: the path itself when the code page spells it
// and it is shorter than MAX_PATH; else its folder's short (8.3) name with the file's own name;
// else the whole short name. False, and `out` empty, when none of these exists (a volume
// without short names). The folder's short name stays the same when the file is saved anew.
bool AnsiNameOf(const WidePath& path, char (&out)[MAX_PATH]);

// DeleteFileW on `path`, long paths included.
bool DeleteWide(const WidePath& path);

// Whether `a` and `b` spell one path, case aside (both in full, as ResolveIniName makes them).
bool SamePathText(const WidePath& a, const WidePath& b);

// `path` in the ANSI code page, best-fit and '?' where it has no byte: for looking at the name
// (a device's name is ASCII), never for opening.
void AnsiSpelling(const WidePath& path, char* out, int size);

// Appends `path` in UTF-8 (the log's encoding) to a log line, as AppendToLine does.
size_t AppendPathToLine(char* line, size_t at, size_t size, const WidePath& path);
