// How the plug-in takes a file name written in its INI (CaptureFile, CompareFile): what kind of
// name it is, and which encoding its bytes are in. Portable, so the tools read names alike.
#pragma once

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
