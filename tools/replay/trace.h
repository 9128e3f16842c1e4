// The trace CSV: input rows (what the host hands the detour) and output rows (what came out).
// One grammar and one set of messages for every command that reads a trace: the native replay
// and the simulated hosts (./run host --trace, ./run replay --wine) share this file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "math/vec3.h"

struct TraceRow {
    float t;
    uint32_t tick;
    Vec3 eye, target, up;
    float m[16];
};

extern const char* const kTraceInputHeader;
extern const char* const kTraceOutputHeader;

// More ticks than this before one camera update is no game's frame (and would run for minutes).
constexpr uint32_t kMaxTicksPerRow = 1000;

// What a trace says about itself besides its rows. Lines starting with '#' are comments; a
// capture made by the plug-in starts with kCaptureMark and the host letter ("# KRV.CameraMod
// capture: host=a"), and a frame the plug-in could not queue leaves a comment where it was.
// A capture's "# key: ..." line: before row `frame`, a key of the player's switched to the
// game's view or back, or to CompareFile's settings or back.
struct TraceKeyMark {
    size_t frame;
    bool gameView;
    bool compareFile;
};

struct TraceInfo {
    char host = 0;  // 'a' or 'b' for a capture, else 0
    std::vector<TraceKeyMark> keys;
    // Rows the reader passed over, each as "line N: why", for the command to print.
    std::vector<std::string> notes;
};
extern const char* const kCaptureMark;

// Parses a whole trace. On failure returns false with `error` naming the line and column. In a
// capture, a last line without its line feed is what a killed game leaves: it is skipped with
// a note rather than refused.
bool ParseTrace(const std::string& text, std::vector<TraceRow>* rows, std::string* error,
                TraceInfo* info = nullptr);

// Reads and parses the trace file at `path`. On failure `error` is the message to print after
// the command's name: "NAME: line 3, column 2 (tick): ..." or "cannot read NAME: why", with
// `shownName` (the file as the user gave it) for NAME.
bool ReadTraceFile(const char* path, const char* shownName, std::vector<TraceRow>* rows,
                   std::string* error, TraceInfo* info = nullptr);

// `text` for a message: control characters and bytes beyond ASCII as \xHH, cut after `limit`
// bytes with "..." so that a hostile field cannot flood the terminal.
std::string PrintableText(const std::string& text, size_t limit = 48);

// The performance counter both replays give the plug-in (natively the stand-in, under Wine the
// host's own in place of kernel32's), so that a reading the frame clock falls back on is the
// same in both: one 60 Hz frame per camera update, counted from the trace's first row.
constexpr int64_t kScriptedCounterFrequency = 10000000;
inline int64_t ScriptedCounterAt(size_t row) {
    return static_cast<int64_t>(row) * kScriptedCounterFrequency / 60;
}

struct TraceResult {
    const char* path;
    float rollAngle, rollTarget, horizonBlend, speed, yawRate;
    Vec3 heading;
    float m[16];
};

// One output line (no line feed), numbers as %.9g.
void AppendResultLine(std::string* out, uint32_t frame, const TraceResult& r);
