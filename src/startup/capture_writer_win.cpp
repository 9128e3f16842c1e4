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
#include "capture/capture_target.h"
#include "control/motion_state.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "startup/file_names_win.h"
#include "startup/plugin_log.h"

namespace {

constexpr DWORD kIdleMs = 10;
// What the game's exit may spend on the last rows: the drain runs under the loader lock, and a
// game that does not end is worse than a capture that lacks its last rows.
constexpr DWORD kExitBudgetMs = 500;

struct Writer {
    HANDLE file = INVALID_HANDLE_VALUE;
    WidePath wide;
    char path[2 * MAX_PATH];  // as the log spells it (UTF-8)
    uint64_t written;         // bytes in the file
    uint64_t limit;
    uint64_t frames;
    // Set while a batch is written and counted: the end of that batch, and the file's bytes
    // and frames before it. At process exit the thread may have been ended anywhere in between;
    // the file's size then tells whether the batch is in it.
    volatile uint32_t writing;
    uint64_t baseBytes, baseFrames, batchBytes, batchFrames;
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
    at = AppendNumber(out, at, size, W.frames);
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

// Writes `n` bytes whole; false on any failure or short write (a full disk), with what was
// written in `done`.
bool WriteAll(const char* text, size_t n, DWORD* error, DWORD* done) {
    *done = 0;
    if (!WriteFile(W.file, text, static_cast<DWORD>(n), done, nullptr)) {
        *error = GetLastError();
        return false;
    }
    if (*done != n) {
        *error = ERROR_DISK_FULL;
        return false;
    }
    return true;
}

// A batch written only in part (the disk filled): the rows wholly in the file are counted and
// the cut one is taken off again, so the file still ends with a whole line.
void KeepWholeRows(const char* text, DWORD done) {
    uint64_t rows = 0;
    size_t whole = 0;
    for (size_t i = 0, start = 0; i < done; ++i) {
        if (text[i] != '\n') continue;
        if (text[start] != '#') ++rows;
        start = whole = i + 1;
    }
    W.written += whole;
    W.frames += rows;
    if (whole == done) return;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(W.written);
    SetFilePointerEx(W.file, at, nullptr, FILE_BEGIN);
    SetEndOfFile(W.file);
}

// Writes what is queued; false once capture has stopped. At exit, no write starts after
// kExitBudgetMs.
bool Drain(char* text, size_t size, bool atExit) {
    const DWORD start = GetTickCount();
    for (;;) {
        const CaptureBatch b = FormatCaptureBatch(text, size, atExit);
        if (b.Frames == 0) return true;
        if (atExit && GetTickCount() - start > kExitBudgetMs) {
            char line[MAX_PATH + 512];
            size_t n = AppendToLine(line, 0, sizeof line, "capture: ended short: ");
            n = AppendToLine(line, n, sizeof line, W.path);
            n = AppendToLine(line, n, sizeof line, ": ");
            n = AppendCounts(line, n, sizeof line);
            n = AppendToLine(line, n, sizeof line, ", ");
            n = AppendNumber(line, n, sizeof line, Captured.Head - Captured.Tail);
            AppendToLine(line, n, sizeof line, " left unwritten: the writes at exit took too long");
            PluginLogLine(line);
            Stop();
            return false;
        }
        if (W.written + b.Bytes > W.limit) {
            char line[256];
            size_t n = AppendToLine(line, 0, sizeof line,
                                    "capture: stopped at the size cap (CaptureMaxMB=");
            n = AppendMegabytes(line, n, sizeof line, W.limit);
            n = AppendToLine(line, n, sizeof line, "): ");
            AppendCounts(line, n, sizeof line);
            PluginLogLine(line);
            Stop();
            return false;
        }
        if (!atExit) {
            W.baseBytes = W.written;
            W.baseFrames = W.frames;
            W.batchBytes = b.Bytes;
            W.batchFrames = b.Frames;
            W.writing = b.End;
        }
        DWORD error = 0, done = 0;
        const bool ok = WriteAll(text, b.Bytes, &error, &done);
        if (ok) {
            W.written += b.Bytes;
            W.frames += b.Frames;
            CaptureRelease(b.End);  // before `writing` is cleared: never written twice
        } else {
            KeepWholeRows(text, done);
        }
        W.writing = 0;
        if (!ok) {
            char line[MAX_PATH + 512];
            size_t n = AppendToLine(line, 0, sizeof line, "capture: stopped: cannot write ");
            n = AppendToLine(line, n, sizeof line, W.path);
            n = AppendToLine(line, n, sizeof line, ": ");
            if (atExit) {  // no message text under the loader lock: the number
                n = AppendToLine(line, n, sizeof line, "write failed (error ");
                n = AppendNumber(line, n, sizeof line, error);
                n = AppendToLine(line, n, sizeof line, ")");
            } else {
                n = AppendSystemError(line, n, sizeof line, error);
            }
            n = AppendToLine(line, n, sizeof line, "; ");
            AppendCounts(line, n, sizeof line);
            PluginLogLine(line);
            Stop();
            return false;
        }
    }
}

// Ends once capture has stopped, for whatever reason, even with nothing queued.
__attribute__((force_align_arg_pointer)) DWORD WINAPI WriterThread(LPVOID) {
    while (__atomic_load_n(&W.file, __ATOMIC_ACQUIRE) != INVALID_HANDLE_VALUE &&
           Drain(Text, sizeof Text, false))
        Sleep(kIdleMs);
    return 0;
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
        // Opened without emptying it: only once it is known to be a file on a disk.
        W.file =
            OpenWide(W.wide, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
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
    W.limit = CaptureLimitBytes();
    char header[256];
    const size_t headerLength = FormatCaptureHeader(host, header, sizeof header);
    DWORD error = 0, done = 0;
    if (!WriteAll(header, headerLength, &error, &done)) {
        size_t n = AppendToLine(line, 0, sizeof line, "capture: off: cannot write ");
        n = AppendToLine(line, n, sizeof line, W.path);
        n = AppendToLine(line, n, sizeof line, ": ");
        AppendSystemError(line, n, sizeof line, error);
        PluginLogLine(line);
        CloseHandle(W.file);
        W.file = INVALID_HANDLE_VALUE;
        return;
    }
    W.written = headerLength;
    size_t n = AppendToLine(line, 0, sizeof line, "capture: writing ");
    n = AppendToLine(line, n, sizeof line, W.path);
    n = AppendToLine(line, n, sizeof line,
                     host == 'a' ? " (host a, at most " : " (host b, at most ");
    n = AppendMegabytes(line, n, sizeof line, W.limit);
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
    // Only the header is in it, and a file that looks like an empty lap would mislead.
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
    if (W.file == INVALID_HANDLE_VALUE) return;
    if (W.writing != 0) {
        // The writer was ended with a batch in hand: whole in the file, it is counted and let
        // go; not or only partly there, the file is cut back to before it and it is written
        // again below.
        LARGE_INTEGER size{};
        const bool whole = GetFileSizeEx(W.file, &size) &&
                           static_cast<uint64_t>(size.QuadPart) >= W.baseBytes + W.batchBytes;
        if (whole) {
            W.written = W.baseBytes + W.batchBytes;
            W.frames = W.baseFrames + W.batchFrames;
            CaptureRelease(W.writing);
        } else {
            W.written = W.baseBytes;
            W.frames = W.baseFrames;
            LARGE_INTEGER at;
            at.QuadPart = static_cast<LONGLONG>(W.baseBytes);
            SetFilePointerEx(W.file, at, nullptr, FILE_BEGIN);
            SetEndOfFile(W.file);
        }
        W.writing = 0;
    }
    CaptureCompletePending();
    if (!Drain(ExitText, sizeof ExitText, true)) return;
    DWORD error = 0, done = 0;
    const size_t note = FormatCaptureTrailer(ExitText);
    if (note != 0 && WriteAll(ExitText, note, &error, &done)) W.written += note;
    char line[MAX_PATH + 256];
    size_t n = AppendToLine(line, 0, sizeof line, "capture: ended: ");
    n = AppendToLine(line, n, sizeof line, W.path);
    n = AppendToLine(line, n, sizeof line, ": ");
    AppendCounts(line, n, sizeof line);
    PluginLogLine(line);
    CloseHandle(W.file);
    W.file = INVALID_HANDLE_VALUE;
}
