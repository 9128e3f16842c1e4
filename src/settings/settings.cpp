#include "settings/settings.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <limits>

#include "platform/platform.h"

SettingsRecord Settings = kDefaultSettings;

namespace {

// The loader reads the keys one after the other in exactly this order: file order, section by
// section, Enabled first.
struct SettingKey {
    const char* Section;
    const char* Key;
    size_t Field;  // offset in SettingsRecord, so that any record can be filled
    // An on/off switch (Enabled, LiveTuning) takes any value, NaN included; a tuning value that
    // is not finite would poison the roll state for good and keeps the field instead.
    bool Switch;
};

#define KRV_FIELD(name) offsetof(SettingsRecord, name)
constexpr SettingKey kSettingKeys[] = {
    {"Main", "Enabled", KRV_FIELD(Enabled), true},
    {"Roll", "LatGStart", KRV_FIELD(LatGStart), false},
    {"Roll", "LatGFull", KRV_FIELD(LatGFull), false},
    {"Roll", "MaxRollDeg", KRV_FIELD(MaxRollDeg), false},
    {"Roll", "CmdResponse", KRV_FIELD(CmdResponse), false},
    {"Roll", "RateLimitDeg", KRV_FIELD(RateLimitDeg), false},
    {"Roll", "WindInK", KRV_FIELD(WindInK), false},
    {"Roll", "UnwindK", KRV_FIELD(UnwindK), false},
    {"Roll", "YawDeadzone", KRV_FIELD(YawDeadzone), false},
    {"Horizon", "Base", KRV_FIELD(Horizon.Base), false},
    {"Horizon", "YawK", KRV_FIELD(Horizon.YawK), false},
    {"Horizon", "SpeedK", KRV_FIELD(Horizon.SpeedK), false},
    {"Horizon", "Min", KRV_FIELD(Horizon.Min), false},
    {"Horizon", "Max", KRV_FIELD(Horizon.Max), false},
    {"Main", "LiveTuning", KRV_FIELD(LiveTuning), true},
    {"Main", "CaptureTrace", KRV_FIELD(CaptureTrace), true},
    {"Main", "CaptureMaxMB", KRV_FIELD(CaptureMaxMB), false},
};
#undef KRV_FIELD

constexpr DWORD kValueBufferSize = 64;

// The conversion keeps this many significant digits and stands in one nonzero digit for the
// rest. Every point where double rounding changes direction has at most 767 significant decimal
// digits, so the cut never changes the result; for hex, 32 digits exceed the 54 bits needed.
constexpr int kMaxDecimalDigits = 800;
constexpr int kMaxHexDigits = 32;
// Exponents beyond this already give 0 or infinity from any mantissa we keep.
constexpr int64_t kExponentCap = 100000;

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithWord(const char* text, const char* word) {
    for (; *word; ++text, ++word) {
        if (Lower(*text) != *word) return false;
    }
    return true;
}

// The mantissa's significant digits (leading zeros dropped, at most `maxDigits`, then a '1' when
// anything nonzero was cut) and the power of the radix's exponent unit that scales them.
struct Mantissa {
    char Digits[kMaxDecimalDigits + 2];
    int Count;
    int64_t Scale;
    const char* End;
    bool Any;  // at least one digit was seen
};

// Reads digits [. digits] in the given radix; `step` is the exponent change per digit position
// (1 for powers of ten, 4 for powers of two in hex).
Mantissa ReadMantissa(const char* p, bool hex, int maxDigits, int step) {
    Mantissa m{};
    bool afterPoint = false;
    bool sticky = false;
    for (;; ++p) {
        if (*p == '.' && !afterPoint) {
            afterPoint = true;
            continue;
        }
        int v = hex ? HexValue(*p) : (IsDigit(*p) ? *p - '0' : -1);
        if (v < 0) break;
        m.Any = true;
        if (m.Count == 0 && v == 0) {
            if (afterPoint) m.Scale -= step;
        } else if (m.Count < maxDigits) {
            m.Digits[m.Count++] = *p;
            if (afterPoint) m.Scale -= step;
        } else {
            sticky = sticky || v != 0;
            if (!afterPoint) m.Scale += step;
        }
    }
    if (sticky) {
        m.Digits[m.Count++] = '1';
        m.Scale -= step;
    }
    m.End = p;
    return m;
}

// An optional exponent after `p` ("e" or "p", sign, digits); taken only when a digit follows.
int64_t ReadExponent(const char* p, char letter) {
    if (Lower(*p) != letter) return 0;
    ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t e = 0;
    for (; IsDigit(*p); ++p) {
        if (e < kExponentCap) e = e * 10 + (*p - '0');
    }
    return negative ? -e : e;
}

// Writes digits, the exponent letter and the exponent: a text with no decimal point, so the
// library's correctly rounded conversion reads it the same whatever the C locale says.
double ConvertNormalised(const Mantissa& m, int64_t exponent, bool hex) {
    char text[sizeof(m.Digits) + 16];
    int n = 0;
    if (hex) {
        text[n++] = '0';
        text[n++] = 'x';
    }
    for (int i = 0; i < m.Count; ++i) text[n++] = m.Digits[i];
    int64_t e = m.Scale + exponent;
    if (e > kExponentCap) e = kExponentCap;
    if (e < -kExponentCap) e = -kExponentCap;
    text[n++] = hex ? 'p' : 'e';
    if (e < 0) {
        text[n++] = '-';
        e = -e;
    }
    char reversed[8];
    int r = 0;
    do {
        reversed[r++] = static_cast<char>('0' + e % 10);
        e /= 10;
    } while (e != 0);
    while (r > 0) text[n++] = reversed[--r];
    text[n] = '\0';
    // mingw-w64 maps strtod to its own C99 conversion (libmingwex), not msvcrt's.
    return strtod(text, nullptr);
}

double ConvertToDouble(const char* p) {
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    double magnitude = 0.0;
    if (StartsWithWord(p, "inf")) {
        magnitude = std::numeric_limits<double>::infinity();
    } else if (StartsWithWord(p, "nan")) {
        magnitude = std::numeric_limits<double>::quiet_NaN();
    } else if (p[0] == '0' && Lower(p[1]) == 'x' &&
               (HexValue(p[2]) >= 0 || (p[2] == '.' && HexValue(p[3]) >= 0))) {
        Mantissa m = ReadMantissa(p + 2, true, kMaxHexDigits, 4);
        if (m.Count > 0) magnitude = ConvertNormalised(m, ReadExponent(m.End, 'p'), true);
    } else {
        Mantissa m = ReadMantissa(p, false, kMaxDecimalDigits, 1);
        if (!m.Any) return 0.0;  // nothing converts: +0, whatever sign came first
        if (m.Count > 0) magnitude = ConvertNormalised(m, ReadExponent(m.End, 'e'), false);
    }
    return negative ? -magnitude : magnitude;
}

void NotePassedOver(const char* section, const char* key, float value) {
    if (PassedOverCount < kMaxPassedOver) PassedOver[PassedOverCount++] = {section, key, value};
}

}  // namespace

const PluginKey kPluginKeys[] = {
    {"Main", "Enabled", SettingKind::Switch},      {"Main", "LiveTuning", SettingKind::Switch},
    {"Main", "CaptureTrace", SettingKind::Switch}, {"Main", "CaptureFile", SettingKind::Text},
    {"Main", "CaptureMaxMB", SettingKind::Number}, {"Main", "ToggleKey", SettingKind::Text},
    {"Main", "CompareKey", SettingKind::Text},     {"Main", "CompareFile", SettingKind::Text},
    {"Roll", "LatGStart", SettingKind::Number},    {"Roll", "LatGFull", SettingKind::Number},
    {"Roll", "MaxRollDeg", SettingKind::Number},   {"Roll", "CmdResponse", SettingKind::Number},
    {"Roll", "RateLimitDeg", SettingKind::Number}, {"Roll", "WindInK", SettingKind::Number},
    {"Roll", "UnwindK", SettingKind::Number},      {"Roll", "YawDeadzone", SettingKind::Number},
    {"Horizon", "Base", SettingKind::Number},      {"Horizon", "YawK", SettingKind::Number},
    {"Horizon", "SpeedK", SettingKind::Number},    {"Horizon", "Min", SettingKind::Number},
    {"Horizon", "Max", SettingKind::Number},
};
const int kPluginKeyCount = static_cast<int>(sizeof kPluginKeys / sizeof kPluginKeys[0]);

PassedOverSetting PassedOver[kMaxPassedOver];
int PassedOverCount = 0;

float ConvertSettingValue(const char* text) {
    return static_cast<float>(ConvertToDouble(text));
}

bool SettingsEnabled() {
    return !(Settings.Enabled == 0.0f);
}

bool LiveTuningRequested() {
    return !(Settings.LiveTuning == 0.0f);
}

bool CaptureRequested() {
    return !(Settings.CaptureTrace == 0.0f);
}

uint64_t CaptureLimitBytes() {
    const float mb = Settings.CaptureMaxMB;
    const float clamped = mb < 1.0f ? 1.0f : (mb > 4000.0f ? 4000.0f : mb);
    return static_cast<uint64_t>(clamped * 1048576.0f);
}

void ReadCaptureFileName(const char* fileName, char* out, uint32_t size) {
    // One character more than the caller takes tells a cut value from a whole one.
    char value[1024] = {};
    const DWORD got = fileName[0] == '\0' ? 0
                                          : GetPrivateProfileStringA("Main", "CaptureFile", "",
                                                                     value, sizeof value, fileName);
    const char* name = value[0] != '\0' ? value : kDefaultCaptureFile;
    const size_t length = strlen(name);
    if (size == 0) return;
    if (length >= size || got >= sizeof value - 1) {
        out[0] = '\0';
        return;
    }
    memcpy(out, name, length + 1);
}

void LoadSettingsInto(SettingsRecord& record, const char* fileName) {
    PassedOverCount = 0;
    if (fileName[0] == '\0') return;  // no file: the profile reader would take win.ini
    for (const SettingKey& k : kSettingKeys) {
        char value[kValueBufferSize] = {};
        GetPrivateProfileStringA(k.Section, k.Key, "", value, kValueBufferSize, fileName);
        if (value[0] == '\0') continue;
        const float converted = ConvertSettingValue(value);
        if (!k.Switch && !std::isfinite(converted)) {  // as an empty value: the field stays
            NotePassedOver(k.Section, k.Key, converted);
            continue;
        }
        *reinterpret_cast<float*>(reinterpret_cast<char*>(&record) + k.Field) = converted;
    }
}

void LoadSettingsFrom(const char* fileName) {
    LoadSettingsInto(Settings, fileName);
}

namespace {
char SettingsPath[260] = ".\\KRV.CameraMod.ini";
}  // namespace

const char* SettingsFilePath() {
    return SettingsPath;
}

void SetSettingsFilePath(const char* path) {
    const size_t length = strlen(path);
    if (length >= sizeof SettingsPath) return;
    memcpy(SettingsPath, path, length + 1);
}

void LoadSettings() {
    LoadSettingsFrom(SettingsFilePath());
}
