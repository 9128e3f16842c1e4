// What the live-tuning host's parts share: the host's addresses and the settings file's name,
// the plug-in's records as seen from outside, the host's calls, the saves, the plug-in's
// loading and the two runs (live_host.cpp has the program's options).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_drive.h"
#include "settings/settings.h"

#if defined(STRESS_HOST_A)
constexpr bool kHostA = true;
#else
constexpr bool kHostA = false;
#endif

constexpr uintptr_t kCameraA = 0x71B430, kCameraB = 0x6CF0A0, kTickB = 0x47D3C0;
constexpr uint32_t kResultA = 0xA11CE000u;
constexpr uint32_t kOpaqueB = 0xB0B0B0B0u;
constexpr const char* kIni = "KRV.CameraMod.ini";
constexpr DWORD kPublishWaitMs = 1000;  // what a player may wait for a save to show

extern volatile LONG gFailures;
void Fail(const char* what, long frame = -1, const char* detail = "");
double NowMs();

// The plug-in's records, found in its writable data.
extern const SettingsRecord* gInUse;      // the record the controllers read
extern const SettingsRecord* gPublished;  // the one the worker publishes
void FindWritableSections(HMODULE plugin);
std::vector<const SettingsRecord*> FindRecord(const SettingsRecord& r);
bool Same(const SettingsRecord& a, const SettingsRecord& b);
double WaitForPublished(const SettingsRecord& r, double since, DWORD limitMs);

struct Checker {
    std::vector<SettingsRecord> valid;  // every record that a save gives
    size_t last = 0;
    long changes = 0, torn = 0;
};
extern Checker* gChecker;
extern SettingsRecord gExpected;
extern bool gCheckExpected;
extern long gFrame;
void CheckRecordInUse();

// The host's calls into its own routines, checked on return.
extern "C" volatile float StressClock;
extern uintptr_t gImageLo, gImageHi;
void Tick(void* object);
void Camera(const Row& r, float* out);

// The settings file, saved the ways editors do.
bool ReadWhole(const char* path, std::string* text);
bool WriteAll(HANDLE h, const char* data, size_t size);
bool SaveInPlace(const std::string& text);
bool SaveByRename(const std::string& text);
std::string FullPath(const char* path);

struct Plugin {
    std::vector<HANDLE> threads;  // what appeared while it loaded: its worker
    SettingsRecord startup;
};
bool LoadPlugin(bool live, Plugin* p);
void PrintThreads(const Plugin& p);

struct Event {
    long frame;
    std::string action;  // write, rename, delete
    std::string file;
};
bool ParseEvent(const char* text, Event* e);
int PlayTrace(const char* tracePath, const std::vector<Event>& events, bool live);

int ThousandSaves(int saves);
