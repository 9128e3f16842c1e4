#include "settings/published_settings.h"

#include <string.h>

uint32_t PublishedSequence = 0;
uint32_t AdoptedSequence = 0;

namespace {

constexpr int kWords = sizeof(SettingsRecord) / sizeof(uint32_t);
static_assert(sizeof(SettingsRecord) % sizeof(uint32_t) == 0, "the record is whole words");

// Written word by word with atomic stores, so a reader racing the writer reads stale or new
// words, never a torn word, and the sequence tells it whether to keep them.
uint32_t Published[kWords];

}  // namespace

SettingsRecord ReloadedSettings(const char* fileName, const SettingsRecord& startup) {
    SettingsRecord fresh = kDefaultSettings;
    LoadSettingsInto(fresh, fileName);
    fresh.Enabled = startup.Enabled;
    fresh.LiveTuning = startup.LiveTuning;
    fresh.CaptureTrace = startup.CaptureTrace;
    fresh.CaptureMaxMB = startup.CaptureMaxMB;
    return fresh;
}

void PublishSettings(const SettingsRecord& record) {
    uint32_t words[kWords];
    memcpy(words, &record, sizeof words);
    const uint32_t sequence = __atomic_load_n(&PublishedSequence, __ATOMIC_RELAXED);
    __atomic_store_n(&PublishedSequence, sequence + 1, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    for (int i = 0; i < kWords; ++i) __atomic_store_n(&Published[i], words[i], __ATOMIC_RELAXED);
    __atomic_store_n(&PublishedSequence, sequence + 2, __ATOMIC_RELEASE);
}

void AdoptPublished(uint32_t sequence) {
    if (sequence & 1u) return;  // being written: the next update looks again
    uint32_t words[kWords];
    for (int i = 0; i < kWords; ++i) words[i] = __atomic_load_n(&Published[i], __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&PublishedSequence, __ATOMIC_RELAXED) != sequence) return;  // overtaken
    memcpy(&Settings, words, sizeof words);
    AdoptedSequence = sequence;
}
