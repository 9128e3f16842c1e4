// preview.svg: one panel per manoeuvre, the view's roll above and host B's horizon factor below,
// both hosts, the defaults drawn faintly behind the file's settings.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "preview.h"

namespace preview {
namespace {

// Sizes are SVG user units. Three panels of 410 with two gaps of 15, starting at 15, end at 1275,
// inside the width of 1280, so another column or a wider panel needs kWidth raised with it.
constexpr int kWidth = 1280, kColumns = 3, kMargin = 15, kPanelW = 410, kGapX = 15;
constexpr int kPanelH = 282, kPitchY = 296;
// Offsets inside a panel: the roll plot runs from 26 to 176 and the horizon plot from 198 to 256.
// The 22 between them holds the lower plot's caption, and the 26 left under it holds the time
// labels.
constexpr int kPlotLeft = 42, kPlotRight = 8, kRollTop = 26, kRollH = 150, kHorizonTop = 198,
              kHorizonH = 58;
const char* const kHostColour[2] = {"#1f5fbf", "#d9480f"};

// Appends printf-style text of any length: the first pass measures, the second writes. vsnprintf
// uses up its argument list, hence the copy. The extra byte takes the terminating null and is
// trimmed at the end. No argument may point into out, because the resize can move its buffer.
void Put(std::string& out, const char* fmt, ...) {
    va_list args, again;
    va_start(args, fmt);
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    const size_t at = out.size();
    out.resize(at + n + 1);
    std::vsnprintf(&out[at], n + 1, fmt, again);
    va_end(again);
    out.resize(at + n);
}

// A raw < or & in a label, title or message would break the XML. The single quote is left as it
// is, so the result fits element text and double-quoted attributes.
std::string Escape(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '&')
            o += "&amp;";
        else if (c == '<')
            o += "&lt;";
        else if (c == '>')
            o += "&gt;";
        else if (c == '"')
            o += "&quot;";
        else
            o += c;
    }
    return o;
}

// Picks the first step that holds the peak, so 6.2 gives a range of 8. Past 45 the range stays at
// 45 and a taller curve runs out of the plot.
float NiceRange(float peak) {
    for (float step : {1.0f, 2.0f, 3.0f, 5.0f, 8.0f, 10.0f, 15.0f, 20.0f, 30.0f, 45.0f})
        if (peak <= step) return step;
    return 45.0f;
}

// Maps time and value to pixels. Time counts from 0 at the left edge, and Hi lies at the top
// because SVG's y grows downwards: with -8 to 8 over 150 pixels, a value of 4 lies 37.5 below Y0.
// T and Hi - Lo must not be zero.
struct Plot {
    double X0, Y0, W, H, T, Lo, Hi;  // pixels; time span; value span
    double X(double t) const { return X0 + W * t / T; }
    double Y(double v) const { return Y0 + H * (Hi - v) / (Hi - Lo); }
};

// One series as a path, broken where the value is not a number.
void Series(std::string& out, const Plot& p, const Run& run, bool horizon, const char* style) {
    const std::vector<Sample>& xs = run.Samples;
    std::string d;
    bool pen = false;
    double previous = 0.0;
    char buf[48];
    for (const Sample& x : xs) {
        if (x.Time - previous > run.JoinWithin) pen = false;  // a pause: no line across it
        previous = x.Time;
        const float v = horizon ? x.Horizon : x.ViewRollDeg;
        // Seed and Prime updates are left out of the horizon curve, as SampleDigest::Add leaves
        // them out of its extremes; their roll is still drawn.
        const bool skip = horizon && (x.Path == UpdatePath::Seed || x.Path == UpdatePath::Prime);
        if (!std::isfinite(v) || skip) {
            pen = false;
            continue;
        }
        // An outlier may go one full span past either edge, so for a range of -8 to 8 it stops at
        // -24 or 24. The line still leaves the plot steeply, and the coordinate stays short enough
        // for buf.
        const double clamped =
            std::max(p.Lo - 1.0 * (p.Hi - p.Lo), std::min(p.Hi + 1.0 * (p.Hi - p.Lo), double(v)));
        // M lifts the pen and L draws on, so one path element holds all the pieces of the curve. A
        // lone sample between two breaks becomes a bare M and draws no line.
        std::snprintf(buf, sizeof buf, "%c%.1f %.1f", pen ? 'L' : 'M', p.X(x.Time), p.Y(clamped));
        d += buf;
        pen = true;
    }
    if (!d.empty()) Put(out, "<path d=\"%s\" %s/>\n", d.c_str(), style);
}

void Axes(std::string& out, const Plot& p, const std::vector<double>& ticks, const char* fmt,
          bool timeLabels) {
    Put(out,
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
        "stroke=\"#999\" stroke-width=\"0.8\"/>\n",
        p.X0, p.Y0, p.W, p.H);
    for (double v : ticks) {
        Put(out,
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
            "stroke-width=\"0.6\"/>\n",
            p.X0, p.Y(v), p.X0 + p.W, p.Y(v), v == 0.0 ? "#777" : "#e2e2e2");
        char label[32];
        std::snprintf(label, sizeof label, fmt, v);
        Put(out, "<text x=\"%.1f\" y=\"%.1f\" class=\"tick\" text-anchor=\"end\">%s</text>\n",
            p.X0 - 4, p.Y(v) + 3.5, label);
    }
    if (!timeLabels) return;
    // Labels at least 30 pixels apart, however long the drive (a captured lap): a step of 1, 2
    // or 5 times a power of ten, so that there are never more than about 40 of them.
    const double most = std::max(1.0, std::floor(p.W / 30.0));
    double step = 1.0;
    if (!(p.T / step <= most)) {
        // A 600 s lap in a plot 1200 wide has room for 40 labels, so least is 15 and decade 10; 10
        // is too small and 20 is enough, giving 31 labels.
        const double least = p.T / most;
        const double decade = std::pow(10.0, std::floor(std::log10(least)));
        step = decade * 10.0;
        for (double f : {1.0, 2.0, 5.0})
            if (decade * f >= least) {
                step = decade * f;
                break;
            }
    }
    // The small addend keeps the last label when rounding leaves the quotient just under a whole
    // number; the finite test guards the conversion to long.
    const long count = std::isfinite(p.T) ? static_cast<long>(std::floor(p.T / step + 1e-9)) : 0;
    for (long i = 0; i <= count; ++i) {
        const double t = static_cast<double>(i) * step;
        Put(out, "<text x=\"%.1f\" y=\"%.1f\" class=\"tick\" text-anchor=\"middle\">%g</text>\n",
            p.X(t), p.Y0 + p.H + 12, t);
    }
}

// SVG paints in document order, so the order here is the layering: background, corner and mark
// shading, horizon band, axes, then curves. clipId must differ for each panel, since ids are
// shared by the whole SVG.
void Panel(std::string& out, const Results& r, size_t m, double px, double py, int panelW,
           int clipId) {
    const Manoeuvre& man = r.Manoeuvres[m];
    // The lower bound of one frame keeps Plot::X from dividing by zero when the manoeuvre has a
    // single frame. Frames must not be empty, as both ends are read.
    const double T = std::max(man.Frames.back().Time - man.Frames.front().Time, 1.0 / 60.0);
    // The horizon range starts at 0.4 to 1.05 and can only widen, down to -0.5 and up to 1.5: a
    // minimum of 0.2 is followed, one of -3 stops at -0.5.
    float peak = 0.0f, hLo = 0.4f, hHi = 1.05f;
    for (size_t s = 0; s < r.Sources.size(); ++s)
        for (int h = 0; h < 2; ++h) {
            const Outcome& o = r.Outcomes[s][m][h];
            if (!o.Present) continue;
            peak = std::max(peak, o.Figures.PeakDeg);
            // Host B alone sets this range, because host A's horizon curve is not drawn.
            if (h == 1 && !std::isnan(o.Figures.HorizonMin)) {
                hLo = std::min(hLo, std::max(-0.5f, o.Figures.HorizonMin));
                hHi = std::max(hHi, std::min(1.5f, o.Figures.HorizonMax));
            }
        }
    const float R = NiceRange(peak);
    const Plot roll{
        px + kPlotLeft, py + kRollTop, double(panelW - kPlotLeft - kPlotRight), kRollH, T, -R, R};
    const Plot hz{px + kPlotLeft,
                  py + kHorizonTop,
                  double(panelW - kPlotLeft - kPlotRight),
                  kHorizonH,
                  T,
                  hLo,
                  hHi};

    Put(out,
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"%d\" height=\"%d\" fill=\"#fff\" "
        "stroke=\"#ccc\"/>\n",
        px, py, panelW, kPanelH);
    Put(out, "<text x=\"%.1f\" y=\"%.1f\" class=\"title\">%s</text>\n", px + 8, py + 17,
        Escape(man.Title).c_str());
    Put(out, "<text x=\"%.1f\" y=\"%.1f\" class=\"unit\" text-anchor=\"end\">roll, deg</text>\n",
        px + panelW - 8, py + 17);
    // Corner, no-tick spans and instants behind the curves.
    for (const Plot* p : {&roll, &hz}) {
        if (!std::isnan(man.CornerStart))
            Put(out,
                "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#f1f4fa\"/>\n",
                p->X(man.CornerStart), p->Y0, p->X(man.CornerEnd) - p->X(man.CornerStart), p->H);
        for (const Mark& k : man.Marks) {
            if (k.To > k.From)
                Put(out,
                    "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                    "fill=\"#e3e3e3\"/>\n",
                    p->X(k.From), p->Y0, p->X(k.To) - p->X(k.From), p->H);
            else
                Put(out,
                    "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#555\" "
                    "stroke-dasharray=\"3 2\"/>\n",
                    p->X(k.From), p->Y0, p->X(k.From), p->Y0 + p->H);
        }
    }
    // A separate pass after all the shading, so that a later mark's rectangle cannot cover an
    // earlier label.
    for (const Mark& k : man.Marks)
        Put(out, "<text x=\"%.1f\" y=\"%.1f\" class=\"mark\">%s</text>\n", roll.X(k.From) + 3,
            roll.Y0 + 11, Escape(k.Label).c_str());
    // The band ApplyRoll actually uses of the horizon factor.
    Put(out,
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#2f9e44\" "
        "fill-opacity=\"0.08\"/>\n",
        hz.X0, hz.Y(0.95), hz.W, hz.Y(0.65) - hz.Y(0.95));
    Axes(out, roll, {-R, -R / 2, 0.0, R / 2, R}, "%g", false);
    std::vector<double> hTicks;
    // With the starting range of 0.4 to 1.05 this keeps 0.5 and 1.0. The tolerance saves a tick
    // that sits on the edge of the range.
    for (double v : {0.0, 0.5, 1.0, 1.5})
        if (v >= hLo - 1e-6 && v <= hHi + 1e-6) hTicks.push_back(v);
    Axes(out, hz, hTicks, "%.1f", true);
    Put(out, "<text x=\"%.1f\" y=\"%.1f\" class=\"unit\">horizon factor (B)</text>\n", hz.X0 + 4,
        hz.Y0 - 4);
    Put(out, "<text x=\"%.1f\" y=\"%.1f\" class=\"unit\" text-anchor=\"end\">t, s</text>\n",
        hz.X0 - 6, hz.Y0 + hz.H + 12);

    Put(out,
        "<clipPath id=\"c%d\"><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>"
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/></clipPath>\n",
        clipId, roll.X0, roll.Y0, roll.W, roll.H, hz.X0, hz.Y0, hz.W, hz.H);
    Put(out, "<g clip-path=\"url(#c%d)\" fill=\"none\" stroke-linejoin=\"round\">\n", clipId);
    for (size_t s = 0; s < r.Sources.size(); ++s)
        for (int h = 0; h < 2; ++h) {
            const Outcome& o = r.Outcomes[s][m][h];
            // A disabled run gets no curve, though its peak has already counted towards the range
            // above.
            if (!o.Present || o.Result.Disabled) continue;
            char style[160];
            if (s == 0)
                std::snprintf(style, sizeof style,
                              "stroke=\"%s\" stroke-opacity=\"0.28\" stroke-width=\"3.2\"",
                              kHostColour[h]);
            else  // host A wider, so that it shows round host B where the two bank alike
                std::snprintf(style, sizeof style, "stroke=\"%s\" stroke-width=\"%s\"%s",
                              kHostColour[h], h == 0 ? "2.8" : "1.3",
                              s == 2 ? " stroke-dasharray=\"5 3\"" : "");
            Series(out, roll, o.Result, false, style);
            if (h == 1) Series(out, hz, o.Result, true, style);
        }
    out += "</g>\n";
}

}  // namespace

// The notes are gathered before anything is written, because their number sets the height in the
// first tag. Sources must hold the defaults at index 0 and the file's settings at 1, with a second
// file at 2 when Compare() is true.
std::string RenderChart(const Results& r) {
    std::vector<std::string> notes;
    for (size_t s = 1; s < r.Sources.size(); ++s) {
        const SettingsSource& src = r.Sources[s];
        const std::string tag = r.Compare() ? "[" + std::to_string(s) + "] " : "";
        if (!src.Readable) notes.push_back(tag + src.Problem);
        for (const std::string& w : src.Warnings) notes.push_back(tag + "warning: " + w);
    }
    const int rows = static_cast<int>((r.Manoeuvres.size() + kColumns - 1) / kColumns);
    // Each note adds a line of 15. The last one's baseline, from 108 + 15 * i below, lies 11 above
    // the first row of panels, so the two places must change together.
    const int header = 104 + 15 * static_cast<int>(notes.size());
    const int height = header + rows * kPitchY;
    std::string out;
    Put(out,
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
        "viewBox=\"0 0 %d %d\" font-family=\"DejaVu Sans, Liberation Sans, Arial, sans-serif\">\n",
        kWidth, height, kWidth, height);
    out +=
        "<style>text{fill:#222;font-size:11px}.h1{font-size:18px;font-weight:bold}"
        ".title{font-size:13px;font-weight:bold}.tick{font-size:9.5px;fill:#555}"
        ".unit{font-size:9.5px;fill:#666}.mark{font-size:9.5px;fill:#444}"
        ".warn{fill:#b00020}</style>\n";
    Put(out, "<rect width=\"%d\" height=\"%d\" fill=\"#f7f7f7\"/>\n", kWidth, height);
    Put(out, "<text x=\"%d\" y=\"28\" class=\"h1\">KRV camera preview</text>\n", kMargin);
    std::string names = "settings: " + r.Sources[1].Label;
    if (r.Compare()) names = "[1] " + r.Sources[1].Label + "   [2] " + r.Sources[2].Label;
    Put(out, "<text x=\"%d\" y=\"50\">%s</text>\n", kMargin, Escape(names).c_str());

    // Legend.
    double x = kMargin;
    const double ly = 72;
    for (int h = 0; h < 2; ++h) {
        if (r.FreeLap && !(h == 0 ? r.Manoeuvres[0].ForHostA : r.Manoeuvres[0].ForHostB)) continue;
        Put(out,
            "<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"%s\" "
            "stroke-width=\"2\"/><text x=\"%.0f\" y=\"%.0f\">host %s</text>\n",
            x, ly - 4, x + 22, ly - 4, kHostColour[h], x + 27, ly, h == 0 ? "A" : "B");
        x += 85;
    }
    struct {
        const char* Style;
        std::string Text;
    } kinds[] = {
        {"stroke=\"#444\" stroke-width=\"1.5\"",
         r.Compare() ? "[1] " + r.Sources[1].Label : r.Sources[1].Label},
        {"stroke=\"#444\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"",
         r.Compare() ? "[2] " + r.Sources[2].Label : ""},
        {"stroke=\"#444\" stroke-opacity=\"0.28\" stroke-width=\"3.2\"", "built-in defaults"},
    };
    for (const auto& k : kinds) {
        if (k.Text.empty()) continue;
        Put(out,
            "<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" %s/>"
            "<text x=\"%.0f\" y=\"%.0f\">%s</text>\n",
            x, ly - 4, x + 22, ly - 4, k.Style, x + 27, ly, Escape(k.Text).c_str());
        // There are no font metrics here, so the width is estimated at 6.5 per byte of the label,
        // plus 27 for the line sample and 18 of space: 10 bytes move x by 110.
        x += 45 + 6.5 * k.Text.size();
    }
    if (!r.FreeLap) {
        Put(out,
            "<rect x=\"%.0f\" y=\"%.0f\" width=\"16\" height=\"9\" fill=\"#f1f4fa\" "
            "stroke=\"#ccc\"/><text x=\"%.0f\" y=\"%.0f\">steady corner</text>\n",
            x, ly - 9, x + 21, ly);
        x += 105;
    }
    Put(out,
        "<rect x=\"%.0f\" y=\"%.0f\" width=\"16\" height=\"9\" fill=\"#e3e3e3\"/>"
        "<text x=\"%.0f\" y=\"%.0f\">no ticks</text>\n",
        x, ly - 9, x + 21, ly);
    x += 75;
    Put(out,
        "<rect x=\"%.0f\" y=\"%.0f\" width=\"16\" height=\"9\" fill=\"#2f9e44\" "
        "fill-opacity=\"0.15\"/><text x=\"%.0f\" y=\"%.0f\">horizon range the view uses "
        "(0.65-0.95)</text>\n",
        x, ly - 9, x + 21, ly);
    Put(out,
        "<text x=\"%d\" y=\"92\" class=\"unit\">roll of the view about its direction, "
        "positive when the up axis leans right; host A's horizon factor stays 1.0</text>\n",
        kMargin);
    for (size_t i = 0; i < notes.size(); ++i)
        Put(out, "<text x=\"%d\" y=\"%d\" class=\"warn\">%s</text>\n", kMargin,
            108 + 15 * static_cast<int>(i), Escape(notes[i]).c_str());

    // A lap is one long drive: the whole width for it.
    const int panelW = r.FreeLap ? kWidth - 2 * kMargin : kPanelW;
    for (size_t m = 0; m < r.Manoeuvres.size(); ++m) {
        // Panels fill row by row: at the usual width, index 4 goes to column 1 of row 1, at x 440
        // and 296 below the first row.
        const int c = static_cast<int>(m) % kColumns, row = static_cast<int>(m) / kColumns;
        Panel(out, r, m, kMargin + c * (panelW + kGapX), header + row * kPitchY, panelW,
              static_cast<int>(m));
    }
    out += "</svg>\n";
    return out;
}

}  // namespace preview
