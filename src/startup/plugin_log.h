// The plug-in's one log, KRV.CameraMod.log in the INI's folder (Windows only), its text UTF-8.
// Nothing opens it unless something has a line to write; opening empties it, so it tells of this
// run, unless another game in the folder has it open: then both write to it.
#pragma once

#include <string.h>

#include "platform/platform.h"

// Opens the log now (the first PluginLogLine does otherwise). False when it cannot be opened;
// lines then go nowhere, and nothing else changes.
bool PluginLogStart();

// Writes `line` and a line end as one write. Any thread; lines of two threads never mix.
void PluginLogLine(const char* line);

// Whether `file` (opened with FILE_READ_ATTRIBUTES) is the log itself, whatever path names it.
bool PluginLogIs(HANDLE file);

// Appends `text` to the line in `out` (`at` characters of `size`), cut to fit; returns the new
// length. The line stays NUL-terminated, so whatever a log line is made of it can be written.
inline size_t AppendToLine(char* out, size_t at, size_t size, const char* text) {
    size_t n = strlen(text);
    if (at + n >= size) n = size - 1 - at;
    memcpy(out + at, text, n);
    out[at + n] = '\0';
    return at + n;
}
