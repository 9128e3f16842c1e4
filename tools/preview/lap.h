// A lap driven in the game (a capture, or any trace) as the preview's one manoeuvre: the rows go
// through the replay's loop, the same as `./run replay`, and come out as the preview's samples.
// A lap is read once, row by row, whatever its length: the table gets its figures gathered as
// the rows go by, the chart a digest of bounded size, the series file every row as it comes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "manoeuvres.h"
#include "replay/trace.h"
#include "settings/settings.h"
#include "simulate.h"

namespace preview {

struct Lap {
    std::string Path;  // as given
    Host Which = Host::A;
    std::vector<TraceRow> Rows;      // a lap held whole (LapManoeuvre, and a lap run again and
                                     // again, as the tuner does); ReadLap leaves it empty
    std::vector<TraceKeyMark> Keys;  // of a lap held whole: its key marks (the reader's)
    std::vector<std::string> Notes;  // the reader's: rows it passed over, a cut last line
    TraceReader Reader;              // after ReadLap: at the lap's first row
};

enum class LapStatus {
    Read,
    Unreadable,  // not there, not a trace, or no rows: exit 1
    NoHost,      // a plain trace without --host: a usage error
    WrongHost,   // --host says otherwise than the capture
};

// Opens the trace at `path` and reads it through its first row; `host` is 'a', 'b', or 0 to
// take the capture's own. `message` says what went wrong, naming the file.
LapStatus ReadLap(const std::string& path, char host, Lap* lap, std::string* message);

// The lap's clock, frame by frame: seconds from its first row. A reading that is no drive's time
// (not finite, outside what the frame clock takes from a host, backwards, or a leap of more
// than kLongestStep either way) is put one 60 Hz frame after the frame before; after a leap
// the clock goes on from there. The spans without ticks come out as marks, at most kMostMarks
// of them (neighbours merged beyond that).
class LapClock {
  public:
    static constexpr double kLongestStep = 60.0;
    static constexpr size_t kMostMarks = 256;
    double Next(const TraceRow& row);  // the frame's time
    void End();                        // closes a span without ticks at the lap's end
    std::vector<Mark> Marks;
    size_t Frames = 0;
    double Last = 0.0;
    // Readings that were no drive's time, by kind.
    size_t NotFinite = 0, OutOfRange = 0, Backwards = 0, Leaps = 0;
    bool Irregular() const { return NotFinite + OutOfRange + Backwards + Leaps > 0; }
    std::string Report() const;  // for the table: what the clock did, empty when regular
    // The clock as bytes, to be counted on from there in another process (the tuner page's
    // workers each count a piece of one lap), and back: false for bytes no Save wrote.
    std::string Save() const;
    bool Load(const std::string& bytes);

  private:
    double origin_ = 0.0;
    bool haveOrigin_ = false, quiet_ = false;
    double quietFrom_ = 0.0;
};

// The lap as a manoeuvre: its frames on the lap's own clock, the spans without ticks as marks,
// no scripted corner or exit (a free lap has none to measure against). From the rows held.
Manoeuvre LapManoeuvre(const Lap& lap);
// The same without frames or marks: its name and host only.
Manoeuvre LapHeading(const Lap& lap);

// The samples a chart of the lap needs, in bounded memory: per span of the lap's clock the
// first and last sample and those with the lowest and highest roll and horizon factor, so that
// every peak is drawn as it was. Spans widen (neighbours merged) as the lap grows.
class SampleDigest {
  public:
    static constexpr size_t kMostSpans = 2048;
    void Add(const Sample& x);
    std::vector<Sample> Samples() const;  // in time order
    double SpanSeconds() const { return width_; }

  private:
    struct Span {
        bool Used = false;
        Sample First, Last, RollLo, RollHi, HorizonLo, HorizonHi;
        bool HasRoll = false, HasHorizon = false;
    };
    static void Merge(Span* into, const Span& later);
    std::vector<Span> spans_;
    double width_ = 1.0 / 60.0;
};

// The roll of a view matrix about its view direction against the world axis `world`, radians.
float ViewRollAbout(const float* matrix, Vec3 world);

// One sample of the lap's row `row` (replayed as `result`, `path`), at `time`.
Sample LapSample(const TraceRow& row, const TraceResult& result, UpdatePath path, double time,
                 bool disabled, const SettingsRecord& settings);

}  // namespace preview
