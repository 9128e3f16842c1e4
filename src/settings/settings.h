// The process-wide tuning record, its defaults, and the loader that fills it from the INI file.
#pragma once

struct HorizonSettings {
    float Base;
    float YawK;
    float SpeedK;
    float Min;
    float Max;
};

struct SettingsRecord {
    // File-backed, in the order LoadSettings reads them.
    float Enabled;
    float LatGStart;
    float LatGFull;
    float MaxRollDeg;
    float CmdResponse;
    float RateLimitDeg;
    float WindInK;
    float UnwindK;
    float YawDeadzone;
    HorizonSettings Horizon;
    // Fixed tuning constants; no file changes them.
    float LatGScale;
    float RollClampDeg;
    float ReleaseK;
};

// The defaults, as the record holds them before any file is read.
extern const SettingsRecord kDefaultSettings;

// The one record: statically initialised with the defaults, written only by LoadSettings.
extern SettingsRecord Settings;

// The file the plug-in reads, relative to the process's current directory.
constexpr const char* kSettingsFileName = ".\\KRV.CameraMod.ini";

// Reads every key of kSettingsFileName into Settings; missing or empty values keep the field.
void LoadSettings();
// The same loader on another file (the tools' --ini).
void LoadSettingsFrom(const char* fileName);

// The plug-in is disabled exactly when Enabled compares equal to 0 (so -0 too, but not NaN).
bool SettingsEnabled();

// The settings' number grammar (atof's, C99 form): leading space, sign, decimal with exponent,
// inf/infinity/nan in any case, hex after 0x; stops at the first character that does not fit;
// 0 when nothing converts. Rounded to the nearest 32-bit float.
float ConvertSettingValue(const char* text);
