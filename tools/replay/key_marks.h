// A capture's key marks as the replay's switches, met as the lap is read: the view as the
// player's key chose it, and CompareFile (of the settings file, from its folder) in force where
// the compare key chose it. The replay and the preview take them alike.
#pragma once

#include <cstdint>
#include <string>

#include "replay/replay_loop.h"
#include "replay/trace.h"

class KeyMarks {
  public:
    // `ini`: the settings file the lap is replayed with (null: the defaults); it must outlive
    // the switches made.
    explicit KeyMarks(const char* ini);
    // The switch of `mark`, counted as the plug-in counts its switches.
    SettingsSwitch Switch(const TraceKeyMark& mark);
    // Once, when a mark chose CompareFile and the settings file names none: what to tell the
    // user (the first settings stay); empty otherwise. Taken, it is cleared.
    std::string TakeNote();

  private:
    const char* ini_;
    std::string compareFile_;  // outlives the switches that point into it
    bool haveCompareFile_ = false, noted_ = false;
    std::string note_;
    uint32_t count_ = 0;
};
