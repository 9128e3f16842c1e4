#include "tuner_glue.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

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

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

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
    const int fd = mkstemp(probe);
    if (fd < 0) return -1;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        std::remove(probe);
        return -1;
    }
    std::fprintf(f, "[%s]\n%s=-12345.75\n", k.Section, k.Key);
    std::fclose(f);
    SettingsRecord r = kDefaultSettings;
    LoadSettingsInto(r, probe);
    std::remove(probe);
    const float* fields = reinterpret_cast<const float*>(&r);
    for (size_t i = 0; i < sizeof r / sizeof(float); ++i)
        if (fields[i] == -12345.75f) return static_cast<int>(i);
    return -1;
}

const std::vector<int>& Fields() {
    static const std::vector<int> fields = [] {
        std::vector<int> v;
        for (int i = 0; i < kPluginKeyCount; ++i) v.push_back(FieldOf(kPluginKeys[i]));
        return v;
    }();
    return fields;
}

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

std::vector<float> gSeries;
// The page runs one lap again at every change: it is read once and held.
std::unique_ptr<preview::Lap> gLap;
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

std::string ResultsJson(const preview::Results& r) {
    gSeries.clear();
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
                              gSeries.size(), o.Result.Samples.size());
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
Kept gKeptDrives, gKeptLap;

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
    r.Sources = {Unshown(), preview::ReadSettingsFile(path)};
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
    Settings = kDefaultSettings;
    return r;
}

void WithCompare(preview::Results* r, const std::string& path, const std::string& compare,
                 Kept* kept, bool lap) {
    if (compare.empty()) return;
    if (!kept->Valid && FileBytes(path) == FileBytes(compare)) {
        // The same file twice (as when a file or a lap is opened): the same outcomes.
        kept->Source = preview::ReadSettingsFile(compare);
        kept->Outcomes = r->Outcomes[1];
        kept->Valid = true;
    }
    if (!kept->Valid) {
        preview::Results c;
        std::string error;
        std::vector<preview::SettingsSource> sources{Unshown(), preview::ReadSettingsFile(compare)};
        if (lap) {
            if (preview::RunLapPreview(std::move(sources), gLap.get(), nullptr, &c, &error) != 0)
                return;
        } else {
            c = DrivesFor(compare);
        }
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
std::vector<uint32_t> RowLines(const std::string& path, size_t rows) {
    std::vector<uint32_t> lines;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return lines;
    lines.reserve(rows);
    std::string text;
    static char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    uint32_t line = 0;
    bool header = false;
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
// each kind is told once, at its first line, with its count.
std::vector<std::string> LapWarnings(const preview::Lap& lap) {
    std::vector<uint32_t> lines;
    auto lineOf = [&](size_t i) {
        if (lines.empty()) lines = RowLines(lap.Path, lap.Rows.size());
        return i < lines.size() ? "line " + std::to_string(lines[i]) : "row " + std::to_string(i);
    };
    struct Kind {
        const char* What;
        size_t First = 0, Count = 0;
        double A = 0, B = 0;
    };
    Kind notNumber{"a value that is not a finite number"}, back{"the time goes back"},
        jump{"the time jumps"}, huge{"a time beyond any lap"};
    auto note = [](Kind& k, size_t i, double a, double b) {
        if (k.Count++ == 0) {
            k.First = i;
            k.A = a;
            k.B = b;
        }
    };
    for (size_t i = 0; i < lap.Rows.size(); ++i) {
        const TraceRow& r = lap.Rows[i];
        bool finite = std::isfinite(r.t) && IsFinite(r.eye) && IsFinite(r.target) && IsFinite(r.up);
        for (float v : r.m) finite = finite && std::isfinite(v);
        if (!finite) note(notNumber, i, 0, 0);
        if (std::isfinite(r.t) && std::fabs(r.t) > 1e7f) note(huge, i, r.t, 0);
        if (i == 0 || !std::isfinite(r.t) || !std::isfinite(lap.Rows[i - 1].t)) continue;
        const double dt = static_cast<double>(r.t) - lap.Rows[i - 1].t;
        if (dt < 0) note(back, i, lap.Rows[i - 1].t, r.t);
        if (dt > 1.0) note(jump, i, lap.Rows[i - 1].t, r.t);
    }
    std::vector<std::string> out;
    char buf[200];
    for (const Kind* k : {&notNumber, &back, &jump, &huge}) {
        if (k->Count == 0) continue;
        std::string text = lineOf(k->First) + ": " + k->What;
        if (k == &back || k == &jump) {
            std::snprintf(buf, sizeof buf, " (from %.9g to %.9g s)", k->A, k->B);
            text += buf;
        } else if (k == &huge) {
            std::snprintf(buf, sizeof buf, " (%.9g s)", k->A);
            text += buf;
        }
        if (k->Count > 1) text += ", and " + std::to_string(k->Count - 1) + " more rows like it";
        out.push_back(text);
    }
    return out;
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
    WithCompare(&r, path, compare, &gKeptDrives, false);
    return ResultsJson(r);
}

void ForgetCompared() {
    gKeptDrives.Valid = false;
    gKeptLap.Valid = false;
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

std::string LapPreviewJson(const std::string& path, const std::string& compare) {
    if (!gHaveLap) return Failure("no lap loaded");
    preview::Results r;
    std::string error;
    if (preview::RunLapPreview({Unshown(), preview::ReadSettingsFile(path)}, gLap.get(), nullptr,
                               &r, &error) != 0)
        return Failure(error);
    WithCompare(&r, path, compare, &gKeptLap, true);
    return ResultsJson(r);
}

void DropLap() {
    gHaveLap = false;
    gLap.reset();
    gKeptLap = Kept();
}

const std::vector<float>& Series() {
    return gSeries;
}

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

std::string DumpLap(const std::string& ini) {
    if (!gHaveLap) return "error: no lap\n";
    preview::Results r;
    std::string error;
    if (preview::RunLapPreview(Sources(ini, ""), gLap.get(), nullptr, &r, &error) != 0)
        return "error: " + error + "\n";
    std::string out;
    const int h = gLap->Which == preview::Host::A ? 0 : 1;
    for (const preview::Sample& x : r.Outcomes[1][0][h].Result.Samples) {
        char t[24];
        std::snprintf(t, sizeof t, "%a", x.Time);
        out += t;
        for (float v : {x.ViewRollDeg, x.Horizon}) AppendBits(&out, v);
        out += '\n';
    }
    return out;
}

std::string DumpIni(const std::string& path) {
    SettingsRecord r = kDefaultSettings;
    LoadSettingsInto(r, path.c_str());
    const std::vector<int>& fields = Fields();
    std::string out;
    for (int i = 0; i < kPluginKeyCount; ++i) {
        const PluginKey& k = kPluginKeys[i];
        out += std::string(k.Section) + "." + k.Key;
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

}  // namespace tuner
