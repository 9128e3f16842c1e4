// KRV camera preview: what a settings file does to the camera, on scripted drives (or a lap
// captured in the game) through the plug-in's own controllers, as a table on the terminal and a
// chart (preview.svg).
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "preview.h"
#include "replay/lanes.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// A printf format, not plain text: its two %s take the default settings file's place first and the
// default output folder second, so each print passes kIniDefaultWhere and then kOutDefaultWhere. A
// literal percent sign added here would have to be doubled.
const char* const kUsage =
    "usage: preview [--trace FILE [--host a|b]] [--ini FILE] [--out DIR] [--compare OTHER.ini]\n"
    "  --trace FILE     a lap captured in the game (CaptureTrace=1) instead of the built-in "
    "drives\n"
    "  --host a|b       the game a plain trace comes from (a capture names its own)\n"
    "  --ini FILE       the settings file to preview (default: KRV.CameraMod.ini %s)\n"
    "  --out DIR        where preview.svg and preview.csv go (default: %s)\n"
    "  --compare FILE   a second settings file, shown side by side with the first\n"
    "  --threads N      cores to replay the lap on (default: all)\n";

#ifdef _WIN32
const char* const kIniDefaultWhere = "beside this program";
const char* const kOutDefaultWhere = "beside this program";
std::string ProgramFolder() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // GetModuleFileNameA returns 0 on failure and the buffer's size when the path was cut. Both
    // give an empty string here, so no separator is found and the current folder stands in for the
    // program's.
    std::string p(path, n < MAX_PATH ? n : 0);
    const size_t slash = p.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}
const char kSeparator = '\\';
// Started from Explorer, the console closes with the program: keep the table on screen.
void HoldConsoleIfOwn() {
    DWORD mode, ids[2];
    // This call fails when standard output goes to a file or a pipe, and then nobody is there to
    // press Enter.
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return;
    // A count of 1 means this process is alone on the console. Started from a shell, the shell is
    // counted too, and the console stays open without help.
    if (GetConsoleProcessList(ids, 2) != 1) return;
    std::printf("\nPress Enter to close.");
    std::fflush(stdout);
    std::getchar();
}
#else
void HoldConsoleIfOwn() {}
const char* const kIniDefaultWhere = "in the current folder";
const char* const kOutDefaultWhere = "the current folder";
std::string ProgramFolder() {
    return ".";
}
const char kSeparator = '/';
#endif

// Writes `text` to `path`; on failure the reason, for a message naming the file.
bool WriteFile(const std::string& path, const std::string& text, std::string* why) {
    // Binary mode keeps "\n" as it is on Windows too, so the files have the same bytes on both
    // platforms.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        *why = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (!ok) *why = std::strerror(errno);
    // Buffered bytes may reach the disk only at fclose, so a full disk can show up here first.
    // fclose stands first in the condition so that the file is closed after a short write too, and
    // `ok` keeps the reason of the earlier failure.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        *why = std::strerror(errno);
    }
    return ok;
}

// Returns the exit code for a bad command line, so callers can return its result directly. `what`
// may carry text the user typed and goes through Printable; `problem` is printed as it stands.
int Usage(const char* problem, const std::string& what) {
    std::fprintf(stderr, "preview: %s%s\n", problem, preview::Printable(what).c_str());
    std::fprintf(stderr, kUsage, kIniDefaultWhere, kOutDefaultWhere);
    return 2;
}

}  // namespace

// Exit codes: 0 when the preview was written or help was asked for, 1 when a file or the output
// fails, 2 for a bad command line or a lap refused for a reason other than being unreadable. A
// code from RunLapPreview, such as 3, is passed on unchanged.
int main(int argc, char** argv) {
    const std::string folder = ProgramFolder();
    std::string ini = folder + kSeparator + "KRV.CameraMod.ini";
    bool iniNamed = false;  // given on the command line, so meant to be read
    std::string out = folder;
    std::string compare, trace, host;
    // The default is held to the same upper limit of 64 that --threads accepts.
    unsigned threads = std::min(Lanes::Available(), 64u);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The options that take text share one branch. A repeated option overwrites the earlier
        // value, so the last one counts.
        if (a == "--ini" || a == "--out" || a == "--compare" || a == "--trace" || a == "--host") {
            // The next option is no value, whatever a wrapper put after a bare --ini.
            if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0) {
                const char* what = a == "--out"     ? " (a folder)"
                                   : a == "--trace" ? " (a captured lap)"
                                   : a == "--host"  ? " (a or b)"
                                                    : " (a settings file)";
                std::fprintf(stderr, "preview: %s needs a value%s\n", a.c_str(), what);
                std::fprintf(stderr, kUsage, kIniDefaultWhere, kOutDefaultWhere);
                return 2;
            }
            (a == "--ini"       ? ini
             : a == "--out"     ? out
             : a == "--compare" ? compare
             : a == "--trace"   ? trace
                                : host) = argv[++i];
            // Set only when --ini is given; it makes an unreadable file an error further down,
            // even if the path equals the default.
            if (a == "--ini") iniNamed = true;
        } else if (a == "--threads") {
            const char* v = i + 1 < argc ? argv[i + 1] : "";
            char* end = nullptr;
            // strtoul alone would accept leading blanks and a sign, so the first character must be
            // a digit, which also refuses a missing value. "8x" leaves `end` on the x and is
            // refused; a number too large for the type comes back as the largest one and fails the
            // limit of 64.
            const unsigned long n = std::strtoul(v, &end, 10);
            if (*v < '0' || *v > '9' || *end != '\0' || n < 1 || n > 64)
                return Usage("--threads wants a number from 1 to 64, not ",
                             "'" + std::string(v) + "'");
            threads = static_cast<unsigned>(n);
            ++i;
        } else if (a == "-h" || a == "--help") {
            std::printf(kUsage, kIniDefaultWhere, kOutDefaultWhere);
            return 0;
        } else {
            return Usage("unexpected argument ", "'" + a + "'");
        }
    }

    // The host is checked after the loop, so --host may come before or after --trace.
    if (!host.empty() && host != "a" && host != "b")
        return Usage("--host must be a or b, not ", "'" + host + "'");
    if (!host.empty() && trace.empty()) return Usage("--host goes with --trace", "");
    preview::Lap lap;
    if (!trace.empty()) {
        std::string message;
        const preview::LapStatus status =
            preview::ReadLap(trace, host.empty() ? 0 : host[0], &lap, &message);
        // ReadLap's message is printed for each failure; the usage text follows only when the host
        // is unknown, since --host is the answer to that.
        if (status != preview::LapStatus::Read) {
            std::fprintf(stderr, "preview: %s\n", message.c_str());
            if (status == preview::LapStatus::NoHost)
                std::fprintf(stderr, kUsage, kIniDefaultWhere, kOutDefaultWhere);
            HoldConsoleIfOwn();
            return status == preview::LapStatus::Unreadable ? 1 : 2;
        }
    }

    std::vector<preview::SettingsSource> sources;
    // The order is fixed: the defaults at 0, the previewed file at 1, the compared file at 2. The
    // tables and the series start at 1 and number the files by this index.
    sources.push_back(preview::DefaultsSource());
    sources.push_back(preview::ReadSettingsFile(ini));
    if (!compare.empty()) sources.push_back(preview::ReadSettingsFile(compare));
    // A file named on the command line that cannot be read is an error; only the file beside
    // the program may be missing, as it may be beside the game.
    for (size_t k = 1; k < sources.size(); ++k) {
        if (sources[k].Readable || (k == 1 && !iniNamed)) continue;
        // The text from " (the plug-in" on is cut off for this message. When it does not occur,
        // find gives npos and substr keeps the whole text.
        const std::string& problem = sources[k].Problem;
        std::fprintf(stderr, "preview: %s\n",
                     problem.substr(0, problem.find(" (the plug-in")).c_str());
        HoldConsoleIfOwn();
        return 1;
    }
    const std::string svg = out + kSeparator + "preview.svg";
    const std::string csv = out + kSeparator + "preview.csv";
    std::string why;
    preview::Results results;
    if (trace.empty()) {
        // The sources are moved away here; from now on they are found in `results.Sources`.
        results = preview::RunPreview(std::move(sources));
    } else {
        // The series is written as the lap is read, into a file of its own until it is whole.
        const std::string part = csv + ".part";
        // The partial file lies in the same folder as the final one, so the later rename stays on
        // one volume. An earlier preview.csv is untouched if the run fails.
        FILE* series = std::fopen(part.c_str(), "wb");
        if (series == nullptr || std::fputs(preview::kSeriesHeader, series) < 0) {
            std::fprintf(stderr, "preview: cannot write %s: %s (--out DIR writes elsewhere)\n",
                         preview::Printable(csv).c_str(), std::strerror(errno));
            if (series != nullptr) std::fclose(series);
            std::remove(part.c_str());
            HoldConsoleIfOwn();
            return 1;
        }
        std::string error;
        const int code =
            preview::RunLapPreview(std::move(sources), &lap, series, &results, &error, threads);
        // The series is closed whatever the code was, because Windows will not normally remove or
        // rename a file that is still open. A failed close counts as a failed write, since the
        // last bytes may go out only then.
        const bool closed = std::fclose(series) == 0;
        // Notes are printed before the result is checked, so they also appear when the run failed.
        for (const std::string& note : lap.Notes)
            std::fprintf(stderr, "preview: %s\n", note.c_str());
        if (code != 0 || !closed) {
            if (code == 0) error = std::string("cannot write the series: ") + std::strerror(errno);
            std::fprintf(stderr, "preview: %s\n", error.c_str());
            std::remove(part.c_str());
            HoldConsoleIfOwn();
            return code != 0 ? code : 1;
        }
        // rename on Windows does not replace an existing file, so the old series goes first. Its
        // result is ignored, as there may be none to remove.
        std::remove(csv.c_str());
        if (std::rename(part.c_str(), csv.c_str()) != 0) {
            std::fprintf(stderr, "preview: cannot write %s: %s (--out DIR writes elsewhere)\n",
                         preview::Printable(csv).c_str(), std::strerror(errno));
            std::remove(part.c_str());
            HoldConsoleIfOwn();
            return 1;
        }
    }

    const std::string table = preview::RenderTable(results);
    // Standard output is buffered, so the write may seem to succeed and fail only at the flush;
    // both are checked.
    if (std::fwrite(table.data(), 1, table.size(), stdout) != table.size() ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "preview: cannot write the table to standard output: %s\n",
                     std::strerror(errno));
        return 1;
    }
    std::vector<std::pair<std::string, std::string>> files = {{svg, preview::RenderChart(results)}};
    // For a lap the series is already in place under its final name. Only the scripted drives keep
    // every sample in `results` to render it from.
    if (trace.empty()) files.emplace_back(csv, preview::RenderCsv(results));
    for (const auto& file : files) {
        if (!WriteFile(file.first, file.second, &why)) {
            std::fprintf(stderr, "preview: cannot write %s: %s (--out DIR writes elsewhere)\n",
                         preview::Printable(file.first).c_str(), why.c_str());
            HoldConsoleIfOwn();
            return 1;
        }
    }
    std::printf("\nchart: %s\nseries: %s\n", preview::Printable(svg).c_str(),
                preview::Printable(csv).c_str());
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "preview: cannot write the table to standard output: %s\n",
                     std::strerror(errno));
        return 1;
    }
    HoldConsoleIfOwn();
    return 0;
}
