// replay [--host a|b] [--ini FILE] [--ini-at FRAME:FILE ...] [--compare OTHER.ini] TRACE.csv:
// drives a trace through the native core's camera update detour, one call per row, and prints
// what came out as CSV on stdout. A capture made by the plug-in names its host, so --host may be
// left out for one. --compare runs the lap a second time with OTHER.ini and prints the two side
// by side instead (frame, clock, and per settings file the path, the roll in degrees and the
// horizon factor), with a summary of each on stderr. --ini-at switches to another settings file
// before that frame's update, the way the plug-in takes up a file saved while the game runs
// (LiveTuning): the file is read from the defaults, Enabled and LiveTuning stay as they were, and
// the motion state carries on. The loop itself (replay_loop.cpp) is the preview's too.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "replay/key_marks.h"
#include "replay/lap_stream.h"
#include "replay_loop.h"
#include "settings/key_names.h"
#include "settings/settings.h"
#include "trace.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: replay [--host a|b] [--ini FILE] [--ini-at FRAME:FILE ...] "
                 "[--compare OTHER.ini] TRACE.csv\n");
    return 2;
}

// FRAME:FILE, FRAME a decimal frame number.
bool ParseSwitch(const char* text, SettingsSwitch* out) {
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr || colon == text || colon[1] == '\0') return false;
    for (const char* p = text; p < colon; ++p)
        if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    const unsigned long long frame = std::strtoull(text, &end, 10);
    if (end != colon) return false;
    out->frame = static_cast<size_t>(frame);
    out->file = colon + 1;
    return true;
}

// Whether the settings file can be read through; the plug-in's loader would pass over a file it
// cannot read without a word, and a file named on the command line is meant to be read.
bool Readable(const char* path, std::string* why) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        *why = std::strerror(errno);
        return false;
    }
    char chunk[4096];
    while (std::fread(chunk, 1, sizeof chunk, f) == sizeof chunk) {
    }
    const bool ok = std::ferror(f) == 0;
    if (!ok) *why = std::strerror(errno);
    std::fclose(f);
    return ok;
}

// An option's value, or null with a message when there is none (the next option is no value).
const char* OptionValue(int argc, char** argv, int* i, const char* what) {
    if (*i + 1 >= argc || std::strncmp(argv[*i + 1], "--", 2) == 0) {
        std::fprintf(stderr, "replay: %s needs a value (%s)\n", argv[*i], what);
        return nullptr;
    }
    return argv[++*i];
}

constexpr float kRadToDeg = 57.29578f;

const char* const kCompareHeader =
    "frame,t,path,roll_deg,horizon_blend,compare_path,compare_roll_deg,compare_horizon_blend";

void AppendNumber(std::string* out, double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, ",%.6g", v);
    *out += buffer;
}

void AppendCompareLine(std::string* out, size_t frame, float t, const TraceResult& a,
                       const TraceResult& b) {
    *out += std::to_string(frame);
    AppendNumber(out, t);
    *out += ',';
    *out += a.path;
    AppendNumber(out, a.rollAngle * kRadToDeg);
    AppendNumber(out, a.horizonBlend);
    *out += ',';
    *out += b.path;
    AppendNumber(out, b.rollAngle * kRadToDeg);
    AppendNumber(out, b.horizonBlend);
    *out += '\n';
}

// The figures of one run over the lap, gathered row by row.
struct RollTally {
    float peak = 0.0f;
    double sum = 0.0;
    size_t rows = 0;
    void Add(const TraceResult& r) {
        const float roll = std::fabs(r.rollAngle * kRadToDeg);
        if (roll > peak) peak = roll;
        sum += roll;
        ++rows;
    }
    void Print(const char* name) const {
        const double mean = rows == 0 ? 0.0 : sum / static_cast<double>(rows);
        std::fprintf(stderr, "replay: %s: peak roll %.2f deg, mean roll %.2f deg\n", name, peak,
                     mean);
    }
};

// Standard output, written as the rows come, except that the first kHeldBytes are held: a trace
// that turns out bad in its first rows then leaves no half table behind.
class Output {
  public:
    static constexpr size_t kHeldBytes = size_t(256) << 10;
    static constexpr size_t kChunkBytes = size_t(16) << 10;
    std::string text;
    bool Emit() {  // after a row
        if (text.size() < (held_ ? kHeldBytes : kChunkBytes)) return true;
        held_ = false;
        return Write();
    }
    bool Finish() { return Write() && std::fflush(stdout) == 0; }
    // Everything out, held or not, before another writes to standard output.
    bool Flush() {
        held_ = false;
        return Finish();
    }
    bool Holding() const { return held_; }

  private:
    bool Write() {
        const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
        text.clear();
        return ok;
    }
    bool held_ = true;
};

// A piece's output lines, made on its lane.
void FormatRows(const LapPiece& piece, std::string* text) {
    for (size_t i = 0; i < piece.Count; ++i) {
        AppendResultLine(text, static_cast<uint32_t>(piece.FirstFrame + i), piece.Results[0][i]);
        *text += '\n';
    }
}

void FormatCompareRows(const LapPiece& piece, std::string* text) {
    for (size_t i = 0; i < piece.Count; ++i)
        AppendCompareLine(text, piece.FirstFrame + i, piece.Rows[i].t, piece.Results[0][i],
                          piece.Results[1][i]);
}

bool ParseCount(const char* text, unsigned long long* n) {
    if (*text == '\0' || std::strlen(text) > 12) return false;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return false;
    *n = std::strtoull(text, nullptr, 10);
    return true;
}

int CannotWrite() {
    std::fprintf(stderr, "replay: cannot write the output to standard output: %s\n",
                 std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* host = nullptr;
    const char* ini = nullptr;
    const char* tracePath = nullptr;
    const char* compare = nullptr;
    std::vector<SettingsSwitch> switches;
    unsigned threads = std::min(Lanes::Available(), 64u);
    LapStream::Options pieceOptions;
    bool reportPieces = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--host") == 0) {
            if ((host = OptionValue(argc, argv, &i, "a or b")) == nullptr) return 2;
        } else if (std::strcmp(argv[i], "--ini") == 0) {
            if ((ini = OptionValue(argc, argv, &i, "a settings file")) == nullptr) return 2;
        } else if (std::strcmp(argv[i], "--compare") == 0) {
            if ((compare = OptionValue(argc, argv, &i, "a second settings file")) == nullptr)
                return 2;
        } else if (std::strcmp(argv[i], "--ini-at") == 0) {
            const char* value = OptionValue(argc, argv, &i, "FRAME:FILE");
            if (value == nullptr) return 2;
            SettingsSwitch sw{};
            if (!ParseSwitch(value, &sw)) {
                std::fprintf(stderr, "replay: --ini-at wants FRAME:FILE, not \"%s\"\n",
                             PrintableText(value).c_str());
                return 2;
            }
            switches.push_back(sw);
        } else if (std::strcmp(argv[i], "--threads") == 0 ||
                   std::strcmp(argv[i], "--piece-bytes") == 0 ||
                   std::strcmp(argv[i], "--warm-up") == 0) {
            const char* value = OptionValue(argc, argv, &i, "a number");
            unsigned long long n = 0;
            if (value == nullptr || !ParseCount(value, &n) ||
                (std::strcmp(argv[i - 1], "--warm-up") != 0 && n == 0) ||
                (std::strcmp(argv[i - 1], "--threads") == 0 && n > 64)) {
                std::fprintf(stderr, "replay: %s wants a number%s\n", argv[i - 1],
                             std::strcmp(argv[i - 1], "--threads") == 0 ? " from 1 to 64" : "");
                return 2;
            }
            if (std::strcmp(argv[i - 1], "--threads") == 0) threads = static_cast<unsigned>(n);
            if (std::strcmp(argv[i - 1], "--piece-bytes") == 0) pieceOptions.PieceBytes = n;
            if (std::strcmp(argv[i - 1], "--warm-up") == 0) pieceOptions.WarmUp = n;
        } else if (std::strcmp(argv[i], "--report-pieces") == 0) {
            reportPieces = true;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return Usage();
        } else if (tracePath == nullptr) {
            tracePath = argv[i];
        } else {
            return Usage();
        }
    }
    if (tracePath == nullptr) return Usage();
    pieceOptions.Lanes = threads;
    if (host != nullptr && std::strcmp(host, "a") != 0 && std::strcmp(host, "b") != 0) {
        std::fprintf(stderr, "replay: --host must be a or b, not \"%s\"\n",
                     PrintableText(host).c_str());
        return 2;
    }
    if (compare != nullptr && !switches.empty()) {
        std::fprintf(stderr, "replay: --compare and --ini-at do not go together\n");
        return 2;
    }

    std::string error;
    TraceReader reader;
    if (!reader.Open(tracePath, tracePath, &error)) {
        std::fprintf(stderr, "replay: %s\n", error.c_str());
        return 1;
    }
    const TraceInfo& info = reader.Info();
    if (host == nullptr && info.host == 0) {
        std::fprintf(stderr, "replay: %s\n", NoHostMessage(tracePath, info).c_str());
        return 2;
    }
    if (host != nullptr && info.host != 0 && host[0] != info.host) {
        std::fprintf(stderr, "replay: %s was captured in host %c, not host %s\n",
                     PrintableText(tracePath, 4096).c_str(), info.host, host);
        return 2;
    }
    const bool hostA = host != nullptr ? host[0] == 'a' : info.host == 'a';
    for (const char* file : {ini, compare}) {
        std::string why;
        if (file != nullptr && !Readable(file, &why)) {
            std::fprintf(stderr, "replay: cannot read %s: %s\n", PrintableText(file, 4096).c_str(),
                         why.c_str());
            return 1;
        }
    }
    if (ini != nullptr) LoadSettingsFrom(ini);
    for (const SettingsSwitch& s : switches) {
        std::string why;
        if (!Readable(s.file, &why)) {
            std::fprintf(stderr, "replay: cannot read %s: %s\n",
                         PrintableText(s.file, 4096).c_str(), why.c_str());
            return 1;
        }
    }
    KeyMarks keys(ini);
    const SettingsRecord first = Settings;
    SettingsRecord second = kDefaultSettings;
    if (compare != nullptr) LoadSettingsInto(second, compare);

    RollTally tallyA, tallyB;
    float largest = 0.0f;
    size_t largestAt = 0;
    Output out;
    out.text = compare == nullptr ? kTraceOutputHeader : kCompareHeader;
    out.text += '\n';
    const auto tally = [&](size_t frame, const TraceResult& a, const TraceResult& b) {
        tallyA.Add(a);
        tallyB.Add(b);
        const float d = std::fabs((a.rollAngle - b.rollAngle) * kRadToDeg);
        if (d > largest) {
            largest = d;
            largestAt = frame;
        }
    };
    size_t frames = 0;
    if (threads > 1) {
        // The lap in pieces on the lanes, each piece's lines made on its lane.
        std::vector<LapRun> runs(1);
        runs[0].Startup = first;
        runs[0].Switches = switches;
        runs[0].Keys = &keys;
        if (compare != nullptr) runs.push_back(LapRun{second, {}, nullptr});
        pieceOptions.OutputFd = 1;
        LapStream stream(hostA, std::move(runs), pieceOptions,
                         compare == nullptr ? &FormatRows : &FormatCompareRows);
        if (!stream.Start()) {
            std::fprintf(stderr, "replay: cannot start %u lanes\n", threads);
            return 1;
        }
        const LapStream::Result result = stream.Run(
            &reader, tracePath,
            [&](const LapPiece& piece, const std::string& text) {
                if (compare != nullptr)
                    for (size_t i = 0; i < piece.Count; ++i)
                        tally(piece.FirstFrame + i, piece.Results[0][i], piece.Results[1][i]);
                out.text += text;
                return out.Emit();
            },
            [&]() { return out.Flush(); }, [&]() { return out.Holding(); }, &error);
        const std::string note = keys.TakeNote();
        if (!note.empty()) std::fprintf(stderr, "replay: %s\n", note.c_str());
        if (result == LapStream::Result::Undelivered) return CannotWrite();
        if (result != LapStream::Result::Done) {
            std::fprintf(stderr, "replay: %s\n", error.c_str());
            return result == LapStream::Result::Altered ? 3 : 1;
        }
        for (const std::string& n : stream.Notes) std::fprintf(stderr, "replay: %s\n", n.c_str());
        if (reportPieces)
            std::fprintf(stderr, "replay: %zu pieces on %u lanes, %zu run on from the one before\n",
                         stream.Pieces, threads, stream.RunOn);
        frames = stream.Frames();
    } else {
        // Row by row: read, replay (twice with --compare, side by side), write.
        LapReplay replay(hostA, first, switches);
        LapReplay other(hostA, second);
        TraceRow row;
        TraceReader::Step step;
        while ((step = reader.Next(&row, &error)) == TraceReader::Step::Row) {
            const size_t frame = replay.Frames();
            for (const TraceKeyMark& k : reader.TakeKeyMarks()) replay.AddSwitch(keys.Switch(k));
            const std::string note = keys.TakeNote();
            if (!note.empty()) std::fprintf(stderr, "replay: %s\n", note.c_str());
            TraceResult a, b;
            UpdatePath path;
            if (!replay.Step(row, &a, &path, &error) ||
                (compare != nullptr && !other.Step(row, &b, &path, &error))) {
                std::fprintf(stderr, "replay: %s\n", error.c_str());
                return 3;
            }
            if (compare == nullptr) {
                AppendResultLine(&out.text, static_cast<uint32_t>(frame), a);
                out.text += '\n';
            } else {
                AppendCompareLine(&out.text, frame, row.t, a, b);
                tally(frame, a, b);
            }
            if (!out.Emit()) return CannotWrite();
        }
        if (step == TraceReader::Step::Failed) {
            std::fprintf(stderr, "replay: %s\n", error.c_str());
            return 1;
        }
        frames = replay.Frames();
    }
    for (const std::string& note : reader.TakeNotes())
        std::fprintf(stderr, "replay: %s\n", note.c_str());
    for (const SettingsSwitch& s : switches) {
        if (s.frame < frames) continue;
        std::fprintf(stderr, "replay: --ini-at %zu:%s: the trace has only %zu frames\n", s.frame,
                     PrintableText(s.file, 4096).c_str(), frames);
        return 2;
    }
    if (!out.Finish()) return CannotWrite();
    if (compare != nullptr) {
        const std::string firstName = PrintableText(ini != nullptr ? ini : "the defaults", 4096);
        const std::string secondName = PrintableText(compare, 4096);
        tallyA.Print(firstName.c_str());
        tallyB.Print(secondName.c_str());
        std::fprintf(stderr, "replay: largest roll difference %.2f deg at frame %zu\n", largest,
                     largestAt);
    }
    return 0;
}
