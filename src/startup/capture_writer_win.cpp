// The capture's writer: a thread of its own that wakes every few milliseconds, turns what the
// frame thread queued into trace lines and writes them, whole lines per write, so a game that
// is killed leaves a readable file. It alone touches the disk. Whatever goes wrong (the file
// cannot be opened, the disk is full, the size cap is reached) is one line in the log, and
// capture stops while the game goes on.
//
// Files: the capture where CaptureFile says (a relative name from the INI's folder), rewritten
// at every start with capture on, and the log (startup/plugin_log.h).
#include <string.h>

#include "startup/capture_writer.h"
#include "capture/capture.h"
#include "capture/capture_drain.h"
#include "capture/capture_target.h"
#include "control/motion_state.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "startup/file_names_win.h"
#include "startup/plugin_log.h"

namespace {

constexpr DWORD kIdleMs = 10;

// One overlapped write at a time on each: the writer's and the exit path's are apart, since the
// writer may have been ended with its write still pending.
struct Io {
    OVERLAPPED o;
    HANDLE event;
};

struct Writer {
    HANDLE file = INVALID_HANDLE_VALUE;  // for overlapped writes at explicit places
    WidePath wide;
    char path[2 * MAX_PATH];  // as the log spells it (UTF-8)
    CaptureFile f;
    Io io, exitIo;
};
Writer W;

// Batches as big as one write should be; the static buffer is the writer's alone, the exit
// path's (below) its own.
char Text[64 * 1024];
char ExitText[64 * 1024];

// Keeps `out` a NUL-terminated text of at most size - 1 characters, as AppendToLine does.
size_t AppendNumber(char* out, size_t at, size_t size, uint64_t v) {
    char digits[24];
    size_t r = 0;
    do {
        digits[r++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (r > 0 && at + 1 < size) out[at++] = digits[--r];
    out[at] = '\0';
    return at;
}

// "why (error N)" for the system's last error.
size_t AppendSystemError(char* out, size_t at, size_t size, DWORD error) {
    char why[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   why, sizeof why, nullptr);
    for (char* p = why; *p; ++p)
        if (*p == '\r' || *p == '\n') *p = ' ';
    for (size_t n = strlen(why); n > 0 && (why[n - 1] == ' ' || why[n - 1] == '.');) why[--n] = 0;
    at = AppendToLine(out, at, size, why[0] ? why : "system error");
    at = AppendToLine(out, at, size, " (error ");
    at = AppendNumber(out, at, size, error);
    return AppendToLine(out, at, size, ")");
}

// Megabytes as CaptureMaxMB gives them (1.5 for 1.5, not 1): to two places, no trailing zeros.
size_t AppendMegabytes(char* out, size_t at, size_t size, uint64_t bytes) {
    const uint64_t hundredths = (bytes * 100 + (1u << 19)) >> 20;
    at = AppendNumber(out, at, size, hundredths / 100);
    const uint64_t part = hundredths % 100;
    if (part == 0) return at;
    at = AppendToLine(out, at, size, ".");
    at = AppendNumber(out, at, size, part / 10);
    return part % 10 == 0 ? at : AppendNumber(out, at, size, part % 10);
}

size_t AppendCounts(char* out, size_t at, size_t size) {
    at = AppendNumber(out, at, size, W.f.frames);
    at = AppendToLine(out, at, size, " frames written, ");
    at = AppendNumber(out, at, size, CaptureDroppedTotal());
    return AppendToLine(out, at, size, " dropped");
}

// The handle is taken out before it is closed: a writer ended between the two at process exit
// must not leave the exit drain a closed handle to write to.
void Stop() {
    __atomic_store_n(&CaptureActive, 0, __ATOMIC_RELEASE);
    CloseHandle(__atomic_exchange_n(&W.file, INVALID_HANDLE_VALUE, __ATOMIC_SEQ_CST));
}

// The write's status counts as not done until the system says otherwise: at exit it tells
// whether the writer's write in hand landed, and the thread may have been ended before the
// system took the write. Marked before the write's place is set, so a place that is the write
// in hand's means its status is that write's.
DiskWrite WriteAt(void* context, uint64_t at, const char* text, size_t n, uint32_t waitMs,
                  uint32_t* done, uint32_t* error) {
    Io& io = *static_cast<Io*>(context);
    const HANDLE file = __atomic_load_n(&W.file, __ATOMIC_ACQUIRE);
    *done = 0;
    *error = 0;
    __atomic_store_n(&io.o.Internal, static_cast<ULONG_PTR>(STATUS_PENDING), __ATOMIC_SEQ_CST);
    io.o.InternalHigh = 0;
    io.o.OffsetHigh = static_cast<DWORD>(at >> 32);
    __atomic_store_n(&io.o.Offset, static_cast<DWORD>(at), __ATOMIC_SEQ_CST);
    io.o.hEvent = io.event;
    ResetEvent(io.event);
    bool late = false;
    if (!WriteFile(file, text, static_cast<DWORD>(n), nullptr, &io.o)) {
        *error = GetLastError();
        if (*error != ERROR_IO_PENDING) return DiskWrite::Failed;
        if (WaitForSingleObject(io.event, waitMs) != WAIT_OBJECT_0) {
            late = true;
            CancelIoEx(file, &io.o);
            if (WaitForSingleObject(io.event, kCaptureCancelGraceMs) != WAIT_OBJECT_0)
                return DiskWrite::Late;
        }
    }
    DWORD got = 0;
    const bool ok = GetOverlappedResult(file, &io.o, &got, FALSE) != 0;
    *done = got;
    if (ok && got == n) return DiskWrite::Whole;  // done after all, even if the cancel came first
    if (late) return DiskWrite::Late;
    *error = ok ? ERROR_DISK_FULL : GetLastError();
    return DiskWrite::Failed;
}

void CutAt(void*, uint64_t size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    SetFilePointerEx(W.file, at, nullptr, FILE_BEGIN);
    SetEndOfFile(W.file);
}

uint32_t TickMs(void*) {
    return GetTickCount();
}

// The log line for a drain that stopped capture, and the stop.
void Stopped(const DrainResult& r, bool atExit) {
    char line[2 * MAX_PATH + 512];
    size_t n = 0;
    if (r.end == DrainEnd::OutOfTime) {
        n = AppendToLine(line, 0, sizeof line, "capture: ended short: ");
        n = AppendToLine(line, n, sizeof line, W.path);
        n = AppendToLine(line, n, sizeof line, ": ");
        n = AppendCounts(line, n, sizeof line);
        n = AppendToLine(line, n, sizeof line, ", ");
        n = AppendNumber(line, n, sizeof line, Captured.Head - Captured.Tail);
        AppendToLine(line, n, sizeof line, " left unwritten: the writes at exit took too long");
    } else if (r.end == DrainEnd::SizeCap) {
        n = AppendToLine(line, 0, sizeof line, "capture: stopped at the size cap (CaptureMaxMB=");
        n = AppendMegabytes(line, n, sizeof line, W.f.limit);
        n = AppendToLine(line, n, sizeof line, "): ");
        AppendCounts(line, n, sizeof line);
    } else {
        n = AppendToLine(line, 0, sizeof line, "capture: stopped: cannot write ");
        n = AppendToLine(line, n, sizeof line, W.path);
        n = AppendToLine(line, n, sizeof line, ": ");
        if (atExit) {  // no message text under the loader lock: the number
            n = AppendToLine(line, n, sizeof line, "write failed (error ");
            n = AppendNumber(line, n, sizeof line, r.error);
            n = AppendToLine(line, n, sizeof line, ")");
        } else {
            n = AppendSystemError(line, n, sizeof line, r.error);
        }
        n = AppendToLine(line, n, sizeof line, "; ");
        AppendCounts(line, n, sizeof line);
    }
    PluginLogLine(line);
    Stop();
}

// Ends once capture has stopped, for whatever reason, even with nothing queued. Its first
// write is the header.
__attribute__((force_align_arg_pointer)) DWORD WINAPI WriterThread(LPVOID) {
    const CaptureDisk disk{&W.io, WriteAt, CutAt, TickMs};
    for (;;) {
        const HANDLE file = __atomic_load_n(&W.file, __ATOMIC_ACQUIRE);
        if (file == INVALID_HANDLE_VALUE) return 0;
        const DrainResult r = DrainCapture(W.f, disk, Text, sizeof Text);
        if (r.end != DrainEnd::Drained) {
            // Stopped from elsewhere meanwhile (the hooks could not be made live): nothing to say.
            if (__atomic_load_n(&W.file, __ATOMIC_ACQUIRE) == file) Stopped(r, false);
            return 0;
        }
        Sleep(kIdleMs);
    }
}

// Whether `file` and the file at `path` are one file (the same file index on the same volume),
// however differently the two are named.
bool SameFile(HANDLE file, const WidePath& path) {
    const HANDLE other =
        OpenWide(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (other == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    const bool same = GetFileInformationByHandle(file, &a) &&
                      GetFileInformationByHandle(other, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(other);
    return same;
}

// The player's second settings file, in full; empty when the INI names none.
WidePath CompareFileNamed() {
    char name[1024] = {};
    WidePath compare{};
    const char* ini = SettingsFilePath();
    if (ini[0] == '\0') return compare;
    const DWORD got = GetPrivateProfileStringA("Main", "CompareFile", "", name, sizeof name, ini);
    if (got < sizeof name - 1) ResolveIniName(name, compare);  // empty unless it resolves
    return compare;
}

// Why the capture may not go to `path` (in full), or null: a device, or a file that is there
// already and is no disk file, or is the settings file, the CompareFile or the log under
// another name. Looked at before the file is opened for writing, which would empty it.
const char* Refusal(const WidePath& path) {
    char spelled[2 * MAX_PATH];
    AnsiSpelling(path, spelled, sizeof spelled);
    if (NamesDevice(spelled)) return " is a device, not a file on a disk";
    const WidePath compare = CompareFileNamed();
    // Not there yet, it is still the player's file to be.
    if (SamePathText(path, compare)) return " is the CompareFile";
    const HANDLE there =
        OpenWide(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (there == INVALID_HANDLE_VALUE) return nullptr;  // a new file, or the open will say why
    const char* why = nullptr;
    if (GetFileType(there) != FILE_TYPE_DISK)
        why = " is not a file on a disk";
    else if (SameFile(there, SettingsFileWide()))
        why = " is the settings file";
    else if (SameFile(there, compare))
        why = " is the CompareFile";
    else if (PluginLogIs(there))
        why = " is the log";
    CloseHandle(there);
    return why;
}

// Opened without emptying it (only once it is known to be a file on a disk), for overlapped
// writes, which a caller may wait for as long as it likes.
HANDLE OpenCaptureFile(const WidePath& path) {
    return OpenWide(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED);
}

}  // namespace

void StartCapture(char host) {
    PluginLogStart();

    char name[MAX_PATH];
    ReadCaptureFileName(SettingsFilePath(), name, sizeof name);
    char line[2 * MAX_PATH + 256];
    const NameResult named = name[0] == '\0' ? NameResult::TooLong : ResolveIniName(name, W.wide);
    if (named == NameResult::DriveRelative) {
        size_t n = AppendToLine(line, 0, sizeof line, "capture: off: CaptureFile=");
        n = AppendToLine(line, n, sizeof line, name);
        AppendToLine(line, n, sizeof line,
                     " names a drive but no folder; write C:\\folder\\lap.csv, or lap.csv for the "
                     "INI's folder");
        PluginLogLine(line);
        return;
    }
    if (named != NameResult::Resolved) {
        PluginLogLine("capture: off: CaptureFile is too long for a file name");
        return;
    }
    W.path[0] = '\0';
    AppendPathToLine(W.path, 0, sizeof W.path, W.wide);
    const char* refused = Refusal(W.wide);
    if (refused == nullptr) {
        W.file = OpenCaptureFile(W.wide);
        if (W.file != INVALID_HANDLE_VALUE && GetFileType(W.file) != FILE_TYPE_DISK) {
            refused = " is not a file on a disk";
            CloseHandle(W.file);
            W.file = INVALID_HANDLE_VALUE;
        }
    }
    if (refused != nullptr) {
        size_t n = AppendToLine(line, 0, sizeof line, "capture: off: ");
        n = AppendToLine(line, n, sizeof line, W.path);
        AppendToLine(line, n, sizeof line, refused);
        PluginLogLine(line);
        return;
    }
    if (W.file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        size_t n = AppendToLine(line, 0, sizeof line, "capture: off: cannot open ");
        n = AppendToLine(line, n, sizeof line, W.path);
        n = AppendToLine(line, n, sizeof line, ": ");
        AppendSystemError(line, n, sizeof line, error);
        PluginLogLine(line);
        return;
    }
    SetEndOfFile(W.file);
    W.io.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    W.exitIo.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (W.io.event == nullptr || W.exitIo.event == nullptr) {
        PluginLogLine("capture: off: cannot start the writer thread");
        Stop();
        return;
    }
    // The header is the writer's first write: a slow disk does not hold the hooks back.
    W.f = CaptureFile{};
    W.f.host = host;
    W.f.limit = CaptureLimitBytes();
    size_t n = AppendToLine(line, 0, sizeof line, "capture: writing ");
    n = AppendToLine(line, n, sizeof line, W.path);
    n = AppendToLine(line, n, sizeof line,
                     host == 'a' ? " (host a, at most " : " (host b, at most ");
    n = AppendMegabytes(line, n, sizeof line, W.f.limit);
    AppendToLine(line, n, sizeof line, " MB)");
    PluginLogLine(line);

    CaptureWatchKeys(&Settings.KeyState);
    CaptureBegin(&Motion.LastTime);
    HANDLE thread = CreateThread(nullptr, 0, WriterThread, nullptr, 0, nullptr);
    if (thread == nullptr) {
        PluginLogLine("capture: off: cannot start the writer thread");
        Stop();
        return;
    }
    CloseHandle(thread);
}

void AbandonCapture() {
    if (__atomic_load_n(&W.file, __ATOMIC_ACQUIRE) == INVALID_HANDLE_VALUE) return;
    Stop();
    // At most the header is in it, and a file that looks like an empty lap would mislead.
    char line[MAX_PATH + 128];
    size_t n =
        AppendToLine(line, 0, sizeof line, "capture: off: the hooks could not be made live; ");
    n = AppendToLine(line, n, sizeof line, W.path);
    AppendToLine(line, n, sizeof line,
                 DeleteWide(W.wide) ? " removed" : " left with its header only");
    PluginLogLine(line);
}

void FinishCapture() {
    // Process exit: every other thread has ended, the writer perhaps in the middle of a write.
    const DWORD start = GetTickCount();
    if (W.file == INVALID_HANDLE_VALUE) return;
    // The writer's write in hand landed whole only if its status, at its place, says so; what
    // may still be pending of it is cancelled (the exit writes the same bytes there again).
    bool landed = false;
    if (W.f.inHand != 0) {
        const uint64_t at = (static_cast<uint64_t>(W.io.o.OffsetHigh) << 32) | W.io.o.Offset;
        landed = at == W.f.baseBytes && __atomic_load_n(&W.io.o.Internal, __ATOMIC_SEQ_CST) == 0 &&
                 W.io.o.InternalHigh == W.f.batchBytes;
        if (!landed) CancelIoEx(W.file, &W.io.o);
    }
    const CaptureDisk disk{&W.exitIo, WriteAt, CutAt, TickMs};
    const DrainResult r = DrainCaptureAtExit(W.f, disk, ExitText, sizeof ExitText, start, landed);
    if (r.end != DrainEnd::Drained) {
        Stopped(r, true);
        return;
    }
    char line[MAX_PATH + 256];
    size_t n = AppendToLine(line, 0, sizeof line, "capture: ended: ");
    n = AppendToLine(line, n, sizeof line, W.path);
    n = AppendToLine(line, n, sizeof line, ": ");
    AppendCounts(line, n, sizeof line);
    PluginLogLine(line);
    CloseHandle(W.file);
    W.file = INVALID_HANDLE_VALUE;
}
