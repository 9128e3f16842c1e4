/*
 * Replays drives through the camera controllers once per settings source and turns the outcome
 * into a table and a series in CSV form. One path simulates the scripted manoeuvres for each host
 * they apply to; the other takes a captured lap row by row, or in pieces on several lanes, and
 * writes its series as it goes. Both fill the same Results, indexed by source, manoeuvre and host,
 * which the renderers then read without changing. Source 0 is run but left out of the text output,
 * which begins at source 1. The global Settings is shared state, and both runs put it back to the
 * defaults before they return.
 */
#include "preview.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "number_text.h"
#include "replay/key_marks.h"
#include "replay/lap_stream.h"
#include "replay/replay_loop.h"

namespace preview {
namespace {

// Figures use NaN for "does not apply" and infinity for "did not happen", shown as "-" and
// "never". `fmt` must take exactly one floating-point value: "%.2f" turns 3.14159 into 3.14.
std::string Fixed(float v, const char* fmt) {
    if (std::isnan(v)) return "-";
    if (std::isinf(v)) return "never";
    char buf[32];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string HorizonRange(const Metrics& m) {
    if (std::isnan(m.HorizonMin)) return "-";
    char buf[40];
    // 0.005 is half a step of the second decimal, so a range too narrow to matter is shown as one
    // number. 1.000 to 1.003 prints "1.00", while 0.8 to 1.0 prints "0.80-1.00".
    if (std::fabs(m.HorizonMax - m.HorizonMin) < 0.005f)
        std::snprintf(buf, sizeof buf, "%.2f", m.HorizonMin);
    else
        std::snprintf(buf, sizeof buf, "%.2f-%.2f", m.HorizonMin, m.HorizonMax);
    return buf;
}

std::string Cells(const Outcome& o) {
    char buf[128];
    const Metrics& m = o.Figures;
    // With the plug-in off there is no roll to judge, so one padded text stands in for all the
    // columns and the figures are not looked at.
    if (o.Result.Disabled) {
        std::snprintf(buf, sizeof buf, "%-44s", "   (plug-in off)");
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%8s %6s %6s %8s %11s", Fixed(m.PeakDeg, "%.2f").c_str(),
                  Fixed(m.Rise90, "%.2f").c_str(), Fixed(m.OvershootPct, "%.0f").c_str(),
                  Fixed(m.Unwind, "%.2f").c_str(), HorizonRange(m).c_str());
    return buf;
}

// The prefix goes before each part, not once in front: two warnings x and y with "[1] " give "[1]
// x; [1] y". An empty list gives an empty string, which callers test before adding a separator of
// their own.
std::string Join(const std::vector<std::string>& parts, const std::string& prefix) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += "; ";
        out += prefix + p;
    }
    return out;
}

void SourceLines(std::string& out, const SettingsSource& s, const std::string& tag) {
    // A source without a path is named by its label. The tag is empty for a single file and "[1] "
    // or "[2] " when two are compared, matching the tags on the warnings in the table.
    out += tag + "settings: " + (s.Path.empty() ? s.Label : Printable(s.Path)) + "\n";
    if (!s.Readable) out += "  " + s.Problem + "\n";
    for (const std::string& n : s.Notes) out += "  note: " + n + "\n";
    for (const std::string& w : s.Warnings) out += "  warning: " + w + "\n";
}

}  // namespace

Results RunPreview(std::vector<SettingsSource> sources) {
    Results r;
    // The manoeuvres are built once and shared by all sources, so outcomes with the same index
    // belong to the same frames and can be set side by side.
    r.Manoeuvres = BuildManoeuvres();
    r.Sources = std::move(sources);
    r.Outcomes.resize(r.Sources.size());
    for (size_t s = 0; s < r.Sources.size(); ++s) {
        r.Outcomes[s].resize(r.Manoeuvres.size());
        for (size_t m = 0; m < r.Manoeuvres.size(); ++m) {
            const Manoeuvre& man = r.Manoeuvres[m];
            for (Host host : {Host::A, Host::B}) {
                // A manoeuvre may suit one host only: "jump" is not run for host A. Its outcome
                // slot is then left as it was created, and the renderers pass over slots that are
                // not Present.
                if (!(host == Host::A ? man.ForHostA : man.ForHostB)) continue;
                Outcome& o = r.Outcomes[s][m][host == Host::A ? 0 : 1];
                o.Present = true;
                o.Result = Simulate(man, host, r.Sources[s].Values);
                o.Figures = Analyse(man, host, o.Result, r.Sources[s].Values);
            }
        }
    }
    // Settings is global and outlives this call, so it ends at the defaults whichever source ran
    // last.
    Settings = kDefaultSettings;
    return r;
}

// The nine names must stay in step with the fields and their order in SeriesLine. main writes this
// line itself for a lap; RenderCsv puts it first for the scripted drives.
const char* const kSeriesHeader =
    "settings,manoeuvre,host,time,view_roll_deg,roll_angle_deg,horizon,lat_g,path\n";

namespace {
// "%zu,%s,%s,%.4f,%.6g,%.6g,%.6g,%.6g,%s\n" of the sample, by PutNumber.
int SeriesLine(char* line, size_t size, size_t source, const char* id, int host, const Sample& x) {
    // `at` is the write position and doubles as the error state: once something does not fit it
    // turns null, the later steps do nothing, and the slower printf at the end takes over the
    // whole line.
    char* at = line;
    char* const end = line + size;
    const auto put = [&](const char* text) {
        for (; at != nullptr && *text; ++text) {
            // The test comes before the write, so a text that exactly fills the buffer still
            // passes and the next character does not.
            if (at == end) return void(at = nullptr);
            *at++ = *text;
        }
    };
    const auto comma = [&] { put(","); };
    char count[24];
    std::snprintf(count, sizeof count, "%zu", source);
    put(count);
    comma();
    put(id);
    comma();
    put(host == 0 ? "A" : "B");
    comma();
    // PutNumber needs a real position, so it is skipped once the line has overflowed. Its own null
    // result marks an overflow in the same way.
    if (at) at = PutNumber(at, end, x.Time, NumberForm::Fixed, 4);
    // The order of these four values is that of the header's columns: view roll, roll angle,
    // horizon, lateral g.
    for (float v : {x.ViewRollDeg, x.RollAngleDeg, x.Horizon, x.LatG}) {
        comma();
        if (at) at = PutNumber(at, end, v, NumberForm::General, 6);
    }
    comma();
    // UpdatePath::None is what a source that is switched off gets, hence "off" in the path column.
    put(x.Path == UpdatePath::None ? "off" : UpdatePathName(x.Path));
    put("\n");
    if (at != nullptr) return static_cast<int>(at - line);
    // A line past `size` (a time of hundreds of digits): printf's own, cut to the line.
    const int n = std::snprintf(line, size, "%zu,%s,%s,%.4f,%.6g,%.6g,%.6g,%.6g,%s\n", source, id,
                         host == 0 ? "A" : "B", x.Time, x.ViewRollDeg, x.RollAngleDeg, x.Horizon,
                         x.LatG, x.Path == UpdatePath::None ? "off" : UpdatePathName(x.Path));
    // snprintf returns the length the full line would have had, not what was stored. With a size
    // of 256 and a line of 400 the result is 255; an encoding error counts as an empty line.
    return n < 0 ? 0 : std::min(n, static_cast<int>(size) - 1);
}
}  // namespace

// Returns 0 on success, 1 when the lap cannot be read, has no frames or the series cannot be
// written, and 3 when a replay step fails or the stream reports the lap as altered. `series` may
// be null, in which case no lines are built. `lap` is changed: its reader is used up and notes are
// added to it.
int RunLapPreview(std::vector<SettingsSource> sources, Lap* lap, std::FILE* series, Results* r,
                  std::string* error, unsigned lanes) {
    r->FreeLap = true;
    Manoeuvre man = LapHeading(*lap);  // the frames come from the rows, as they are read
    r->Sources = std::move(sources);
    // A lap counts as a single manoeuvre, and only the slot of the host it came from is filled.
    r->Outcomes.assign(r->Sources.size(), std::vector<std::array<Outcome, 2>>(1));
    const int h = lap->Which == Host::A ? 0 : 1;
    const size_t n = r->Sources.size();
    std::vector<LapReplay> replays;
    std::vector<RunTally> tallies;
    std::vector<SampleDigest> digests(n);
    // A lap held whole keeps every frame's sample (the tuner shows the lap frame by frame); one
    // read from a file of any length keeps the digest.
    const bool whole = !lap->Rows.empty();
    std::vector<std::vector<Sample>> every(whole ? n : 0);
    for (std::vector<Sample>& e : every) e.reserve(lap->Rows.size());
    // `replays`, `tallies`, `digests` and `keys` run parallel to the sources: index s means the
    // same settings file in each of them.
    replays.reserve(n);
    tallies.reserve(n);
    // The capture's key marks, as the replay takes them, per file with its own CompareFile.
    std::vector<KeyMarks> keys;
    keys.reserve(n);
    for (const SettingsSource& s : r->Sources) {
        replays.emplace_back(lap->Which == Host::A, s.Values);
        tallies.emplace_back(lap->Which, s.Values);
        keys.emplace_back(s.Path.empty() ? nullptr : s.Path.c_str());
    }
    LapClock clock;
    size_t heldKeys = 0;
    // Hands each source the key marks due by the coming row. It runs before that row is counted,
    // so clock.Frames is the row's index from zero: ahead of the first row it is 0, and marks of
    // frame 0 are taken. `heldKeys` only moves forward, which relies on the held marks being in
    // frame order.
    const auto takeKeys = [&]() {
        std::vector<TraceKeyMark> marks;
        if (!lap->Rows.empty()) {
            for (; heldKeys < lap->Keys.size() && lap->Keys[heldKeys].frame <= clock.Frames;
                 ++heldKeys)
                marks.push_back(lap->Keys[heldKeys]);
        } else {
            marks = lap->Reader.TakeKeyMarks();
        }
        for (const TraceKeyMark& k : marks)
            for (size_t s = 0; s < n; ++s) {
                replays[s].AddSwitch(keys[s].Switch(k));
                // The note is taken from each source but kept only for the previewed file, so a
                // comparison does not say the same thing twice.
                const std::string note = keys[s].TakeNote();
                // A lap held whole is run again at every change: its note is said once.
                if (!note.empty() && s == 1 &&
                    std::find(lap->Notes.begin(), lap->Notes.end(), note) == lap->Notes.end())
                    lap->Notes.push_back(note);
            }
    };
    TraceRow row;
    TraceReader::Step step;
    std::string buffer;
    char line[256];
    std::vector<Sample> now(n);
    // A lap held whole is run from its rows, any other read from the file as it goes.
    size_t held = 0;
    // Gives both kinds of lap the same interface: the row lands in `row` and the step says whether
    // there was one. The reader can also report a failure, with its reason in `error`; held rows
    // can only come to an end.
    const auto next = [&]() {
        if (lap->Rows.empty()) return lap->Reader.Next(&row, error);
        if (held == lap->Rows.size()) return TraceReader::Step::End;
        row = lap->Rows[held++];
        return TraceReader::Step::Row;
    };
    // One row's samples, from each file's result (or the host's own matrix where it is off);
    // 1 when the series cannot be written.
    const auto take = [&](const TraceRow& row, const TraceResult* results,
                          const UpdatePath* paths) {
        // The clock advances exactly once per row, before the sources are visited, so their
        // samples share one time and the frame count is right for the checks below.
        const double t = clock.Next(row);
        // Only the first row is kept as a frame. With the closing one added after the replay, the
        // manoeuvre spans the lap without holding all its rows.
        if (clock.Frames == 1) man.Frames.push_back({t, row.tick > 0, row.eye, row.target, row.up});
        for (size_t s = 0; s < n; ++s) {
            const SettingsRecord& values = r->Sources[s].Values;
            const bool disabled = values.Enabled == 0.0f;
            // A disabled source still gives a sample for each row, so the sources stay aligned
            // frame by frame.
            now[s] = LapSample(row, results[s], paths[s], t, disabled, values);
            tallies[s].Add(now[s]);
            if (whole)
                every[s].push_back(now[s]);
            else
                digests[s].Add(now[s]);
            // Source 0 holds the defaults, which are tallied but not written, just as in
            // RenderCsv.
            if (series != nullptr && s >= 1) {
                buffer.append(
                    line, static_cast<size_t>(SeriesLine(line, sizeof line, s, "lap", h, now[s])));
            }
        }
        // More than two sources means a compared file is there: 1 and 2 are the two files. Their
        // samples from this same row are still in `now`.
        if (n > 2) {
            const float d = std::fabs(now[1].ViewRollDeg - now[2].ViewRollDeg);
            // Strictly greater, so the earliest of several equal differences is the one reported,
            // and a NaN difference is passed over.
            if (d > r->LargestDifferenceDeg) {
                r->LargestDifferenceDeg = d;
                // The clock has already counted this row, so one is taken off to give its index
                // from zero: the first row is frame 0.
                r->LargestDifferenceFrame = clock.Frames - 1;
                r->LargestDifferenceTime = t;
            }
        }
        // Lines gather to 64 KiB before a write, which spares a call per row. Without a series
        // nothing is ever appended, so the null file is not reached here.
        if (buffer.size() >= (size_t(1) << 16)) {
            if (std::fwrite(buffer.data(), 1, buffer.size(), series) != buffer.size()) {
                *error = std::string("cannot write the series: ") + std::strerror(errno);
                return 1;
            }
            buffer.clear();
        }
        return 0;
    };
    std::vector<TraceResult> results(n);
    std::vector<UpdatePath> paths(n);
    // A pipe gives its rows as they come: row by row.
    struct stat st;
    // Working in pieces needs a file that can be read at more than one place. A path that cannot
    // be examined also falls back to one lane.
    if (stat(lap->Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) lanes = 1;
    if (lanes > 1 && !whole) {
        // The lap in pieces on the lanes: a run per file the plug-in would hook with.
        std::vector<LapRun> runs;
        // Maps a source to its run, with n meaning "no run". With three sources of which the
        // middle one is off, runOf is 0, 3, 1 and there are two runs.
        std::vector<size_t> runOf(n, n);
        for (size_t s = 0; s < n; ++s) {
            if (r->Sources[s].Values.Enabled == 0.0f) continue;
            runOf[s] = runs.size();
            runs.push_back(LapRun{r->Sources[s].Values, {}, &keys[s]});
        }
        // With every source off the rows must still be delivered, because the samples and the
        // clock come from them. This run provides them; its results are not used, as runOf is n
        // throughout.
        if (runs.empty()) runs.push_back(LapRun{kDefaultSettings, {}, nullptr});
        LapStream::Options options;
        options.Lanes = lanes;
        LapStream stream(lap->Which == Host::A, std::move(runs), options, nullptr);
        // Keeps the code of a failed `take`, since the callback can only say yes or no. Run then
        // ends as Undelivered and this code is what gets returned.
        int code = 0;
        LapStream::Result result = LapStream::Result::Unreadable;
        if (!stream.Start()) {
            *error = "cannot start " + std::to_string(lanes) + " lanes";
        } else {
            result = stream.Run(
                &lap->Reader, lap->Path,
                [&](const LapPiece& piece, const std::string&) {
                    // Rows of a piece are handed on one at a time in order, through the same
                    // `take` as the single-lane path, so clock, tallies and series work alike in
                    // both.
                    for (size_t i = 0; i < piece.Count; ++i) {
                        for (size_t s = 0; s < n; ++s) {
                            results[s] = runOf[s] < n ? piece.Results[runOf[s]][i] : TraceResult{};
                            paths[s] = runOf[s] < n ? piece.Paths[runOf[s]][i] : UpdatePath::None;
                        }
                        // Returning false stops the stream at the first row whose series lines
                        // could not be written.
                        if ((code = take(piece.Rows[i], results.data(), paths.data())) != 0)
                            return false;
                    }
                    return true;
                },
                [] { return true; }, [] { return false; }, error);
        }
        for (size_t s = 0; s < n; ++s) {
            const std::string note = keys[s].TakeNote();
            if (!note.empty() && s == 1) lap->Notes.push_back(note);
        }
        // Done before the results are told apart, so that the early returns below also leave the
        // global at its defaults.
        Settings = kDefaultSettings;
        if (result == LapStream::Result::Undelivered) return code;
        if (result == LapStream::Result::Altered) return 3;
        if (result != LapStream::Result::Done) return 1;
        for (const std::string& note : stream.Notes) lap->Notes.push_back(note);
        // The stream went through to the end, so the checks shared with the row-by-row path must
        // see a normal finish.
        step = TraceReader::Step::End;
    } else {
        while ((step = next()) == TraceReader::Step::Row) {
            // Switches must be in place before the row they belong to is replayed; after the loop
            // below they would act one frame late.
            takeKeys();
            for (size_t s = 0; s < n; ++s) {
                // Both entries are cleared for each row, since a disabled source is not stepped
                // and its sample must come from the empty result and the None path.
                results[s] = TraceResult{};
                paths[s] = UpdatePath::None;
                if (r->Sources[s].Values.Enabled != 0.0f &&
                    !replays[s].Step(row, &results[s], &paths[s], error)) {
                    Settings = kDefaultSettings;
                    return 3;
                }
            }
            if (take(row, results.data(), paths.data()) != 0) {
                Settings = kDefaultSettings;
                return 1;
            }
        }
    }
    Settings = kDefaultSettings;
    if (step == TraceReader::Step::Failed) return 1;
    // Only a lap read row by row has its notes collected from the reader here. The lanes have
    // already added the stream's notes, and a lap held whole does not use its reader.
    if (lap->Rows.empty() && !(lanes > 1))
        for (std::string& note : lap->Reader.TakeNotes()) lap->Notes.push_back(std::move(note));
    // Checked before the closing frame is added, which would otherwise make an empty lap look like
    // one that has a span.
    if (clock.Frames == 0) {
        *error = PrintableText(lap->Path, 4096) + ": no frames after the header";
        return 1;
    }
    // Writes what is left below the 64 KiB mark, so a short lap is written entirely here.
    if (series != nullptr &&
        std::fwrite(buffer.data(), 1, buffer.size(), series) != buffer.size()) {
        *error = std::string("cannot write the series: ") + std::strerror(errno);
        return 1;
    }
    clock.End();
    // Only the time of this frame carries meaning: it marks where the lap ends. Eye, target and up
    // are blank and must not be drawn or measured.
    man.Frames.push_back({clock.Last, false, {}, {}, {}});
    man.Marks = clock.Marks;
    r->LapFrames = clock.Frames;
    r->LapSeconds = clock.Last;
    r->LapClockReport = clock.Report();
    for (size_t s = 0; s < n; ++s) {
        Outcome& o = r->Outcomes[s][0][h];
        o.Present = true;
        o.Result.Disabled = r->Sources[s].Values.Enabled == 0.0f;
        if (whole) {
            o.Result.Samples = std::move(every[s]);
        } else {
            o.Result.Samples = digests[s].Samples();
            // Digested samples lie further apart the longer the lap is, so the limit grows with
            // their span: 0.2 s gives 0.5, while 0.04 s or less stays at the floor of 0.1.
            o.Result.JoinWithin = std::max(0.1, 2.5 * digests[s].SpanSeconds());
        }
        // The tallies saw each row, so the figures do not depend on whether the samples were kept
        // whole or digested.
        o.Figures = tallies[s].Figures(o.Result.Disabled);
    }
    r->Manoeuvres = {std::move(man)};
    return 0;
}

namespace {

// Both forms are 29 characters wide for ordinary values: columns of 8, 8 and 11 with two blanks,
// or the text padded to 29. The heading in LapTable is built to the same width, so a change here
// needs one there.
std::string LapCells(const Outcome& o) {
    char buf[96];
    if (o.Result.Disabled) {
        std::snprintf(buf, sizeof buf, "%-29s", "   (plug-in off)");
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%8s %8s %11s", Fixed(o.Figures.PeakDeg, "%.2f").c_str(),
                  Fixed(o.Figures.MeanDeg, "%.2f").c_str(), HorizonRange(o.Figures).c_str());
    return buf;
}

// A free lap has no scripted corner to time a wind-in or an unwind against: the table keeps to
// what the whole lap shows, and with two files where they part most.
std::string LapTable(const Results& r) {
    std::string out;
    const bool compare = r.Compare();
    SourceLines(out, r.Sources[1], compare ? "[1] " : "");
    if (compare) SourceLines(out, r.Sources[2], "[2] ");
    out += "\n";
    const Manoeuvre& man = r.Manoeuvres[0];
    // Must name the slot RunLapPreview filled, the other host's being unused for a lap.
    const int h = man.ForHostA ? 0 : 1;
    const char* host = h == 0 ? "A" : "B";
    const char* cols = "peak deg mean deg     horizon";
    char line[512];
    const Outcome& a = r.Outcomes[1][0][h];
    if (compare) {
        const Outcome& b = r.Outcomes[2][0][h];
        std::snprintf(line, sizeof line, "%-30s %4s | %-29s | %-29s | %s\n", "", "",
                      ("[1] " + r.Sources[1].Label).c_str(), ("[2] " + r.Sources[2].Label).c_str(),
                      "");
        out += line;
        std::snprintf(line, sizeof line, "%-30s %4s | %29s | %29s | %s\n", "lap", "host", cols,
                      cols, "warnings");
        out += line;
        std::string w = Join(a.Figures.Warnings, "[1] ");
        const std::string w2 = Join(b.Figures.Warnings, "[2] ");
        if (!w.empty() && !w2.empty()) w += "; ";
        w += w2;
        std::snprintf(line, sizeof line, "%-30s %4s | %s | %s | ", man.Title.c_str(), host,
                      LapCells(a).c_str(), LapCells(b).c_str());
        // Warnings are added outside the fixed buffer, so their length is not limited by it.
        out += line + w;
    } else {
        std::snprintf(line, sizeof line, "%-30s %4s %29s  %s\n", "lap", "host", cols, "warnings");
        out += line;
        std::snprintf(line, sizeof line, "%-30s %4s %s  ", man.Title.c_str(), host,
                      LapCells(a).c_str());
        out += line + Join(a.Figures.Warnings, "");
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // The row ends in blanks when there are no warnings; these are stripped before the line break
    // goes on.
    out += "\n";
    std::snprintf(line, sizeof line, "\n%zu frames, %.1f s\n", r.LapFrames, r.LapSeconds);
    out += line;
    if (!r.LapClockReport.empty()) out += "note: " + r.LapClockReport + "\n";
    if (compare) {
        std::snprintf(line, sizeof line,
                      "largest roll difference: %.2f deg at %.2f s (frame %zu)\n",
                      r.LargestDifferenceDeg, r.LargestDifferenceTime, r.LargestDifferenceFrame);
        out += line;
    }
    out +=
        "\npeak: largest roll of the view; mean: its mean size over the lap; horizon: the "
        "horizon factor's range (host A keeps 1.0).\n";
    return out;
}

}  // namespace

std::string RenderTable(const Results& r) {
    // A captured lap goes to its own table, because rise, overshoot and unwind need the corner
    // times that only a scripted drive has.
    if (r.FreeLap) return LapTable(r);
    std::string out;
    const bool compare = r.Compare();
    SourceLines(out, r.Sources[1], compare ? "[1] " : "");
    if (compare) SourceLines(out, r.Sources[2], "[2] ");
    out += "\n";
    const char* cols = "peak deg  t90 s over %  unwind s     horizon";
    char line[512];
    if (compare) {
        std::snprintf(line, sizeof line, "%-30s %4s | %-44s | %-44s | %s\n", "", "",
                      ("[1] " + r.Sources[1].Label).c_str(), ("[2] " + r.Sources[2].Label).c_str(),
                      "");
        out += line;
        std::snprintf(line, sizeof line, "%-30s %4s | %44s | %44s | %s\n", "manoeuvre", "host",
                      cols, cols, "warnings");
    } else {
        std::snprintf(line, sizeof line, "%-30s %4s %44s  %s\n", "manoeuvre", "host", cols,
                      "warnings");
    }
    out += line;
    for (size_t m = 0; m < r.Manoeuvres.size(); ++m) {
        for (int h = 0; h < 2; ++h) {
            const Outcome& a = r.Outcomes[1][m][h];
            // Testing the first file is enough for both: whether a slot is present depends on the
            // manoeuvre and the host, not on the settings.
            if (!a.Present) continue;
            const char* host = h == 0 ? "A" : "B";
            if (compare) {
                const Outcome& b = r.Outcomes[2][m][h];
                std::string w = Join(a.Figures.Warnings, "[1] ");
                const std::string w2 = Join(b.Figures.Warnings, "[2] ");
                // The separator is added only when both files have warnings, so the cell neither
                // starts nor ends with "; ".
                if (!w.empty() && !w2.empty()) w += "; ";
                w += w2;
                std::snprintf(line, sizeof line, "%-30s %4s | %s | %s | ",
                              r.Manoeuvres[m].Title.c_str(), host, Cells(a).c_str(),
                              Cells(b).c_str());
                out += line + w;
            } else {
                std::snprintf(line, sizeof line, "%-30s %4s %s  ", r.Manoeuvres[m].Title.c_str(),
                              host, Cells(a).c_str());
                out += line + Join(a.Figures.Warnings, "");
            }
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += "\n";
        }
    }
    out +=
        "\npeak: largest roll of the view; t90: corner entry to 90% of the steady roll; over: "
        "overshoot past it;\nunwind: exit to below 0.5 deg for good; horizon: the horizon "
        "factor's range (host A keeps 1.0).\n";
    return out;
}

std::string RenderCsv(const Results& r) {
    // Rows are grouped by file, then manoeuvre, then host, and follow time within each group. The
    // number in the first column is the source's index, so the previewed file is 1 and the
    // compared one 2.
    std::string out = kSeriesHeader;
    char line[256];
    for (size_t s = 1; s < r.Sources.size(); ++s)
        for (size_t m = 0; m < r.Manoeuvres.size(); ++m)
            for (int h = 0; h < 2; ++h) {
                const Outcome& o = r.Outcomes[s][m][h];
                if (!o.Present) continue;
                for (const Sample& x : o.Result.Samples) {
                    SeriesLine(line, sizeof line, s, r.Manoeuvres[m].Id.c_str(), h, x);
                    out += line;
                }
            }
    return out;
}

}  // namespace preview
