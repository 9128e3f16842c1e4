#include "tuner_glue.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <stdlib.h>
#include <unistd.h>

#include "platform/platform.h"
#include "preview.h"
#include "replay/key_marks.h"
#include "replay/replay_loop.h"
#include "replay/trace.h"
#include "settings/key_names.h"
#include "settings/settings.h"

namespace tuner {
namespace {

void AppendJsonString(std::string* out, const std::string& s) {
    *out += '"';
    // Unsigned matters: as a signed char, a byte of 0x80 or more would be negative and print as
    // eight hex digits, too long for the buffer.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            *out += buf;
        } else {
            *out += static_cast<char>(c);
        }
    }
    *out += '"';
}

// %.9g gives back the float's bits; JSON has no NaN or infinity, so those are strings.
void AppendFloat(std::string* out, double v) {
    if (std::isnan(v)) {
        *out += "\"nan\"";
    } else if (std::isinf(v)) {
        *out += v > 0 ? "\"inf\"" : "\"-inf\"";
    } else {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.9g", v);
        *out += buf;
    }
}

void AppendStrings(std::string* out, const std::vector<std::string>& list) {
    *out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) *out += ',';
        AppendJsonString(out, list[i]);
    }
    *out += ']';
}

// Copies the bytes, so the sign of zero and a NaN's payload survive and no aliasing rule is
// broken.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// The leading space separates the values: 1.0f gives " 3f800000".
void AppendBits(std::string* out, float f) {
    char buf[12];
    std::snprintf(buf, sizeof buf, " %08x", Bits(f));
    *out += buf;
}

// The field a key fills, found by reading a file that sets it alone: new keys need no table
// here. -1 for a text or a key that fills no number.
int FieldOf(const PluginKey& k) {
    if (k.Kind == SettingKind::Text) return -1;
    // A file of its own: tools running side by side must not read each other's probes.
    char probe[] = "/tmp/krv-tuner-probe-XXXXXX";
    // mkstemp writes the chosen name over the X's, so probe must be a writable array and holds the
    // real path from here on.
    const int fd = mkstemp(probe);
    if (fd < 0) return -1;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        // fdopen takes over the descriptor only when it succeeds; on failure it is still ours to
        // close.
        close(fd);
        std::remove(probe);
        return -1;
    }
    // -12345.75 needs 16 significant bits, so a float holds it exactly and the equality test below
    // can be strict. No default may have this value, and the reader must store it unaltered: a key
    // whose number it clamped would not be found.
    std::fprintf(f, "[%s]\n%s=-12345.75\n", k.Section, k.Key);
    // Closing writes out the buffered text, so it must come before the load.
    std::fclose(f);
    SettingsRecord r = kDefaultSettings;
    LoadSettingsInto(r, probe);
    std::remove(probe);
    // The record is searched as a plain array of floats, and the result is an index into that
    // array, not a byte offset: index 3 is the float at byte 12. This holds only while the record
    // is made up of floats.
    const float* fields = reinterpret_cast<const float*>(&r);
    for (size_t i = 0; i < sizeof r / sizeof(float); ++i)
        if (fields[i] == -12345.75f) return static_cast<int>(i);
    return -1;
}

// Probed at the first call, with a temporary file for each key that is not a text, then reused for
// the life of the process; a -1 from a failed probe stays too. The order is that of kPluginKeys,
// so one index serves both.
const std::vector<int>& Fields() {
    static const std::vector<int> fields = [] {
        std::vector<int> v;
        for (int i = 0; i < kPluginKeyCount; ++i) v.push_back(FieldOf(kPluginKeys[i]));
        return v;
    }();
    return fields;
}

// The field must come from Fields() and not be negative: -1 would read in front of the record,
// which is why callers test for it first.
float FieldValue(const SettingsRecord& r, int field) {
    return reinterpret_cast<const float*>(&r)[field];
}

const char* KindName(SettingKind k) {
    return k == SettingKind::Number ? "number" : k == SettingKind::Switch ? "switch" : "text";
}

std::string TextValue(const PluginKey& k, const std::string& path) {
    char value[1024] = {};
    GetPrivateProfileStringA(k.Section, k.Key, "", value, sizeof value, path.c_str());
    return value;
}

void AppendSource(std::string* out, const preview::SettingsSource& s) {
    *out += "{\"label\":";
    AppendJsonString(out, s.Label);
    *out += ",\"readable\":";
    *out += s.Readable ? "true" : "false";
    *out += ",\"problem\":";
    AppendJsonString(out, s.Problem);
    *out += ",\"notes\":";
    AppendStrings(out, s.Notes);
    *out += ",\"warnings\":";
    AppendStrings(out, s.Warnings);
    // Each value the reader passed over, with the file's text of it, for the page to show by
    // its key.
    *out += ",\"passedOver\":[";
    for (size_t i = 0; i < s.PassedOver.size(); ++i) {
        const PassedOverSetting& p = s.PassedOver[i];
        if (i) *out += ',';
        *out += "{\"section\":";
        AppendJsonString(out, p.Section);
        *out += ",\"key\":";
        AppendJsonString(out, p.Key);
        *out += ",\"text\":";
        AppendJsonString(
            out, s.Path.empty() ? "" : TextValue({p.Section, p.Key, SettingKind::Number}, s.Path));
        *out += '}';
    }
    *out += "],\"values\":[";
    const std::vector<int>& fields = Fields();
    for (int i = 0; i < kPluginKeyCount; ++i) {
        if (i) *out += ',';
        if (fields[i] < 0) {
            AppendJsonString(out, s.Path.empty() ? "" : TextValue(kPluginKeys[i], s.Path));
        } else {
            AppendFloat(out, FieldValue(s.Values, fields[i]));
        }
    }
    *out += "]}";
}

// Samples of the last ResultsJson call, all outcomes end to end. The next call clears and refills
// it, so pointers into it do not outlast a preview.
std::vector<float> gSeries;
// The page runs one lap again at every change: it is read once and held.
std::unique_ptr<preview::Lap> gLap;
// True only once a lap has been read to its end with at least one row; while LoadLapJson is
// reading, gLap is already set but this is not.
bool gHaveLap = false;

void AppendMetrics(std::string* out, const preview::Metrics& m) {
    const std::pair<const char*, float> figures[] = {
        {"peak", m.PeakDeg},          {"mean", m.MeanDeg},           {"steady", m.SteadyDeg},
        {"rise90", m.Rise90},         {"overshoot", m.OvershootPct}, {"unwind", m.Unwind},
        {"horizonMin", m.HorizonMin}, {"horizonMax", m.HorizonMax},
    };
    *out += '{';
    for (const auto& f : figures) {
        *out += '"';
        *out += f.first;
        *out += "\":";
        AppendFloat(out, f.second);
        *out += ',';
    }
    *out += "\"warnings\":";
    AppendStrings(out, m.Warnings);
    *out += '}';
}

// With `heldElsewhere`, the outcomes' samples are the page's (a lap in pieces): every outcome of
// the file and the compared file counts that many, in order, the unshown defaults none.
std::string ResultsJson(const preview::Results& r, size_t heldElsewhere = 0) {
    gSeries.clear();
    size_t offset = 0;
    std::string out = "{\"ok\":true,\"table\":";
    AppendJsonString(&out, preview::RenderTable(r));
    out += ",\"sources\":[";
    for (size_t s = 0; s < r.Sources.size(); ++s) {
        if (s) out += ',';
        AppendSource(&out, r.Sources[s]);
    }
    out += "],\"manoeuvres\":[";
    for (size_t m = 0; m < r.Manoeuvres.size(); ++m) {
        const preview::Manoeuvre& man = r.Manoeuvres[m];
        if (m) out += ',';
        out += "{\"id\":";
        AppendJsonString(&out, man.Id);
        out += ",\"title\":";
        AppendJsonString(&out, man.Title);
        out += ",\"marks\":[";
        for (size_t k = 0; k < man.Marks.size(); ++k) {
            if (k) out += ',';
            out += "{\"from\":";
            AppendFloat(&out, man.Marks[k].From);
            out += ",\"to\":";
            AppendFloat(&out, man.Marks[k].To);
            out += ",\"label\":";
            AppendJsonString(&out, man.Marks[k].Label);
            out += '}';
        }
        out += "]}";
    }
    out += "],\"outcomes\":[";
    bool first = true;
    for (size_t s = 0; s < r.Outcomes.size(); ++s)
        for (size_t m = 0; m < r.Outcomes[s].size(); ++m)
            for (int h = 0; h < 2; ++h) {
                const preview::Outcome& o = r.Outcomes[s][m][h];
                if (!o.Present) continue;
                if (!first) out += ',';
                first = false;
                char head[160];
                std::snprintf(head, sizeof head,
                              "{\"source\":%zu,\"manoeuvre\":%zu,\"host\":\"%s\",\"disabled\":%s,"
                              "\"offset\":%zu,\"count\":%zu,\"figures\":",
                              s, m, h == 0 ? "A" : "B", o.Result.Disabled ? "true" : "false",
                              heldElsewhere ? offset : gSeries.size(),
                              heldElsewhere ? (s ? heldElsewhere : 0) : o.Result.Samples.size());
                if (heldElsewhere && s) offset += heldElsewhere * 5;
                out += head;
                AppendMetrics(&out, o.Figures);
                out += '}';
                for (const preview::Sample& x : o.Result.Samples) {
                    gSeries.push_back(static_cast<float>(x.Time));
                    gSeries.push_back(x.ViewRollDeg);
                    gSeries.push_back(x.Horizon);
                    gSeries.push_back(x.RollAngleDeg);
                    gSeries.push_back(x.LatG);
                }
            }
    out += "]}";
    return out;
}

// The file at `path` is always source 1, behind the defaults; the dumps rely on this when they
// read Outcomes[1].
std::vector<preview::SettingsSource> Sources(const std::string& path, const std::string& compare) {
    std::vector<preview::SettingsSource> sources;
    sources.push_back(preview::DefaultsSource());
    sources.push_back(preview::ReadSettingsFile(path));
    if (!compare.empty()) sources.push_back(preview::ReadSettingsFile(compare));
    return sources;
}

// The page redraws on every slider step: only the changed file is run again. The first source
// (the defaults, which no table or chart of the page shows) is run switched off, which costs
// next to nothing; the compared file's outcomes are kept until the page says it changed.
preview::SettingsSource Unshown() {
    preview::SettingsSource s = preview::DefaultsSource();
    s.Values.Enabled = 0.0f;
    return s;
}

struct Kept {
    bool Valid = false;
    preview::SettingsSource Source;
    std::vector<std::array<preview::Outcome, 2>> Outcomes;
};
Kept gKeptDrives;

// A file that cannot be opened reads as empty, just like one with no bytes.
std::string FileBytes(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

// RunPreview's loop for the one file that changed: the drives are built once, and the defaults
// (which the page shows nowhere) are not run.
preview::Results DrivesFor(const std::string& path) {
    static const std::vector<preview::Manoeuvre> drives = preview::BuildManoeuvres();
    preview::Results r;
    r.Manoeuvres = drives;
    // The switched-off defaults only hold place 0, so that the file is source 1 here as in the
    // results of RunLapPreview.
    r.Sources = {Unshown(), preview::ReadSettingsFile(path)};
    // Only row 1 is filled below.
    r.Outcomes.assign(2, std::vector<std::array<preview::Outcome, 2>>(drives.size()));
    for (size_t m = 0; m < drives.size(); ++m) {
        const preview::Manoeuvre& man = drives[m];
        for (preview::Host host : {preview::Host::A, preview::Host::B}) {
            if (!(host == preview::Host::A ? man.ForHostA : man.ForHostB)) continue;
            preview::Outcome& o = r.Outcomes[1][m][host == preview::Host::A ? 0 : 1];
            o.Present = true;
            o.Result = preview::Simulate(man, host, r.Sources[1].Values);
            o.Figures = preview::Analyse(man, host, o.Result, r.Sources[1].Values);
        }
    }
    // Settings is a global: whatever the runs did to it, later code finds the defaults.
    Settings = kDefaultSettings;
    return r;
}

void WithCompare(preview::Results* r, const std::string& path, const std::string& compare,
                 Kept* kept) {
    if (compare.empty()) return;
    if (!kept->Valid && FileBytes(path) == FileBytes(compare)) {
        // The same file twice (as when a file or a lap is opened): the same outcomes.
        kept->Source = preview::ReadSettingsFile(compare);
        kept->Outcomes = r->Outcomes[1];
        kept->Valid = true;
    }
    if (!kept->Valid) {
        const preview::Results c = DrivesFor(compare);
        kept->Source = c.Sources[1];
        kept->Outcomes = c.Outcomes[1];
        kept->Valid = true;
    }
    r->Sources.push_back(kept->Source);
    r->Outcomes.push_back(kept->Outcomes);
}

std::string Failure(const std::string& message) {
    std::string out = "{\"ok\":false,\"message\":";
    AppendJsonString(&out, message);
    return out + "}";
}

// The file line of each row of the trace at `path`, counted as the trace reader counts them:
// every line feed ends a line; blank lines, '#' comments and the header carry no row.
std::vector<uint32_t> RowLines(const std::string& path, size_t rows, bool pieceOf = false,
                               uint32_t lineBase = 0) {
    std::vector<uint32_t> lines;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return lines;
    lines.reserve(rows);
    std::string text;
    static char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    uint32_t line = lineBase;
    bool header = pieceOf;  // a piece of a lap has no header of its own
    for (size_t pos = 0; pos < text.size() && lines.size() < rows;) {
        const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
        const size_t end =
            nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
        ++line;
        const bool blank = end == pos || (end == pos + 1 && text[pos] == '\r');
        if (!blank && text[pos] != '#') {
            if (header)
                lines.push_back(line);
            else
                header = true;
        }
        pos = end + 1;
    }
    return lines;
}

// What the reader takes but a player should hear of: values that are not numbers, times that
// go back, jump or lie beyond any lap. The lap is still shown (on a clock kept going forward);
// each kind is told once, at its first line, with its count. Gathered row by row, so that the
// page's pieces of one lap gather them in turn.
struct LapWarningKinds {
    struct Kind {
        uint64_t First = 0, Count = 0;
        uint32_t Line = 0;  // of the first, once known (0: named by its row)
        double A = 0, B = 0;
    };
    Kind NotNumber, Back, Jump, Huge;

    // Row `i` of the lap, `before` the row before it (null for the first).
    void Add(const TraceRow* before, const TraceRow& r, uint64_t i) {
        auto note = [i](Kind& k, double a, double b) {
            if (k.Count++ == 0) {
                k.First = i;
                k.A = a;
                k.B = b;
            }
        };
        bool finite = std::isfinite(r.t) && IsFinite(r.eye) && IsFinite(r.target) && IsFinite(r.up);
        for (float v : r.m) finite = finite && std::isfinite(v);
        if (!finite) note(NotNumber, 0, 0);
        if (std::isfinite(r.t) && std::fabs(r.t) > 1e7f) note(Huge, r.t, 0);
        if (before == nullptr || !std::isfinite(r.t) || !std::isfinite(before->t)) return;
        const double dt = static_cast<double>(r.t) - before->t;
        if (dt < 0) note(Back, before->t, r.t);
        if (dt > 1.0) note(Jump, before->t, r.t);
    }

    // Each first line among rows [from, from + count), whose file lines `lines` gives.
    void Locate(uint64_t from, size_t count, const std::function<std::vector<uint32_t>()>& lines) {
        std::vector<uint32_t> at;
        for (Kind* k : {&NotNumber, &Back, &Jump, &Huge}) {
            if (k->Count == 0 || k->Line != 0 || k->First < from || k->First >= from + count)
                continue;
            if (at.empty()) at = lines();
            if (k->First - from < at.size()) k->Line = at[k->First - from];
        }
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        char buf[200];
        const std::pair<const Kind*, const char*> kinds[] = {
            {&NotNumber, "a value that is not a finite number"},
            {&Back, "the time goes back"},
            {&Jump, "the time jumps"},
            {&Huge, "a time beyond any lap"}};
        for (const auto& [k, what] : kinds) {
            if (k->Count == 0) continue;
            std::string text = (k->Line ? "line " + std::to_string(k->Line)
                                        : "row " + std::to_string(k->First)) +
                               ": " + what;
            if (k == &Back || k == &Jump) {
                std::snprintf(buf, sizeof buf, " (from %.9g to %.9g s)", k->A, k->B);
                text += buf;
            } else if (k == &Huge) {
                std::snprintf(buf, sizeof buf, " (%.9g s)", k->A);
                text += buf;
            }
            if (k->Count > 1) text += ", and " + std::to_string(k->Count - 1) + " more rows like it";
            out.push_back(text);
        }
        return out;
    }
};

std::vector<std::string> LapWarnings(const preview::Lap& lap) {
    LapWarningKinds kinds;
    for (size_t i = 0; i < lap.Rows.size(); ++i)
        kinds.Add(i ? &lap.Rows[i - 1] : nullptr, lap.Rows[i], i);
    kinds.Locate(0, lap.Rows.size(), [&] { return RowLines(lap.Path, lap.Rows.size()); });
    return kinds.Texts();
}

}  // namespace

std::string KeysJson() {
    std::string out = "[";
    const std::vector<int>& fields = Fields();
    for (int i = 0; i < kPluginKeyCount; ++i) {
        const PluginKey& k = kPluginKeys[i];
        if (i) out += ',';
        out += "{\"section\":";
        AppendJsonString(&out, k.Section);
        out += ",\"key\":";
        AppendJsonString(&out, k.Key);
        out += ",\"kind\":\"";
        out += KindName(k.Kind);
        out += "\",\"field\":" + std::to_string(fields[i]) + ",\"default\":";
        // The test must come first: a text key has no field to take a default from.
        if (fields[i] < 0)
            out += "\"\"";
        else
            AppendFloat(&out, FieldValue(kDefaultSettings, fields[i]));
        out += '}';
    }
    return out + "]";
}

std::string KeyNameJson(const std::string& text) {
    const KeyName k = ParseKeyName(text.c_str());
    if (k.Kind == KeyNameKind::None) return "{\"kind\":\"none\"}";
    if (k.Kind == KeyNameKind::Unknown) return "{\"kind\":\"unknown\"}";
    return "{\"kind\":\"key\",\"vk\":" + std::to_string(k.VirtualKey) + "}";
}

std::string ReadIniJson(const std::string& path) {
    std::string out;
    AppendSource(&out, preview::ReadSettingsFile(path));
    return out;
}

std::string PreviewJson(const std::string& path, const std::string& compare) {
    preview::Results r = DrivesFor(path);
    WithCompare(&r, path, compare, &gKeptDrives);
    return ResultsJson(r);
}

void ForgetCompared() {
    gKeptDrives.Valid = false;
}

std::string LoadLapJson(const std::string& path, char host) {
    DropLap();
    std::string message;
    gLap = std::make_unique<preview::Lap>();
    const preview::LapStatus status = preview::ReadLap(path, host, gLap.get(), &message);
    TraceRow row;
    TraceReader::Step step = TraceReader::Step::Failed;
    if (status == preview::LapStatus::Read) {
        // The key marks too, as the game took them: the lap is run again from what is held.
        while ((step = gLap->Reader.Next(&row, &message)) == TraceReader::Step::Row) {
            for (const TraceKeyMark& k : gLap->Reader.TakeKeyMarks()) gLap->Keys.push_back(k);
            gLap->Rows.push_back(row);
        }
        for (const TraceKeyMark& k : gLap->Reader.TakeKeyMarks()) gLap->Keys.push_back(k);
        gLap->Notes = gLap->Reader.TakeNotes();
        if (step == TraceReader::Step::End && gLap->Rows.empty())
            message = PrintableText(path, 4096) + ": no frames after the header";
    }
    if (step != TraceReader::Step::End || gLap->Rows.empty()) {
        gLap.reset();
        return Failure(message);
    }
    gHaveLap = true;
    std::string out = "{\"ok\":true,\"host\":\"";
    out += gLap->Which == preview::Host::A ? "A" : "B";
    out += "\",\"rows\":" + std::to_string(gLap->Rows.size()) +
           ",\"keyMarks\":" + std::to_string(gLap->Keys.size()) + ",\"notes\":";
    AppendStrings(&out, gLap->Notes);
    out += ",\"warnings\":";
    AppendStrings(&out, LapWarnings(*gLap));
    return out + "}";
}

void DropLap() {
    gHaveLap = false;
    gLap.reset();
}

const std::vector<float>& Series() {
    return gSeries;
}

// Goes through RunPreview and not DrivesFor, and prints only source 1, the file; the defaults are
// run but not written.
std::string DumpPreview(const std::string& path) {
    const preview::Results r = preview::RunPreview(Sources(path, ""));
    std::string out;
    for (size_t m = 0; m < r.Manoeuvres.size(); ++m)
        for (int h = 0; h < 2; ++h) {
            const preview::Outcome& o = r.Outcomes[1][m][h];
            if (!o.Present) continue;
            const preview::Metrics& f = o.Figures;
            out += r.Manoeuvres[m].Id + (h == 0 ? " A figures" : " B figures");
            for (float v : {f.PeakDeg, f.MeanDeg, f.SteadyDeg, f.Rise90, f.OvershootPct, f.Unwind,
                            f.HorizonMin, f.HorizonMax})
                AppendBits(&out, v);
            for (const std::string& w : f.Warnings) out += " | " + w;
            out += '\n';
            for (const preview::Sample& x : o.Result.Samples) {
                char t[24];
                // %a writes the double in hexadecimal without rounding, so equal text means equal
                // times: 1.5 gives 0x1.8p+0.
                std::snprintf(t, sizeof t, "%a", x.Time);
                out += t;
                for (float v : {x.ViewRollDeg, x.RollAngleDeg, x.Horizon, x.LatG, x.YawRate})
                    AppendBits(&out, v);
                out += ' ';
                out += x.Path == UpdatePath::None ? "off" : UpdatePathName(x.Path);
                out += '\n';
            }
        }
    out += preview::RenderTable(r);
    return out;
}

std::string DumpTrace(const std::string& trace, char host, const std::string& ini) {
    std::vector<TraceRow> rows;
    std::string error;
    TraceInfo info;
    if (!ReadTraceFile(trace.c_str(), trace.c_str(), &rows, &error, &info))
        return "error: " + error + "\n";
    if (host == 0) host = info.host;
    if (host == 0) return "error: no host\n";
    SettingsRecord s = kDefaultSettings;
    if (!ini.empty()) LoadSettingsInto(s, ini.c_str());
    // The capture's key marks as ./run replay takes them.
    KeyMarks marks(ini.empty() ? nullptr : ini.c_str());
    std::vector<SettingsSwitch> switches;
    for (const TraceKeyMark& k : info.keys) switches.push_back(marks.Switch(k));
    std::vector<TraceResult> results;
    if (!ReplayTrace(rows, host == 'a', switches, s, &results, &error))
        return "error: " + error + "\n";
    Settings = kDefaultSettings;
    std::string out;
    for (const TraceResult& r : results) {
        out += r.path;
        for (float v : {r.rollAngle, r.rollTarget, r.horizonBlend, r.speed, r.yawRate, r.heading.x,
                        r.heading.y, r.heading.z})
            AppendBits(&out, v);
        out += " |";
        for (float v : r.m) AppendBits(&out, v);
        out += '\n';
    }
    return out;
}

std::string DumpLapRun(const std::string& trace, const std::string& ini,
                       const std::string& compare) {
    std::string out = LoadLapJson(trace, 0) + "\n";
    if (!gHaveLap) return out;
    std::vector<preview::SettingsSource> sources{preview::DefaultsSource(),
                                                 preview::ReadSettingsFile(ini)};
    if (!compare.empty()) sources.push_back(preview::ReadSettingsFile(compare));
    preview::Results r;
    std::string error;
    if (preview::RunLapPreview(std::move(sources), gLap.get(), nullptr, &r, &error) != 0)
        return out + "error: " + error + "\n";
    const int h = gLap->Which == preview::Host::A ? 0 : 1;
    for (size_t s = 1; s < r.Outcomes.size(); ++s) {
        const preview::Outcome& o = r.Outcomes[s][0][h];
        const preview::Metrics& f = o.Figures;
        out += "figures " + std::to_string(s);
        for (float v : {f.PeakDeg, f.MeanDeg, f.SteadyDeg, f.Rise90, f.OvershootPct, f.Unwind,
                        f.HorizonMin, f.HorizonMax})
            AppendBits(&out, v);
        for (const std::string& w : f.Warnings) out += " | " + w;
        out += '\n';
        for (const preview::Sample& x : o.Result.Samples) {
            for (float v : {static_cast<float>(x.Time), x.ViewRollDeg, x.Horizon, x.RollAngleDeg,
                            x.LatG})
                AppendBits(&out, v);
            out += '\n';
        }
    }
    return out + preview::RenderTable(r);
}

std::string DumpIni(const std::string& path) {
    SettingsRecord r = kDefaultSettings;
    LoadSettingsInto(r, path.c_str());
    const std::vector<int>& fields = Fields();
    std::string out;
    for (int i = 0; i < kPluginKeyCount; ++i) {
        const PluginKey& k = kPluginKeys[i];
        out += std::string(k.Section) + "." + k.Key;
        // Numbers come from the record loaded above, while texts are read from the file by key.
        if (fields[i] < 0) {
            out += " text ";
            AppendJsonString(&out, TextValue(k, path));
        } else {
            AppendBits(&out, FieldValue(r, fields[i]));
        }
        out += '\n';
    }
    return out;
}


// ---- A lap in pieces, one per worker of the page ----
//
// The page cuts a lap's file at line boundaries and gives each of its workers (each a module of
// its own, with the core's globals its own) one piece. A piece is replayed from the start-up
// state over a warm-up of the rows before it (its predecessor's last rows); the page then hands
// each piece, in lap order, what its predecessor ended in (the camera's state, the figures
// gathered so far): a piece whose warm-up came to that state bit for bit stands, one that did
// not is replayed again from it. So the lap comes out as one replay would give it.

namespace {

// What a joined piece tells the last one, which adds them up in lap order: its own figures and
// where in it the file and the compared file part most.
struct Summary {
    preview::RunTally Own;
    float DiffDeg;
    uint64_t DiffFrame;
    double DiffTime;
};
static_assert(std::is_trivially_copyable<Summary>::value, "a summary goes between workers as bytes");
static_assert(std::is_trivially_copyable<LapState>::value, "so does a replay's state");
static_assert(std::is_trivially_copyable<LapWarningKinds>::value, "as bytes");

struct PieceRun {
    bool Ran = false;    // run with Source since the page last changed it
    bool Final = false;  // joined (or run again) in lap order: Samples are the lap's
    std::string Path;    // the settings file, for its key marks' CompareFile
    preview::SettingsSource Source;
    std::vector<PublishedSwitch> Switches;
    bool Replayed = false;  // the warm start's replay of the piece ran through (else: run again)
    LapState Start{}, End{};
    std::vector<preview::Sample> Samples;
    std::optional<preview::RunTally> Own;  // the figures of Samples alone
    // The last piece's: the lap's figures and, of the file, where it parts most from the compared.
    preview::Metrics Figures;
    float DiffDeg = 0.0f;
    uint64_t DiffFrame = 0;
    double DiffTime = 0.0;
};

struct Piece {
    std::string Path;  // the piece's file, named as the lap's
    preview::Host Which = preview::Host::A;
    uint64_t FirstFrame = 0;
    uint32_t LineBase = 0;
    bool Last = true;
    std::vector<TraceRow> Warm, Rows;
    std::vector<TraceKeyMark> Keys;  // the whole lap's, by lap frame
    std::vector<double> Times;       // the lap's clock at each row of the piece
    preview::LapClock Clock;         // the last piece's: the lap's clock at its end
    PieceRun Runs[2];                // the file, the compared file
};
std::unique_ptr<Piece> gPiece;
std::string gBytes;  // what the last piece call handed out as bytes (krv_bytes)

size_t LinesIn(const std::string& path) {
    size_t lines = 1;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    static char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        for (const char* at = buf; (at = static_cast<const char*>(std::memchr(at, '\n', buf + n - at)));
             ++at)
            ++lines;
    std::fclose(f);
    return lines;
}

template <typename T>
std::string AsBytes(const T& v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// The samples of `run` as the page's series: five floats a sample.
void SeriesOf(const std::vector<preview::Sample>& samples) {
    gSeries.clear();
    gSeries.reserve(samples.size() * 5);
    for (const preview::Sample& x : samples) {
        gSeries.push_back(static_cast<float>(x.Time));
        gSeries.push_back(x.ViewRollDeg);
        gSeries.push_back(x.Horizon);
        gSeries.push_back(x.RollAngleDeg);
        gSeries.push_back(x.LatG);
    }
}

// The piece's rows replayed from `state` (left where they end), into `run`'s samples.
bool ReplayOwn(Piece& p, PieceRun& run, LapState* state, std::string* error) {
    const SettingsRecord& values = run.Source.Values;
    const bool disabled = values.Enabled == 0.0f;
    // A few hundred rows at a time: their results stay in the cache until they are sampled.
    constexpr size_t kRowsAtOnce = 256;
    TraceResult results[kRowsAtOnce];
    UpdatePath paths[kRowsAtOnce];
    run.Samples.resize(p.Rows.size());
    run.Own.emplace(p.Which, values);
    for (size_t from = 0; from < p.Rows.size(); from += kRowsAtOnce) {
        const size_t count = std::min(kRowsAtOnce, p.Rows.size() - from);
        if (!disabled && !ReplayPiece(p.Which == preview::Host::A, state, p.Rows.data() + from,
                                      count, run.Switches.data(), run.Switches.size(), results,
                                      paths, error)) {
            Settings = kDefaultSettings;
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            preview::Sample& x = run.Samples[from + i];
            x = preview::LapSample(p.Rows[from + i], disabled ? TraceResult{} : results[i],
                                   disabled ? UpdatePath::None : paths[i], p.Times[from + i],
                                   disabled, values);
            run.Own->Add(x);
        }
    }
    Settings = kDefaultSettings;
    return true;
}

}  // namespace

std::string LapHeadJson(const std::string& path) {
    preview::Lap lap;
    std::string message;
    if (preview::ReadLap(path, 0, &lap, &message) != preview::LapStatus::Read)
        return Failure(message);
    std::string rest;
    size_t lines = 0;
    std::FILE* f = lap.Reader.TakeRest(&rest, &lines);
    const long at = f ? std::ftell(f) : -1;
    if (f) std::fclose(f);
    if (at < 0) return Failure("cannot read " + PrintableText(path, 4096));
    return "{\"ok\":true,\"host\":\"" + std::string(lap.Which == preview::Host::A ? "A" : "B") +
           "\",\"bytes\":" + std::to_string(static_cast<size_t>(at) - rest.size()) +
           ",\"lines\":" + std::to_string(lines) + "}";
}

std::string PieceReadJson(const std::string& path, char host, uint32_t lineBase) {
    gPiece = std::make_unique<Piece>();
    Piece& p = *gPiece;
    p.Path = path;
    p.Which = host == 'a' ? preview::Host::A : preview::Host::B;
    p.LineBase = lineBase;
    TraceReader reader;
    std::string error;
    if (!reader.OpenPart(path.c_str(), path.c_str(), host, lineBase, &error)) {
        gPiece.reset();
        return Failure(error);
    }
    // Room for a row a line: the rows are never moved as they grow.
    p.Rows.reserve(LinesIn(path));
    TraceRow row;
    TraceReader::Step step;
    std::vector<TraceKeyMark> keys;
    while ((step = reader.Next(&row, &error)) == TraceReader::Step::Row) p.Rows.push_back(row);
    if (step == TraceReader::Step::Failed) {
        gPiece.reset();
        return Failure(error);
    }
    keys = reader.TakeKeyMarks();
    // The lines the piece had: the next piece's lines count on from there.
    std::string rest;
    size_t lines = 0;
    std::FILE* f = reader.TakeRest(&rest, &lines);
    if (f) std::fclose(f);
    std::string out = "{\"ok\":true,\"rows\":" + std::to_string(p.Rows.size()) +
          ",\"lines\":" + std::to_string(lines - lineBase) + ",\"notes\":";
    AppendStrings(&out, reader.TakeNotes());
    out += ",\"keys\":[";
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ',';
        out += "[" + std::to_string(keys[i].frame) + "," + (keys[i].gameView ? "1" : "0") + "," +
               (keys[i].compareFile ? "1" : "0") + "]";
    }
    return out + "]}";
}

const std::string& PieceTail(size_t count) {
    gBytes.clear();
    if (!gPiece) return gBytes;
    const Piece& p = *gPiece;
    // The rows before the next piece: its own last ones, and the warm-up's before them.
    const size_t own = std::min(count, p.Rows.size());
    const size_t warm = std::min(count - own, p.Warm.size());
    gBytes.append(reinterpret_cast<const char*>(p.Warm.data() + p.Warm.size() - warm),
                  warm * sizeof(TraceRow));
    gBytes.append(reinterpret_cast<const char*>(p.Rows.data() + p.Rows.size() - own),
                  own * sizeof(TraceRow));
    return gBytes;
}

std::string PieceSetupJson(uint64_t firstFrame, uint32_t lineBase, bool last,
                           const std::string& keys, const char* warm, size_t warmBytes) {
    if (!gPiece) return Failure("no piece read");
    Piece& p = *gPiece;
    p.FirstFrame = firstFrame;
    p.LineBase = lineBase;  // read before the pieces before it were counted, it may not know it
    p.Last = last;
    p.Warm.resize(warmBytes / sizeof(TraceRow));
    if (!p.Warm.empty()) std::memcpy(p.Warm.data(), warm, p.Warm.size() * sizeof(TraceRow));
    // "frame,view,compare;..." in lap order.
    p.Keys.clear();
    for (const char* c = keys.c_str(); *c;) {
        unsigned long long frame = 0;
        int view = 0, compare = 0, used = 0;
        if (std::sscanf(c, "%llu,%d,%d%n", &frame, &view, &compare, &used) != 3)
            return Failure("bad key marks");
        p.Keys.push_back({static_cast<size_t>(frame), view != 0, compare != 0});
        c += used;
        if (*c == ';') ++c;
    }
    for (PieceRun& r : p.Runs) r = PieceRun();
    return "{\"ok\":true}";
}

std::string PieceClockJson(const char* in, size_t inBytes) {
    gBytes.clear();
    if (!gPiece) return Failure("no piece read");
    Piece& p = *gPiece;
    LapWarningKinds kinds;
    preview::LapClock clock;
    if (inBytes > 0) {
        if (inBytes < sizeof kinds ||
            !clock.Load(std::string(in + sizeof kinds, inBytes - sizeof kinds)))
            return Failure("bad clock");
        std::memcpy(&kinds, in, sizeof kinds);
    }
    p.Times.resize(p.Rows.size());
    for (size_t i = 0; i < p.Rows.size(); ++i) {
        const TraceRow* before = i ? &p.Rows[i - 1] : p.Warm.empty() ? nullptr : &p.Warm.back();
        kinds.Add(before, p.Rows[i], p.FirstFrame + i);
        p.Times[i] = clock.Next(p.Rows[i]);
    }
    kinds.Locate(p.FirstFrame, p.Rows.size(),
                 [&] { return RowLines(p.Path, p.Rows.size(), true, p.LineBase); });
    gBytes = AsBytes(kinds) + clock.Save();
    if (!p.Last) return "{\"ok\":true}";
    if (clock.Frames == 0) return Failure(PrintableText(p.Path, 4096) + ": no frames after the header");
    clock.End();
    p.Clock = clock;
    std::string out = "{\"ok\":true,\"rows\":" + std::to_string(clock.Frames) + ",\"warnings\":";
    AppendStrings(&out, kinds.Texts());
    return out + "}";
}

std::string PieceRunJson(int which, const std::string& path) {
    gBytes.clear();
    if (!gPiece || which < 0 || which > 1) return Failure("no piece read");
    Piece& p = *gPiece;
    PieceRun& run = p.Runs[which];
    run = PieceRun();
    run.Path = path;
    run.Source = preview::ReadSettingsFile(path);
    const SettingsRecord& startup = run.Source.Values;
    KeyMarks marks(run.Path.c_str());
    std::vector<SettingsSwitch> switches;
    for (const TraceKeyMark& k : p.Keys) switches.push_back(marks.Switch(k));
    uint32_t keys = 0;
    run.Switches = PublishSwitches(switches, startup, &keys);
    run.Ran = true;
    std::string error;
    LapState state;
    if (p.FirstFrame == 0) {
        state = StartupLapState(startup);
        run.Start = state;
    } else {
        // A warm-up of the rows before the piece, from the start-up state with the settings in
        // force there; what it came to is checked at the join.
        state = WarmStartLapState(startup, p.FirstFrame - p.Warm.size(), run.Switches.data(),
                                  run.Switches.size());
        if (startup.Enabled != 0.0f &&
            !ReplayPiece(p.Which == preview::Host::A, &state, p.Warm.data(), p.Warm.size(),
                         run.Switches.data(), run.Switches.size(), nullptr, nullptr, &error)) {
            Settings = kDefaultSettings;
            gBytes = AsBytes(state);
            return "{\"ok\":true}";  // never joins: run again from its predecessor's state
        }
        Settings = kDefaultSettings;
        run.Start = state;
    }
    run.Replayed = ReplayOwn(p, run, &state, &error);
    run.End = state;
    gBytes = AsBytes(run.End);  // where the next piece is checked against, at once
    // The samples go at once too, while the other pieces are still replayed: most pieces join.
    gSeries.clear();
    if (run.Replayed) SeriesOf(run.Samples);
    return "{\"ok\":true}";
}

std::string PieceJoinJson(int which, const char* in, size_t inBytes, bool runAgain) {
    gBytes.clear();
    gSeries.clear();
    if (!gPiece || which < 0 || which > 1 || !gPiece->Runs[which].Ran)
        return Failure("no piece run");
    Piece& p = *gPiece;
    PieceRun& run = p.Runs[which];
    const bool disabled = run.Source.Values.Enabled == 0.0f;
    LapState before;
    if (inBytes == sizeof before)
        std::memcpy(&before, in, sizeof before);
    else if (inBytes != 0 || p.FirstFrame != 0)
        return Failure("no state to join");
    // The piece stands when its warm-up came, bit for bit, to where its predecessor ended (the
    // first piece starts where the lap does); else it is run again from there, when asked. A
    // plug-in switched off has no state to join.
    const bool joined =
        disabled || (run.Replayed && (inBytes == 0 || SameLapState(before, run.Start)));
    if (!joined) {
        if (!runAgain) return "{\"ok\":true,\"joined\":false}";
        LapState state = before;
        std::string error;
        if (!ReplayOwn(p, run, &state, &error)) return Failure(error);
        run.End = state;
        SeriesOf(run.Samples);  // the samples as they are now; a piece that joined sent its own
    }
    if (disabled) run.End = inBytes ? before : StartupLapState(run.Source.Values);
    run.Final = true;
    Summary sum{*run.Own, 0.0f, 0, 0.0};
    const PieceRun& other = p.Runs[1];
    if (which == 0 && other.Final && other.Samples.size() == run.Samples.size()) {
        for (size_t i = 0; i < run.Samples.size(); ++i) {
            const float d = std::fabs(run.Samples[i].ViewRollDeg - other.Samples[i].ViewRollDeg);
            if (d > sum.DiffDeg) {
                sum.DiffDeg = d;
                sum.DiffFrame = p.FirstFrame + i;
                sum.DiffTime = run.Samples[i].Time;
            }
        }
    }
    gBytes = AsBytes(sum) + AsBytes(run.End);
    return std::string("{\"ok\":true,\"joined\":") + (joined ? "true" : "false") +
           ",\"summary\":" + std::to_string(sizeof sum) + "}";
}

std::string PieceResultsJson(const std::string& name, bool compare, const char* in,
                             size_t inBytes, bool compareGiven) {
    if (!gPiece || !gPiece->Last) return Failure("the lap has not been run");
    Piece& p = *gPiece;
    const size_t runs = compareGiven ? 2 : 1;
    if (inBytes == 0 || inBytes % (runs * sizeof(Summary)) != 0) return Failure("no summaries");
    const size_t pieces = inBytes / (runs * sizeof(Summary));
    // Every piece's figures in lap order, the file's pieces first, then the compared file's.
    for (size_t r = 0; r < runs; ++r) {
        PieceRun& run = p.Runs[r == 0 ? 0 : 1];
        preview::RunTally all(p.Which, run.Source.Values);
        run.DiffDeg = 0.0f;
        run.DiffFrame = 0;
        run.DiffTime = 0.0;
        for (size_t k = 0; k < pieces; ++k) {
            Summary sum{all, 0.0f, 0, 0.0};
            std::memcpy(&sum, in + (r * pieces + k) * sizeof sum, sizeof sum);
            all.Merge(sum.Own);
            if (sum.DiffDeg > run.DiffDeg) {  // the first where they part most, as in one replay
                run.DiffDeg = sum.DiffDeg;
                run.DiffFrame = sum.DiffFrame;
                run.DiffTime = sum.DiffTime;
            }
        }
        run.Figures = all.Figures(run.Source.Values.Enabled == 0.0f);
    }
    if (!p.Runs[0].Final || (compare && !p.Runs[1].Final)) return Failure("the lap has not been run");
    preview::Lap heading;
    heading.Path = name;
    heading.Which = p.Which;
    preview::Manoeuvre man = preview::LapHeading(heading);
    man.Marks = p.Clock.Marks;
    preview::Results r;
    r.FreeLap = true;
    r.Manoeuvres = {man};
    r.Sources = {Unshown(), p.Runs[0].Source};
    if (compare) r.Sources.push_back(p.Runs[1].Source);
    r.Outcomes.assign(r.Sources.size(), std::vector<std::array<preview::Outcome, 2>>(1));
    const int h = p.Which == preview::Host::A ? 0 : 1;
    for (size_t s = 0; s < r.Sources.size(); ++s) {
        preview::Outcome& o = r.Outcomes[s][0][h];
        o.Present = true;
        o.Result.Disabled = r.Sources[s].Values.Enabled == 0.0f;
        if (s > 0) o.Figures = p.Runs[s - 1].Figures;
    }
    r.LapFrames = p.Clock.Frames;
    r.LapSeconds = p.Clock.Last;
    r.LapClockReport = p.Clock.Report();
    if (compare) {
        r.LargestDifferenceDeg = p.Runs[0].DiffDeg;
        r.LargestDifferenceFrame = p.Runs[0].DiffFrame;
        r.LargestDifferenceTime = p.Runs[0].DiffTime;
    }
    return ResultsJson(r, p.Clock.Frames);
}

void PieceForgetCompared() {
    if (gPiece) gPiece->Runs[1] = PieceRun();
}

void PieceDrop() {
    gPiece.reset();
    gBytes.clear();
    gBytes.shrink_to_fit();
}

const std::string& Bytes() {
    return gBytes;
}

}  // namespace tuner
