// The private-profile reader behind the native GetPrivateProfileStringA, following the rules of
// the Windows reader (held to Wine's kernel32 by the Windows-side settings test):
// - the file is read as UTF-16 (platform/ansi_text.h: a UTF-16 or UTF-8 byte-order mark says
//   how it is encoded, other files are code-page bytes) and the value handed back in the code
//   page, one byte per unit; lines end at CR or LF; white space (the C spaces and Ctrl-Z, no
//   other Unicode space) around each line is dropped;
// - "[name]" opens a section named by the text up to the line's last ']', trimmed; lines before
//   the first section belong to a section with the empty name; a '[' line without ']' is a key;
// - every other line is a key: the text before the first '=', trimmed, and the value after it,
//   trimmed (a line without '=' is a key with no value, which reads as the default); ';' lines
//   are simply keys nobody asks for, and a ';' after a value belongs to the value;
// - section and key names compare case-insensitively (ASCII letters only) with the names asked
//   for, which are trimmed too; only the first section of a name is searched, and in it the first
//   key counts;
// - a name or value ends at a zero byte (or unit) in the file;
// - the value (or the default, without trailing spaces) is cut to size - 1 characters and ended
//   by one zero byte; bytes after it are left as they were. A value in matching quotes loses the
//   opening quote, and when the rest is no longer than `size` also its last placed character
//   (the closing quote when it fitted);
// - a file absent from an existing folder reads as empty; when the file cannot be opened at all
//   (no such folder, no access) the default is copied as it is, quotes and all.
// Returns the number of characters placed. `fileName` may use backslashes; a relative name is
// taken from the current directory.
#pragma once

#include <stdint.h>

uint32_t StandinGetPrivateProfileString(const char* section, const char* key,
                                        const char* defaultValue, char* buffer, uint32_t size,
                                        const char* fileName);
