#include "slow_disk.h"

#include <cstring>
#include <vector>

using WriteFileFn = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using CancelIoExFn = BOOL(WINAPI*)(HANDLE, LPOVERLAPPED);
extern "C" WriteFileFn ImportedWriteFile asm("__imp__WriteFile@20");
extern "C" CancelIoExFn ImportedCancelIoEx asm("__imp__CancelIoEx@8");

namespace {

constexpr ULONG_PTR kPending = 0x103, kCancelled = 0xC0000120;

WriteFileFn RealWriteFile = nullptr;
CancelIoExFn RealCancelIoEx = nullptr;
SlowDiskOptions Options{};
BY_HANDLE_FILE_INFORMATION Target{};
volatile LONG Writes = 0, Cancelled = 0;

// One overlapped write the disk has in hand. Never freed: a test process is short.
struct Job {
    HANDLE file;
    std::vector<char> data;
    ULONGLONG offset;
    OVERLAPPED* caller;
    HANDLE cancel;
    volatile LONG state;  // 0 pending, 1 taken by the disk or by a cancel
};
CRITICAL_SECTION Lock;
std::vector<Job*> Jobs;

bool IsTarget(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION i;
    return GetFileInformationByHandle(h, &i) &&
           i.dwVolumeSerialNumber == Target.dwVolumeSerialNumber &&
           i.nFileIndexHigh == Target.nFileIndexHigh && i.nFileIndexLow == Target.nFileIndexLow;
}

// The disk's own write, made whole at the job's offset.
DWORD Land(const Job& j, DWORD n) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(j.offset);
    o.OffsetHigh = static_cast<DWORD>(j.offset >> 32);
    o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD got = 0;
    if (RealWriteFile(j.file, j.data.data(), n, nullptr, &o) || GetLastError() == ERROR_IO_PENDING)
        GetOverlappedResult(j.file, &o, &got, TRUE);
    CloseHandle(o.hEvent);
    return got;
}

void Complete(Job& j, ULONG_PTR status, DWORD bytes) {
    j.caller->InternalHigh = bytes;
    __atomic_store_n(&j.caller->Internal, status, __ATOMIC_SEQ_CST);
    SetEvent(j.caller->hEvent);
}

DWORD WINAPI DiskThread(void* p) {
    Job& j = *static_cast<Job*>(p);
    const bool cancelled = WaitForSingleObject(j.cancel, Options.writeMs) == WAIT_OBJECT_0;
    if (InterlockedExchange(&j.state, 1) != 0) return 0;
    if (cancelled) {
        InterlockedIncrement(&Cancelled);
        const DWORD half =
            Options.halfLandsOnCancel ? Land(j, static_cast<DWORD>(j.data.size() / 2)) : 0;
        Complete(j, kCancelled, half);
    } else {
        const DWORD got = Land(j, static_cast<DWORD>(j.data.size()));
        Complete(j, got == j.data.size() ? 0 : 0xC000007F /* disk full */, got);
    }
    return 0;
}

BOOL WINAPI SlowWriteFile(HANDLE h, LPCVOID data, DWORD n, LPDWORD done, LPOVERLAPPED o) {
    if (!IsTarget(h)) return RealWriteFile(h, data, n, done, o);
    InterlockedIncrement(&Writes);
    if (o == nullptr) {
        Sleep(Options.writeMs);
        return RealWriteFile(h, data, n, done, o);
    }
    Job* j = new Job{
        h,
        std::vector<char>(static_cast<const char*>(data), static_cast<const char*>(data) + n),
        (static_cast<ULONGLONG>(o->OffsetHigh) << 32) | o->Offset,
        o,
        CreateEventA(nullptr, TRUE, FALSE, nullptr),
        0};
    o->InternalHigh = 0;
    __atomic_store_n(&o->Internal, kPending, __ATOMIC_SEQ_CST);
    ResetEvent(o->hEvent);
    EnterCriticalSection(&Lock);
    Jobs.push_back(j);
    LeaveCriticalSection(&Lock);
    HANDLE t = CreateThread(nullptr, 0, DiskThread, j, 0, nullptr);
    if (t != nullptr) CloseHandle(t);
    if (done != nullptr) *done = 0;
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL WINAPI SlowCancelIoEx(HANDLE h, LPOVERLAPPED o) {
    bool found = false;
    EnterCriticalSection(&Lock);
    for (Job* j : Jobs) {
        if (j->file == h && (o == nullptr || j->caller == o) && j->state == 0) {
            SetEvent(j->cancel);
            found = true;
        }
    }
    LeaveCriticalSection(&Lock);
    if (found) return TRUE;
    return RealCancelIoEx(h, o);
}

template <typename Fn>
void Point(Fn* slot, Fn to) {
    DWORD old = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
    *slot = to;
    VirtualProtect(slot, sizeof *slot, old, &old);
}

}  // namespace

void SlowDiskStart(const std::string& path, SlowDiskOptions options) {
    static bool once = (InitializeCriticalSection(&Lock), true);
    (void)once;
    // Looked at beside the writer's own handle, which shares reading only; made when not there.
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE f = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, all, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        f = CreateFileA(path.c_str(), GENERIC_WRITE, all, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    GetFileInformationByHandle(f, &Target);
    CloseHandle(f);
    Options = options;
    if (RealWriteFile == nullptr) {
        RealWriteFile = ImportedWriteFile;
        RealCancelIoEx = ImportedCancelIoEx;
    }
    Point(&ImportedWriteFile, &SlowWriteFile);
    Point(&ImportedCancelIoEx, &SlowCancelIoEx);
}

void SlowDiskStop() {
    Point(&ImportedWriteFile, RealWriteFile);
    Point(&ImportedCancelIoEx, RealCancelIoEx);
}

long SlowDiskWrites() {
    return Writes;
}

long SlowDiskCancelled() {
    return Cancelled;
}
