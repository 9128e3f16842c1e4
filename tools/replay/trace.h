// The trace CSV: input rows (what the host hands the detour) and output rows (what came out).
// One grammar and one set of messages for every command that reads a trace: the native replay
// and the simulated hosts (./run host --trace, ./run replay --wine) share this file.
#pragma once

#include <cstdint>
#include <cstdio>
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

// No line of a trace is near this long (a row of 27 numbers, even with long ones written out);
// a longer one is refused rather than held. Comments are passed over at any length, only their
// start kept.
constexpr size_t kLongestLine = size_t(1) << 20;
constexpr size_t kKeptOfAComment = 256;  // enough for the capture's first line
std::string TooLongLine(size_t line);    // "line N: longer than ..."

// More ticks than this before one camera update is no game's frame (and would run for minutes).
constexpr uint32_t kMaxTicksPerRow = 1000;

// A capture's "# key: ..." line: before row `frame`, a key of the player's switched to the
// game's view or back, or to CompareFile's settings or back.
struct TraceKeyMark {
    size_t frame;
    bool gameView;
    bool compareFile;
};

// What a trace says about itself besides its rows. Lines starting with '#' are comments; a
// capture made by the plug-in starts with kCaptureMark and the host letter ("# KRV.CameraMod
// capture: host=a"), and a frame the plug-in could not queue leaves a comment where it was. A
// player's editor may have saved the file: a UTF-8 byte order mark before the first line and
// the host letter in upper case are taken as the plug-in's own.
struct TraceInfo {
    char host = 0;  // 'a' or 'b' for a capture, else 0
    // The capture line's letter when it names no host there is ("host=c"), for the message.
    char unknownHost = 0;
    std::vector<TraceKeyMark> keys;
    // Rows the reader passed over, each as "line N: why", for the command to print.
    std::vector<std::string> notes;
};
extern const char* const kCaptureMark;

// What a command says of a trace with no host it knows and no --host: "NAME does not say ..."
// or "NAME names host "c", ..." (NAME as given, printable).
std::string NoHostMessage(const std::string& name, const TraceInfo& info);

// The grammar one line at a time, so that a trace of any length is read in memory that does
// not grow with it. Feed the lines in order (without their line feed; `cut` for a last line that
// had none), then End. A line gives a row, nothing (comments, blank lines, the header) or an
// error naming the line and column.
class TraceParser {
  public:
    enum class Result { Row, Nothing, Failed };
    Result Line(const char* data, size_t size, bool cut, TraceRow* row, std::string* error);
    // After the last line: false with `error` when there was no header.
    bool End(std::string* error) const;
    bool SawHeader() const { return sawHeader_; }
    size_t LineNumber() const { return lineNo_; }
    // A parser for lines further on in a trace whose header was read: `lines` lines before the
    // next, `host` the capture's (0 for a plain trace). Its rows and key marks count from 0.
    void Resume(char host, size_t lines);
    TraceInfo Info;

  private:
    size_t lineNo_ = 0;
    size_t rows_ = 0;  // rows given so far
    bool sawHeader_ = false;
    bool stopped_ = false;  // a cut last line of a capture: nothing after it counts
};

// A trace file read row by row: Open reads up to and including the header (so that a
// capture's host is known before its first row), Next gives the rows. Messages are those of
// ReadTraceFile. The file may be a pipe: nothing is read twice and nothing is sought.
class TraceReader {
  public:
    TraceReader() = default;
    TraceReader(const TraceReader&) = delete;
    TraceReader& operator=(const TraceReader&) = delete;
    ~TraceReader();
    bool Open(const char* path, const char* shownName, std::string* error);
    // A file of a trace's lines further on, without its header (a piece of a lap cut at line
    // boundaries, as the tuner's workers read one each): `host` the capture's, `lines` lines
    // before its first. Its rows and key marks count from 0.
    bool OpenPart(const char* path, const char* shownName, char host, size_t lines,
                  std::string* error);
    enum class Step { Row, End, Failed };
    Step Next(TraceRow* row, std::string* error);
    // The reader's notes so far, each named as ReadTraceFile names them; TakeNotes hands the
    // new ones over (so that a command prints each once, when it comes).
    const TraceInfo& Info() const { return parser_.Info; }
    std::vector<std::string> TakeNotes();
    // The capture's key marks read so far and not yet taken (each names the row it comes
    // before), handed over, so that a lap of any length holds none of them for long.
    std::vector<TraceKeyMark> TakeKeyMarks();
    // For a reader of the rest of its own (LapStream): the bytes read past the last line given,
    // the file, and the lines given so far. This reader reads no more.
    std::FILE* TakeRest(std::string* bytes, size_t* lines);

  private:
    bool ReadLine(std::string* error);  // into line_; false at the end of the file or an error
    // line_ through the parser: a row, an error, or End for a line that carries no row.
    Step Feed(TraceRow* row, std::string* error);
    std::FILE* file_ = nullptr;
    std::string name_;
    TraceParser parser_;
    std::vector<char> buffer_;
    size_t at_ = 0, filled_ = 0;
    std::string line_;
    bool lineCut_ = false, atEnd_ = false;
    size_t notesTaken_ = 0;
};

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
