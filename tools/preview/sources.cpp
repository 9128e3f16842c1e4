#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "preview.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace preview {
namespace {

struct KnownKey {
    const char* Section;
    const char* Key;
};
constexpr KnownKey kKeys[] = {
    {"Main", "Enabled"},    {"Roll", "LatGStart"},   {"Roll", "LatGFull"},
    {"Roll", "MaxRollDeg"}, {"Roll", "CmdResponse"}, {"Roll", "RateLimitDeg"},
    {"Roll", "WindInK"},    {"Roll", "UnwindK"},     {"Roll", "YawDeadzone"},
    {"Horizon", "Base"},    {"Horizon", "YawK"},     {"Horizon", "SpeedK"},
    {"Horizon", "Min"},     {"Horizon", "Max"},      {"Main", "LiveTuning"},
};

bool SameText(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// What a player gets wrong in the file that the plug-in passes over without a word.
std::vector<std::string> Lint(const std::string& text) {
    std::vector<std::string> notes;
    std::string section;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            section = Trim(line.substr(
                1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        const KnownKey* here = nullptr;
        const KnownKey* elsewhere = nullptr;
        for (const KnownKey& k : kKeys) {
            if (!SameText(key, k.Key)) continue;
            if (SameText(section, k.Section))
                here = &k;
            else
                elsewhere = &k;
        }
        if (!here) {
            if (elsewhere)
                notes.push_back("[" + section + "] " + key + " is not read: the plug-in reads " +
                                key + " under [" + elsewhere->Section + "]");
            else
                notes.push_back("[" + section + "] " + key + " is not a setting; ignored");
            continue;
        }
        std::string v = value;
        if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
            v = v.substr(1, v.size() - 2);
        if (v.empty()) continue;  // an empty value keeps the default
        char* stop = nullptr;
        const char* start = v.c_str();
        std::strtod(start, &stop);
        if (stop == start)
            notes.push_back(std::string(here->Key) + " = " + value +
                            " does not start with a number: the plug-in reads it as 0");
    }
    return notes;
}

}  // namespace

SettingsSource DefaultsSource() {
    SettingsSource s;
    s.Label = "built-in defaults";
    s.Warnings = SettingsWarnings(s.Values);
    return s;
}

SettingsSource ReadSettingsFile(const std::string& path) {
    SettingsSource s;
    s.Path = path;
    const size_t slash = path.find_last_of("/\\");
    s.Label = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        if (std::ferror(f)) {
            s.Readable = false;
            s.Problem = "cannot read " + path + ": " + std::strerror(errno);
        }
        std::fclose(f);
    } else {
        s.Readable = false;
        s.Problem = "cannot read " + path + ": " + std::strerror(errno);
    }
    if (s.Readable) {
        Settings = kDefaultSettings;
#ifdef _WIN32
        // The profile reader looks a bare file name up in the Windows folder; give it the
        // full path so that it reads the file meant.
        char full[MAX_PATH];
        const DWORD len = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
        LoadSettingsFrom(len > 0 && len < MAX_PATH ? full : path.c_str());
#else
        LoadSettingsFrom(path.c_str());
#endif
        s.Values = Settings;
        Settings = kDefaultSettings;
        s.Notes = Lint(text);
    } else {
        s.Problem += " (the plug-in would run on its defaults, as shown)";
    }
    s.Warnings = SettingsWarnings(s.Values);
    return s;
}

}  // namespace preview
