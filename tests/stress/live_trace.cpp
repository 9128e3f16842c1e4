// The trace run: the trace played frame by frame, with the file saved, renamed over or deleted
// before the frames the events name, and each save's hand-over timed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "live_host.h"
#include "replay/trace.h"
#include "settings/published_settings.h"

bool ParseEvent(const char* text, Event* e) {
    char* end = nullptr;
    e->frame = std::strtol(text, &end, 10);
    if (end == text || *end != ':') return false;
    std::string rest = end + 1;
    const size_t colon = rest.find(':');
    e->action = rest.substr(0, colon);
    e->file = colon == std::string::npos ? "" : rest.substr(colon + 1);
    if (e->action == "delete") return e->file.empty();
    return (e->action == "write" || e->action == "rename" || e->action == "lockedwrite" ||
            e->action == "heldwrite") &&
           !e->file.empty();
}

namespace {

// What a virus scanner or a sync tool does right after a save: opens the file without sharing
// it and holds it a while; a slow one longer than the plug-in's first wait for it (5 s).
constexpr DWORD kLockMs = 600;
constexpr DWORD kLongLockMs = 6500;

struct Hold {
    HANDLE file;
    DWORD ms;
};

DWORD WINAPI HoldFileAlone(void* p) {
    const Hold* hold = static_cast<Hold*>(p);
    Sleep(hold->ms);
    CloseHandle(hold->file);
    delete hold;
    return 0;
}

bool LockFileAWhile(DWORD ms) {
    HANDLE h =
        CreateFileA(kIni, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    HANDLE t = CreateThread(nullptr, 0, HoldFileAlone, new Hold{h, ms}, 0, nullptr);
    if (t == nullptr) return false;
    CloseHandle(t);
    return true;
}

// Saves (or deletes) as the event says, then waits for the worker: up to a second for a save
// to be published (live), or a second in which nothing may change.
void Perform(const Event& e, bool live, const Plugin& p, std::vector<double>* delays) {
    if (e.action == "delete") {
        if (!DeleteFileA(kIni)) Fail("delete", e.frame);
        Sleep(live ? 500 : kPublishWaitMs);
        if (gPublished != nullptr && !Same(*gPublished, gExpected))
            Fail("published-after-delete", e.frame);
        return;
    }
    std::string text;
    if (!ReadWhole(e.file.c_str(), &text)) {
        Fail("cannot-read-event-file", e.frame, e.file.c_str());
        return;
    }
    const SettingsRecord next = ReloadedSettings(FullPath(e.file.c_str()).c_str(), p.startup);
    const bool saved = e.action == "rename" ? SaveByRename(text) : SaveInPlace(text);
    if (!saved) Fail("save", e.frame);
    const DWORD lock = e.action == "lockedwrite" ? kLockMs
                       : e.action == "heldwrite" ? kLongLockMs
                                                 : 0;
    if (lock != 0 && !LockFileAWhile(lock)) Fail("lock", e.frame);
    const double at = NowMs();
    if (!live) {
        Sleep(kPublishWaitMs);
        return;
    }
    // Within a second of the file being let go.
    const double ms = WaitForPublished(next, at, lock + kPublishWaitMs);
    if (ms < 0) {
        Fail("not-published-within-1s-of-let-go", e.frame);
        return;
    }
    gExpected = next;
    delays->push_back(ms);
    std::printf("live: frame=%ld %s save-to-publish-ms=%.0f\n", e.frame, e.action.c_str(), ms);
}

// The trace by the replay tool's own reader, as the frames this host plays.
bool LoadTrace(const char* path, std::vector<Row>* rows, std::string* err) {
    std::string text;
    std::vector<TraceRow> parsed;
    if (!ReadWhole(path, &text)) {
        *err = std::string("cannot read ") + path;
        return false;
    }
    if (!ParseTrace(text, &parsed, err)) return false;
    for (const TraceRow& t : parsed) rows->push_back(RowFromTrace(t));
    return true;
}

}  // namespace

int PlayTrace(const char* tracePath, const std::vector<Event>& events, bool live) {
    std::vector<Row> rows;
    std::string err;
    if (!LoadTrace(tracePath, &rows, &err)) {
        std::fprintf(stderr, "live_host: %s: %s\n", tracePath, err.c_str());
        return 2;
    }
    Plugin p;
    if (!LoadPlugin(live, &p)) return 1;
    PrintThreads(p);
    gExpected = p.startup;
    gCheckExpected = true;
    std::vector<double> delays;
    std::printf(
        "frame,path,roll_angle,roll_target,horizon_blend,speed,yaw_rate,heading_x,"
        "heading_y,heading_z");
    for (int i = 0; i < 16; ++i) std::printf(",m%d", i);
    std::printf("\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        gFrame = static_cast<long>(i);
        for (const Event& e : events)
            if (e.frame == gFrame) Perform(e, live, p, &delays);
        const Row& r = rows[i];
        for (int k = 0; k < r.tick; ++k) Tick(&p);
        StressClock = r.t;
        float out[16];
        Camera(r, out);
        std::printf("%ld,,,,,,,,,", gFrame);
        for (float v : out) std::printf(",%.9g", static_cast<double>(v));
        std::printf("\n");
    }
    double worst = 0;
    for (double d : delays) worst = d > worst ? d : worst;
    std::printf("live: frames=%zu saves-published=%zu worst-save-to-publish-ms=%.0f\n", rows.size(),
                delays.size(), worst);
    PrintThreads(p);
    std::printf("live: failures=%ld\n", gFailures);
    return gFailures ? 1 : 0;
}
