// The trace CSV: input rows (what the host hands the detour) and output rows (what came out).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/camera_update.h"
#include "math/vec3.h"

struct TraceRow {
    float t;
    uint32_t tick;
    Vec3 eye, target, up;
    float m[16];
};

extern const char* const kTraceInputHeader;
extern const char* const kTraceOutputHeader;

// Parses a whole trace. On failure returns false with `error` naming the line and column.
bool ParseTrace(const std::string& text, std::vector<TraceRow>* rows, std::string* error);

struct TraceResult {
    UpdatePath path;
    float rollAngle, rollTarget, horizonBlend, speed, yawRate;
    Vec3 heading;
    float m[16];
};

// One output line (no line feed), numbers as %.9g.
void AppendResultLine(std::string* out, uint32_t frame, const TraceResult& r);
