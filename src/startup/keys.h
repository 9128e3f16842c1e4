// The player's keys (ToggleKey, CompareKey): a thread of the plug-in's own reads them while the
// game has the focus and hands what they chose to the camera with the settings record.
#pragma once

#include "settings/settings.h"

// On the worker, once the hooks are installed: reads the key settings (an unknown name is one
// log line and no key) and, with a key set, starts the key thread. Returns at once.
void StartKeys();

// How the live-tuning watcher hands over a reloaded INI: it keeps the keys' choice (the game's
// view; while the second file is in force, its settings as read when it came into force).
void PublishReloadedSettings(const SettingsRecord& record);
