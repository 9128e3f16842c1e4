// The capture's writer: a thread of its own that wakes every few milliseconds, turns what the
// frame thread queued into trace lines and writes them, whole lines per write, so a game that
// is killed leaves a readable file. It alone touches the disk. Whatever goes wrong (the file
// cannot be opened, the disk is full, the size cap is reached) is one line in the log, and
// capture stops while the game goes on.
//
// Files: the capture where CaptureFile says (a relative name from the INI's folder) and
// KRV.CameraMod.log in the INI's folder, rewritten at every start with capture on.
#include <string.h>

#include "startup/capture_writer.h"
#include "startup/plugin_log.h"
#include "capture/capture.h"
#include "control/motion_state.h"
#include "platform/platform.h"
#include "settings/settings.h"

namespace {

constexpr DWORD kIdleMs = 10;

struct Writer {
    HANDLE file = INVALID_HANDLE_VALUE;
    char path[MAX_PATH];
    uint64_t written;  // bytes in the file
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

// Both keep `out` a NUL-terminated text of at most size - 1 characters.
size_t Append(char* out, size_t at, size_t size, const char* text) {
    size_t n = strlen(text);
    if (at + n >= size) n = size - 1 - at;
    memcpy(out + at, text, n);
    out[at + n] = '\0';
    return at + n;
}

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

void LogLine(const char* line) {
    PluginLogLine(line);
}

// "why (error N)" for the system's last error.
size_t AppendSystemError(char* out, size_t at, size_t size, DWORD error) {
    char why[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   why, sizeof why, nullptr);
    for (char* p = why; *p; ++p)
        if (*p == '\r' || *p == '\n') *p = ' ';
    for (size_t n = strlen(why); n > 0 && (why[n - 1] == ' ' || why[n - 1] == '.');) why[--n] = 0;
    at = Append(out, at, size, why[0] ? why : "system error");
    at = Append(out, at, size, " (error ");
    at = AppendNumber(out, at, size, error);
    return Append(out, at, size, ")");
}

size_t AppendCounts(char* out, size_t at, size_t size) {
    at = AppendNumber(out, at, size, W.frames);
    at = Append(out, at, size, " frames written, ");
    at = AppendNumber(out, at, size, CaptureDroppedTotal());
    return Append(out, at, size, " dropped");
}

void Stop() {
    __atomic_store_n(&CaptureActive, 0, __ATOMIC_RELEASE);
    CloseHandle(W.file);
    W.file = INVALID_HANDLE_VALUE;
}

// Writes `n` bytes whole; false on any failure or short write (a full disk).
bool WriteAll(const char* text, size_t n, DWORD* error) {
    DWORD done = 0;
    if (!WriteFile(W.file, text, static_cast<DWORD>(n), &done, nullptr)) {
        *error = GetLastError();
        return false;
    }
    if (done != n) {
        *error = ERROR_DISK_FULL;
        return false;
    }
    return true;
}

// Writes what is queued; false once capture has stopped.
bool Drain(char* text, size_t size, bool atExit) {
    for (;;) {
        const CaptureBatch b = FormatCaptureBatch(text, size, atExit);
        if (b.Frames == 0) return true;
        if (W.written + b.Bytes > W.limit) {
            char line[256];
            size_t n =
                Append(line, 0, sizeof line, "capture: stopped at the size cap (CaptureMaxMB=");
            n = AppendNumber(line, n, sizeof line, W.limit >> 20);
            n = Append(line, n, sizeof line, "): ");
            AppendCounts(line, n, sizeof line);
            LogLine(line);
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
        DWORD error = 0;
        const bool ok = WriteAll(text, b.Bytes, &error);
        if (ok) {
            W.written += b.Bytes;
            W.frames += b.Frames;
            CaptureRelease(b.End);  // before `writing` is cleared: never written twice
        }
        W.writing = 0;
        if (!ok) {
            char line[MAX_PATH + 512];
            size_t n = Append(line, 0, sizeof line, "capture: stopped: cannot write ");
            n = Append(line, n, sizeof line, W.path);
            n = Append(line, n, sizeof line, ": ");
            n = atExit ? Append(line, n, sizeof line, "write failed")
                       : AppendSystemError(line, n, sizeof line, error);
            n = Append(line, n, sizeof line, "; ");
            AppendCounts(line, n, sizeof line);
            LogLine(line);
            Stop();
            return false;
        }
    }
}

__attribute__((force_align_arg_pointer)) DWORD WINAPI WriterThread(LPVOID) {
    while (Drain(Text, sizeof Text, false)) Sleep(kIdleMs);
    return 0;
}

// `name` from the INI's folder unless it is a full path already ("C:\..", "\..", "\\server").
bool Resolve(const char* folder, const char* name, char* out) {
    char joined[MAX_PATH];
    const bool absolute = name[0] == '\\' || name[0] == '/' || (name[0] != 0 && name[1] == ':');
    if (absolute) {
        if (strlen(name) >= MAX_PATH) return false;
        strcpy(joined, name);
    } else {
        if (strlen(folder) + strlen(name) >= MAX_PATH) return false;
        strcpy(joined, folder);
        strcat(joined, name);
    }
    const DWORD n = GetFullPathNameA(joined, MAX_PATH, out, nullptr);
    return n != 0 && n < MAX_PATH;
}

}  // namespace

void StartCapture(char host) {
    // The INI's folder: where the start-up load found (or looked for) the file.
    char ini[MAX_PATH];
    char* iniName = nullptr;
    const DWORD iniLength = GetFullPathNameA(SettingsFilePath(), MAX_PATH, ini, &iniName);
    if (iniLength == 0 || iniLength >= MAX_PATH || iniName == nullptr) return;
    *iniName = '\0';

    char name[MAX_PATH];
    ReadCaptureFileName(SettingsFilePath(), name, sizeof name);
    char line[2 * MAX_PATH + 256];
    if (name[0] == '\0' || !Resolve(ini, name, W.path)) {
        LogLine("capture: off: CaptureFile is too long for a file name");
        return;
    }
    W.file = CreateFileA(W.path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (W.file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        size_t n = Append(line, 0, sizeof line, "capture: off: cannot open ");
        n = Append(line, n, sizeof line, W.path);
        n = Append(line, n, sizeof line, ": ");
        AppendSystemError(line, n, sizeof line, error);
        LogLine(line);
        return;
    }
    W.limit = CaptureLimitBytes();
    char header[256];
    const size_t headerLength = FormatCaptureHeader(host, header, sizeof header);
    DWORD error = 0;
    if (!WriteAll(header, headerLength, &error)) {
        size_t n = Append(line, 0, sizeof line, "capture: off: cannot write ");
        n = Append(line, n, sizeof line, W.path);
        n = Append(line, n, sizeof line, ": ");
        AppendSystemError(line, n, sizeof line, error);
        LogLine(line);
        CloseHandle(W.file);
        W.file = INVALID_HANDLE_VALUE;
        return;
    }
    W.written = headerLength;
    size_t n = Append(line, 0, sizeof line, "capture: writing ");
    n = Append(line, n, sizeof line, W.path);
    n = Append(line, n, sizeof line, host == 'a' ? " (host a, at most " : " (host b, at most ");
    n = AppendNumber(line, n, sizeof line, W.limit >> 20);
    Append(line, n, sizeof line, " MB)");
    LogLine(line);

    CaptureWatchKeys(&Settings.KeyState);
    CaptureBegin(&Motion.LastTime);
    HANDLE thread = CreateThread(nullptr, 0, WriterThread, nullptr, 0, nullptr);
    if (thread == nullptr) {
        LogLine("capture: off: cannot start the writer thread");
        Stop();
        return;
    }
    CloseHandle(thread);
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
    char line[MAX_PATH + 256];
    size_t n = Append(line, 0, sizeof line, "capture: ended: ");
    n = Append(line, n, sizeof line, W.path);
    n = Append(line, n, sizeof line, ": ");
    AppendCounts(line, n, sizeof line);
    LogLine(line);
    CloseHandle(W.file);
    W.file = INVALID_HANDLE_VALUE;
}
