#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ansi_text.h"
#include "preview.h"
#include "settings/settings.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace preview {
namespace {

// The file as the plug-in's profile reader sees it: UTF-16 units, whatever the file's encoding.
using Units = std::vector<char16_t>;

bool IsProfileSpace(char16_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x1A;
}

// Names compare as the reader compares them: ASCII letters in any case, nothing else folded.
bool SameName(const Units& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char16_t c = a[i];
        if (c >= 0x80 || std::tolower(c) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

Units Trim(const Units& s, size_t b, size_t e) {
    while (b < e && IsProfileSpace(s[b])) ++b;
    while (e > b && IsProfileSpace(s[e - 1])) --e;
    return Units(s.begin() + static_cast<std::ptrdiff_t>(b),
                 s.begin() + static_cast<std::ptrdiff_t>(e));
}

// A name or value ends at its first zero unit, as in the reader.
Units CutAtZero(Units s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == 0) {
            s.resize(i);
            break;
        }
    return s;
}

// The code-page text the plug-in is handed, shown with anything unprintable escaped.
std::string Shown(const Units& s) {
    std::string bytes;
    for (char16_t c : s) bytes += static_cast<char>(AnsiFromUnit(c));
    return Printable(bytes);
}

// What a player gets wrong in the file that the plug-in passes over without a word. The lines
// are split and named as the reader does (platform/ini_standin.h).
std::vector<std::string> Lint(const std::string& bytes) {
    const Units text = DecodeProfileText(bytes.data(), bytes.size());
    std::vector<std::string> notes;
    Units section;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = pos;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        const Units line = Trim(text, pos, end);
        pos = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            size_t close = line.size() - 1;
            while (close > 0 && line[close] != ']') --close;
            if (close > 0) {
                section = CutAtZero(Trim(line, 1, close));
                continue;
            }
            // No closing bracket: the reader takes the line as a key.
        }
        size_t eq = 0;
        while (eq < line.size() && line[eq] != '=') ++eq;
        if (eq == line.size()) continue;  // no value: the default stays
        const Units key = CutAtZero(Trim(line, 0, eq));
        const Units value = CutAtZero(Trim(line, eq + 1, line.size()));
        // Every key the plug-in reads is a setting, those the figures do not show too.
        const PluginKey* here = nullptr;
        const PluginKey* elsewhere = nullptr;
        for (int i = 0; i < kPluginKeyCount; ++i) {
            const PluginKey& k = kPluginKeys[i];
            if (!SameName(key, k.Key)) continue;
            if (SameName(section, k.Section))
                here = &k;
            else
                elsewhere = &k;
        }
        // Shown whole: a zero byte that cuts the name short is worth seeing.
        const std::string where = "[" + Shown(section) + "] " + Shown(Trim(line, 0, eq));
        if (!here) {
            if (elsewhere)
                notes.push_back(where + " is not read: the plug-in reads " + elsewhere->Key +
                                " under [" + elsewhere->Section + "]");
            else
                notes.push_back(where + " is not a setting; ignored");
            continue;
        }
        if (here->Kind == SettingKind::Text) continue;  // a file name: any text is one
        std::string v;
        for (char16_t c : value) v += static_cast<char>(AnsiFromUnit(c));
        if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
            v = v.substr(1, v.size() - 2);
        if (v.empty()) continue;  // an empty value keeps the default
        char* stop = nullptr;
        const char* start = v.c_str();
        std::strtod(start, &stop);
        if (stop == start)
            notes.push_back(std::string(here->Key) + " = " + Shown(value) +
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

std::string Printable(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

SettingsSource ReadSettingsFile(const std::string& path) {
    SettingsSource s;
    s.Path = path;
    const size_t slash = path.find_last_of("/\\");
    s.Label = Printable(slash == std::string::npos ? path : path.substr(slash + 1));
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        if (std::ferror(f)) {
            s.Readable = false;
            s.Problem = "cannot read " + Printable(path) + ": " + std::strerror(errno);
        }
        std::fclose(f);
    } else {
        s.Readable = false;
        s.Problem = "cannot read " + Printable(path) + ": " + std::strerror(errno);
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
        s.PassedOver.assign(PassedOver, PassedOver + PassedOverCount);
        Settings = kDefaultSettings;
        s.Notes = Lint(text);
    } else {
        s.Problem += " (the plug-in would run on its defaults, as shown)";
    }
    s.Warnings = SettingsWarnings(s.Values, s.PassedOver);
    return s;
}

}  // namespace preview
