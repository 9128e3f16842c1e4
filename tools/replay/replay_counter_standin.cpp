/*
 * Scripts the fallback counter's reading from the row number until it is released.
 */
#include "platform/counter_standin.h"
#include "replay/replay_loop.h"

void ScriptReplayCounter(size_t row) {
    ScriptCounter(kScriptedCounterFrequency, ScriptedCounterAt(row));
}

void ReleaseReplayCounter() {
    UseRealCounter();
}
