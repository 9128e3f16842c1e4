// kernel32's counter cannot be scripted from inside the process: a fallback reading is the real
// time here, as in the game.
#include "replay/replay_loop.h"

void ScriptReplayCounter(size_t) {}

void ReleaseReplayCounter() {}
