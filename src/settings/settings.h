// The process-wide tuning record, its defaults, and the loader that fills it from the INI file.
#pragma once

#include <stdint.h>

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
    // File-backed, read after the others; kept last so the tuning fields keep their places.
    // Like Enabled, it keeps its start-up value for the life of the process.
    float LiveTuning;
    // Capture of the drive for replaying it (capture/): read at start-up only, like LiveTuning.
    float CaptureTrace;
    float CaptureMaxMB;  // size cap of the capture file, in MiB
    // Not from the file: what the player's keys chose (startup/keys_win.cpp), handed over with
    // the record so the camera side takes it up where it takes up a reload.
    uint32_t KeyState;
};

// KeyState: the game's own view wanted (the toggle key), the second file's settings in force
// (the compare key), and above them a count of switches, so that every switch shows.
constexpr uint32_t kKeyGameView = 1u;
constexpr uint32_t kKeyCompareFile = 2u;
constexpr uint32_t kKeySwitchStep = 4u;

// The defaults, as the record holds them before any file is read. Each is the float nearest to
// the decimal shown.
inline constexpr SettingsRecord kDefaultSettings{
    1.0f,    // Enabled
    1.0f,    // LatGStart
    5.5f,    // LatGFull
    8.0f,    // MaxRollDeg
    6.0f,    // CmdResponse
    45.0f,   // RateLimitDeg
    7.0f,    // WindInK
    11.0f,   // UnwindK
    0.005f,  // YawDeadzone
    {0.92f, 0.45f, 0.12f, 0.55f, 0.95f},
    0.16f,  // LatGScale
    8.5f,   // RollClampDeg
    2.5f,   // ReleaseK
    0.0f,   // LiveTuning
    0.0f,   // CaptureTrace
    64.0f,  // CaptureMaxMB
    0u,     // KeyState: the plug-in's view, the INI's settings
};

// The one record: constant-initialised with the defaults (so they hold before any code runs),
// written by LoadSettings and, with live tuning, by the camera thread alone when it takes up a
// reloaded record (settings/published_settings.h).
extern SettingsRecord Settings;

// The file the plug-in reads, relative to the process's current directory.
constexpr const char* kSettingsFileName = ".\\KRV.CameraMod.ini";

// Where the plug-in's settings file is, as the profile reader names it: kSettingsFileName until
// the start-up fixes it once (SetSettingsFilePath); every later reader of the INI asks here.
// Empty: there is no file to read (every reader then reads nothing).
const char* SettingsFilePath();
// Sets it; a path that does not fit keeps the one before. Start-up only, before any reader.
void SetSettingsFilePath(const char* path);

// The capture file when the INI names none; a relative name is taken from the INI's folder.
constexpr const char* kDefaultCaptureFile = "KRV.CameraMod.capture.csv";

// Reads every key of SettingsFilePath() into Settings, in the record's order (nothing when the
// name is empty); a missing or empty value keeps the field, anything else is converted by
// ConvertSettingValue. A tuning key (every key but the switches Enabled and LiveTuning) whose
// converted value is not finite keeps the field too. Refuses nothing else.
void LoadSettings();
// The same loader on another file (the tools' --ini).
void LoadSettingsFrom(const char* fileName);
// The same loader into another record, which keeps what the file does not set.
void LoadSettingsInto(SettingsRecord& record, const char* fileName);

// The tuning keys the last load passed over because their value was not finite, in the order
// read; for the tools, which tell the player. The plug-in itself never looks at them.
struct PassedOverSetting {
    const char* Section;
    const char* Key;
    float Value;  // as converted
};
constexpr int kMaxPassedOver = 32;
extern PassedOverSetting PassedOver[kMaxPassedOver];
extern int PassedOverCount;

// The plug-in is disabled exactly when Enabled compares equal to 0 (so -0 too, but not NaN).
bool SettingsEnabled();
// The file is watched while the game runs exactly when LiveTuning is not 0 (the same test).
bool LiveTuningRequested();
// The drive is captured exactly when CaptureTrace is not 0 (the same test).
bool CaptureRequested();
// CaptureFile from `fileName` (kDefaultCaptureFile when missing or empty), as written there; at
// most size - 1 characters. A value that does not fit gives the empty text.
void ReadCaptureFileName(const char* fileName, char* out, uint32_t size);
// CaptureMaxMB as a byte count: at least 1 MiB, at most 4000 MiB.
uint64_t CaptureLimitBytes();

// Every key the plug-in reads from its INI, numbers and texts alike, in file order within each
// section: the tools take each of these as a setting and nothing else.
enum class SettingKind { Number, Switch, Text };
struct PluginKey {
    const char* Section;
    const char* Key;
    SettingKind Kind;
};
extern const PluginKey kPluginKeys[];
extern const int kPluginKeyCount;

// The settings' number grammar (atof's, C99 form): leading space, sign, decimal with exponent,
// inf/infinity/nan in any case, hex after 0x; stops at the first character that does not fit;
// 0 when nothing converts. Independent of the C locale. The value is rounded correctly to double,
// as atof does, then to the nearest 32-bit float.
float ConvertSettingValue(const char* text);
