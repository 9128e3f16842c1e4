// A disk that takes its time over every write to one file, as a network share can. The plug-in's
// calls to WriteFile and CancelIoEx go through this executable's import table, which is pointed
// here: a plain write to the file waits and then is made; an overlapped one is left pending and
// made by a thread of the disk's own once its time is up, unless it is cancelled first. Writes
// to other files (the log) go through at once.
#pragma once

#include <windows.h>

#include <string>

struct SlowDiskOptions {
    DWORD writeMs;
    // A write cancelled while pending lands its first half all the same, as a share that had
    // sent part of it may do.
    bool halfLandsOnCancel;
};

// Slows the writes to the file at `path` (made empty if it is not there) from now on.
void SlowDiskStart(const std::string& path, SlowDiskOptions options);
// Writes go straight through again (pending ones still end as they would).
void SlowDiskStop();

// Writes started on the slow file so far, and of them those cancelled.
long SlowDiskWrites();
long SlowDiskCancelled();
