// The settings file on any bytes: the INI stand-in never writes past what it is given and only
// hands back text that is in the file as the platform reads it (decoded by its byte-order mark,
// in code-page bytes); every field ends as its default (nothing read, or a tuning key's value
// that is not finite) or as the C library's strtod of the value read, rounded to float; the
// number grammar alone agrees with strtod on any text.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "platform/ansi_text.h"
#include "platform/ini_standin.h"
#include "settings/settings.h"

namespace {

struct Key {
    const char* section;
    const char* key;
    float SettingsRecord::*field;
    float HorizonSettings::*horizon;
};
const Key kKeys[] = {
    {"Main", "Enabled", &SettingsRecord::Enabled, nullptr},
    {"Roll", "LatGStart", &SettingsRecord::LatGStart, nullptr},
    {"Roll", "LatGFull", &SettingsRecord::LatGFull, nullptr},
    {"Roll", "MaxRollDeg", &SettingsRecord::MaxRollDeg, nullptr},
    {"Roll", "CmdResponse", &SettingsRecord::CmdResponse, nullptr},
    {"Roll", "RateLimitDeg", &SettingsRecord::RateLimitDeg, nullptr},
    {"Roll", "WindInK", &SettingsRecord::WindInK, nullptr},
    {"Roll", "UnwindK", &SettingsRecord::UnwindK, nullptr},
    {"Roll", "YawDeadzone", &SettingsRecord::YawDeadzone, nullptr},
    {"Horizon", "Base", nullptr, &HorizonSettings::Base},
    {"Horizon", "YawK", nullptr, &HorizonSettings::YawK},
    {"Horizon", "SpeedK", nullptr, &HorizonSettings::SpeedK},
    {"Horizon", "Min", nullptr, &HorizonSettings::Min},
    {"Horizon", "Max", nullptr, &HorizonSettings::Max},
    {"Main", "LiveTuning", &SettingsRecord::LiveTuning, nullptr},
};

float FieldOf(const SettingsRecord& s, const Key& k) {
    return k.field ? s.*(k.field) : s.Horizon.*(k.horizon);
}

// The reference conversion: the C library's, as atof does it, then to float.
float Reference(const char* text) {
    return static_cast<float>(std::strtod(text, nullptr));
}

bool SameValue(float a, float b) {
    return SameBits(a, b) || (std::isnan(a) && std::isnan(b));
}

// The file of this process, in memory when the system has it (the loader opens it 14 times a
// run), removed again at exit.
struct SettingsFile {
    std::string path;
    SettingsFile() {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        path = std::string(dir) + "/krv-fuzz-settings-" + std::to_string(getpid()) + ".ini";
    }
    ~SettingsFile() { unlink(path.c_str()); }
};

const std::string& FilePath() {
    static const SettingsFile file;
    return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The grammar on the first line of the input, cut as the loader cuts a value.
    char text[64] = {};
    for (size_t i = 0; i < size && i < 63 && data[i] != '\n'; ++i) text[i] = char(data[i]);
    const float converted = ConvertSettingValue(text);
    KRV_FUZZ_CHECK(SameValue(converted, Reference(text)),
                   "\"%s\" converts to %.9g, strtod says %.9g", text, double(converted),
                   double(Reference(text)));

    // The whole input as the settings file.
    FILE* f = std::fopen(FilePath().c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    std::string shown;
    for (char16_t unit : DecodeProfileText(reinterpret_cast<const char*>(data), size))
        shown += static_cast<char>(AnsiFromUnit(unit));

    Settings = kDefaultSettings;
    LoadSettingsFrom(FilePath().c_str());
    const SettingsRecord loaded = Settings;
    for (const Key& k : kKeys) {
        char value[72];
        std::memset(value, 0xA5, sizeof value);
        const uint32_t n =
            StandinGetPrivateProfileString(k.section, k.key, "", value, 64, FilePath().c_str());
        const void* end = std::memchr(value, 0, 64);
        KRV_FUZZ_CHECK(end != nullptr, "[%s] %s: no terminating zero within the buffer", k.section,
                       k.key);
        const size_t length = static_cast<const char*>(end) - value;
        KRV_FUZZ_CHECK(n == length, "[%s] %s: returned %u for %zu characters", k.section, k.key, n,
                       length);
        for (size_t i = length + 1; i < sizeof value; ++i)
            KRV_FUZZ_CHECK(uint8_t(value[i]) == 0xA5, "[%s] %s: byte %zu after the value written",
                           k.section, k.key, i);
        KRV_FUZZ_CHECK(length == 0 || memmem(shown.data(), shown.size(), value, length) != nullptr,
                       "[%s] %s: value \"%s\" is not in the file", k.section, k.key, value);
        const float field = FieldOf(loaded, k);
        // A tuning value that is not finite keeps the default, as an empty one does.
        const bool kept = length == 0 ||
                          (k.field != &SettingsRecord::Enabled && !std::isfinite(Reference(value)));
        const float expected = kept ? FieldOf(kDefaultSettings, k) : Reference(value);
        KRV_FUZZ_CHECK(SameValue(field, expected), "[%s] %s = %.9g, expected %.9g from \"%s\"",
                       k.section, k.key, double(field), double(expected), value);
    }
    KRV_FUZZ_CHECK(SameBits(loaded.LatGScale, kDefaultSettings.LatGScale) &&
                       SameBits(loaded.RollClampDeg, kDefaultSettings.RollClampDeg) &&
                       SameBits(loaded.ReleaseK, kDefaultSettings.ReleaseK),
                   "a fixed constant changed");
    return 0;
}
