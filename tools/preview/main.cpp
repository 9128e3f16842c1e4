// KRV camera preview: what a settings file does to the camera, on scripted drives through the
// plug-in's own controllers, as a table on the terminal and a chart (preview.svg).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "preview.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

const char* const kUsage =
    "usage: preview [--ini FILE] [--out DIR] [--compare OTHER.ini]\n"
    "  --ini FILE       the settings file to preview (default: KRV.CameraMod.ini %s)\n"
    "  --out DIR        where preview.svg and preview.csv go (default: %s)\n"
    "  --compare FILE   a second settings file, shown side by side with the first\n";

#ifdef _WIN32
const char* const kIniDefaultWhere = "beside this program";
const char* const kOutDefaultWhere = "beside this program";
std::string ProgramFolder() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path, n < MAX_PATH ? n : 0);
    const size_t slash = p.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}
const char kSeparator = '\\';
// Started from Explorer, the console closes with the program: keep the table on screen.
void HoldConsoleIfOwn() {
    DWORD mode, ids[2];
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return;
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

bool WriteFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = ProgramFolder();
    std::string ini = folder + kSeparator + "KRV.CameraMod.ini";
    std::string out = folder;
    std::string compare;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--ini" || a == "--out" || a == "--compare") && i + 1 < argc) {
            (a == "--ini" ? ini : a == "--out" ? out : compare) = argv[++i];
        } else if (a == "-h" || a == "--help") {
            std::printf(kUsage, kIniDefaultWhere, kOutDefaultWhere);
            return 0;
        } else {
            std::fprintf(stderr, "preview: unexpected argument '%s'\n", a.c_str());
            std::fprintf(stderr, kUsage, kIniDefaultWhere, kOutDefaultWhere);
            return 2;
        }
    }

    std::vector<preview::SettingsSource> sources;
    sources.push_back(preview::DefaultsSource());
    sources.push_back(preview::ReadSettingsFile(ini));
    if (!compare.empty()) sources.push_back(preview::ReadSettingsFile(compare));
    const preview::Results results = preview::RunPreview(std::move(sources));

    std::fputs(preview::RenderTable(results).c_str(), stdout);
    const std::string svg = out + kSeparator + "preview.svg";
    const std::string csv = out + kSeparator + "preview.csv";
    if (!WriteFile(svg, preview::RenderChart(results)) ||
        !WriteFile(csv, preview::RenderCsv(results))) {
        std::fprintf(stderr, "preview: cannot write %s: %s (--out DIR writes elsewhere)\n",
                     svg.c_str(), std::strerror(errno));
        HoldConsoleIfOwn();
        return 1;
    }
    std::printf("\nchart: %s\nseries: %s\n", svg.c_str(), csv.c_str());
    HoldConsoleIfOwn();
    return 0;
}
