#include "trace.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* const kTraceInputHeader =
    "t,tick,eye_x,eye_y,eye_z,target_x,target_y,target_z,up_x,up_y,up_z,"
    "m0,m1,m2,m3,m4,m5,m6,m7,m8,m9,m10,m11,m12,m13,m14,m15";
const char* const kTraceOutputHeader =
    "frame,path,roll_angle,roll_target,horizon_blend,speed,yaw_rate,heading_x,heading_y,heading_z,"
    "m0,m1,m2,m3,m4,m5,m6,m7,m8,m9,m10,m11,m12,m13,m14,m15";

const char* const kCaptureMark = "# KRV.CameraMod capture: host=";

namespace {

constexpr size_t kColumns = 27;

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma - start));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

std::string Where(size_t line, size_t column, const std::vector<std::string>& names) {
    std::string s = "line " + std::to_string(line) + ", column " + std::to_string(column);
    if (column >= 1 && column <= names.size()) s += " (" + names[column - 1] + ")";
    return s;
}

bool ParseFloat(const std::string& text, float* value) {
    if (text.empty() || text[0] == ' ' || text[0] == '\t') return false;
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return false;
    *value = v;  // overflow to inf and underflow are taken as strtof gives them
    return true;
}

bool ParseCount(const std::string& text, uint32_t* value) {
    if (text.empty() || text.size() > 9) return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    *value = v;
    return true;
}

bool AllDigits(const std::string& text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return !text.empty();
}

std::string Quoted(const std::string& text) {
    return "\"" + PrintableText(text) + "\"";
}

}  // namespace

std::string PrintableText(const std::string& text, size_t limit) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == limit) {
            out += "...";
            break;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

namespace {

// The key lines the plug-in writes (capture_format.cpp); false for any other comment.
bool ParseKeyMark(const std::string& line, size_t frame, TraceInfo* info) {
    static const char kView[] = "# key: the game's view, ";
    static const char kOwn[] = "# key: the plug-in's view, ";
    TraceKeyMark mark{frame, false, false};
    std::string rest;
    if (line.compare(0, sizeof kView - 1, kView) == 0) {
        mark.gameView = true;
        rest = line.substr(sizeof kView - 1);
    } else if (line.compare(0, sizeof kOwn - 1, kOwn) == 0) {
        rest = line.substr(sizeof kOwn - 1);
    } else {
        return false;
    }
    if (rest == "CompareFile's settings")
        mark.compareFile = true;
    else if (rest != "the INI's settings")
        return false;
    info->keys.push_back(mark);
    return true;
}

}  // namespace

bool ReadTraceFile(const char* path, const char* shownName, std::vector<TraceRow>* rows,
                   std::string* error, TraceInfo* info) {
    const std::string name = PrintableText(shownName, 4096);
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        *error = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    const bool failed = std::ferror(f) != 0;
    const int why = errno;
    std::fclose(f);
    if (failed) {
        *error = "cannot read " + name + ": " + std::strerror(why);
        return false;
    }
    std::string where;
    TraceInfo own;
    if (info == nullptr) info = &own;
    if (!ParseTrace(text, rows, &where, info)) {
        *error = name + ": " + where;
        return false;
    }
    for (std::string& note : info->notes) note = name + ": " + note;
    return true;
}

bool ParseTrace(const std::string& text, std::vector<TraceRow>* rows, std::string* error,
                TraceInfo* info) {
    TraceInfo own;
    if (info == nullptr) info = &own;
    const std::vector<std::string> names = SplitFields(kTraceInputHeader);
    const size_t markLength = std::strlen(kCaptureMark);
    size_t lineNo = 0;
    size_t pos = 0;
    bool sawHeader = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        const bool cut = end == std::string::npos;
        if (cut) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;  // blank lines carry nothing
        if (line[0] == '#') {
            if (!sawHeader && line.compare(0, markLength, kCaptureMark) == 0 &&
                line.size() == markLength + 1 &&
                (line[markLength] == 'a' || line[markLength] == 'b'))
                info->host = line[markLength];
            if (sawHeader) ParseKeyMark(line, rows->size(), info);
            continue;
        }
        // The plug-in ends every line it writes: without its line feed, the game ended mid-line.
        if (cut && sawHeader && info->host != 0) {
            info->notes.push_back("line " + std::to_string(lineNo) +
                                  ": the last line is cut off (the capture ended while writing "
                                  "it); skipped");
            break;
        }
        const std::vector<std::string> fields = SplitFields(line);

        if (!sawHeader) {
            for (size_t i = 0; i < kColumns; ++i) {
                if (i >= fields.size()) {
                    *error = Where(lineNo, i + 1, names) + ": missing column \"" + names[i] +
                             "\" in the header";
                    return false;
                }
                if (fields[i] != names[i]) {
                    *error = Where(lineNo, i + 1, names) + ": expected header column \"" +
                             names[i] + "\", found " + Quoted(fields[i]);
                    return false;
                }
            }
            if (fields.size() > kColumns) {
                *error = Where(lineNo, kColumns + 1, names) + ": unexpected header column " +
                         Quoted(fields[kColumns]);
                return false;
            }
            sawHeader = true;
            continue;
        }

        if (fields.size() != kColumns) {
            const size_t column = fields.size() < kColumns ? fields.size() + 1 : kColumns + 1;
            *error = Where(lineNo, column, names) + ": " + std::to_string(fields.size()) +
                     " columns, expected " + std::to_string(kColumns);
            return false;
        }
        TraceRow row{};
        float values[kColumns];
        for (size_t i = 0; i < kColumns; ++i) {
            if (i == 1) {
                if (AllDigits(fields[i]) &&
                    (!ParseCount(fields[i], &row.tick) || row.tick > kMaxTicksPerRow)) {
                    *error = Where(lineNo, i + 1, names) + ": " + Quoted(fields[i]) +
                             " ticks before one update, more than " +
                             std::to_string(kMaxTicksPerRow);
                    return false;
                }
                if (!ParseCount(fields[i], &row.tick)) {
                    *error = Where(lineNo, i + 1, names) + ": " + Quoted(fields[i]) +
                             " is not a tick count (0, 1, 2, ...)";
                    return false;
                }
                continue;
            }
            if (!ParseFloat(fields[i], &values[i])) {
                *error =
                    Where(lineNo, i + 1, names) + ": " + Quoted(fields[i]) + " is not a number";
                return false;
            }
        }
        row.t = values[0];
        row.eye = {values[2], values[3], values[4]};
        row.target = {values[5], values[6], values[7]};
        row.up = {values[8], values[9], values[10]};
        for (size_t k = 0; k < 16; ++k) row.m[k] = values[11 + k];
        rows->push_back(row);
    }
    if (!sawHeader) {
        *error = Where(lineNo + 1, 1, names) + ": no header line (the trace is empty)";
        return false;
    }
    return true;
}

namespace {
void AppendNumber(std::string* out, float v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, ",%.9g", static_cast<double>(v));
    *out += buffer;
}
}  // namespace

void AppendResultLine(std::string* out, uint32_t frame, const TraceResult& r) {
    *out += std::to_string(frame);
    *out += ',';
    *out += r.path;
    AppendNumber(out, r.rollAngle);
    AppendNumber(out, r.rollTarget);
    AppendNumber(out, r.horizonBlend);
    AppendNumber(out, r.speed);
    AppendNumber(out, r.yawRate);
    AppendNumber(out, r.heading.x);
    AppendNumber(out, r.heading.y);
    AppendNumber(out, r.heading.z);
    for (float v : r.m) AppendNumber(out, v);
}
