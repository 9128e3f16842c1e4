// Opening a settings file (a live-tuning save, the CompareFile) that another program may hold
// for a while without sharing it: a virus scanner, a sync tool, an editor. The profile reader
// takes a file it cannot open for a missing one, which gives every default; so the file is
// first opened here, sharing everything (a save by rename still goes through), and read through
// whole. While that handle stays open no program can take the file without sharing, and the
// profile reader reads what was read through.
#pragma once

#include "platform/platform.h"
#include "startup/file_names_win.h"

enum class SettingsOpen {
    Yes,       // `held` is open on the file; the caller closes it once it has read the file
    Gone,      // no such file (or folder on its way)
    Held,      // another program kept it for all of the wait
    NotAFile,  // a folder or a device: never opened for reading
};

// Tries every `retryMs` for up to `waitMs` (INFINITE: until the file can be read or is gone).
SettingsOpen OpenSettingsToRead(const WidePath& path, HANDLE* held, DWORD waitMs, DWORD retryMs);
