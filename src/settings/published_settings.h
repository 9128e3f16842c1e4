// Handing a reloaded settings record from the thread that reads the file to the thread that
// runs the camera updates, while that thread keeps running: a sequence lock with one writer.
// The camera side takes no lock, never waits and makes no system call; it sees either the
// record it had or a whole newer one.
#pragma once

#include <stdint.h>

#include "settings/settings.h"

// Odd while a record is being written, even when the last one is whole; 0 until the first.
extern uint32_t PublishedSequence;
// The sequence of the record the camera side last took into Settings (its thread only).
extern uint32_t AdoptedSequence;

// The record a reload gives: the defaults, then every key of `fileName` by the start-up loader,
// with Enabled, LiveTuning and the capture keys as they were at start-up (changing those needs a
// restart).
SettingsRecord ReloadedSettings(const char* fileName, const SettingsRecord& startup);

// Writer side, one thread only: makes `record` the next one the camera side takes.
void PublishSettings(const SettingsRecord& record);

// Camera side, the slow path: copies the published record into Settings when it is whole.
void AdoptPublished(uint32_t sequence);

// Camera side, once per camera update before the controllers read Settings. With nothing
// published (live tuning off) this is one load and one compare.
inline void AdoptPublishedSettings() {
    const uint32_t sequence = __atomic_load_n(&PublishedSequence, __ATOMIC_ACQUIRE);
    if (sequence != AdoptedSequence) AdoptPublished(sequence);
}
