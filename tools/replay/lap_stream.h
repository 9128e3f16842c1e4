// A lap read and replayed in pieces on every lane of the machine, with the single replay's
// result bit for bit. The file is read in batches of lines (memory flat in the lap's length);
// the lanes parse a share of each batch's lines at once, then replay each its piece from the
// start-up state a warm-up of rows before the piece (WarmStartLapState), and check nothing
// themselves: the first piece of a batch goes on from the state the batch before ended in, and
// a later piece counts only when the state its warm-up reached at its first row is, bit for bit
// (SameLapState), the one its predecessor ended in. A piece that does not join is run again here
// from its predecessor's state, so a lap whose pieces never join (a switch in the warm-up, a
// clock that fell back, a lap of a few rows) still comes out exact, only slower.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "replay/key_marks.h"
#include "replay/lanes.h"
#include "replay/replay_loop.h"
#include "replay/trace.h"

// One replay of the lap: its settings, its --ini-at switches, and whether the capture's key
// marks switch it (each with a KeyMarks of its own).
struct LapRun {
    SettingsRecord Startup;
    std::vector<SettingsSwitch> Switches;
    KeyMarks* Keys = nullptr;
};

// A piece's rows with each run's results, in lap order.
struct LapPiece {
    static constexpr size_t kMostRuns = 3;
    size_t FirstFrame = 0, Count = 0;
    const TraceRow* Rows = nullptr;
    const TraceResult* Results[kMostRuns] = {};
    const UpdatePath* Paths[kMostRuns] = {};
};

class LapStream {
  public:
    struct Options {
        unsigned Lanes = 1;
        size_t PieceBytes = size_t(512) << 10;  // of trace text per lane and batch
        size_t WarmUp = 512;                    // rows replayed before a piece's own
        int OutputFd = -1;                      // where lanes write their text, if they do
    };
    // What a piece turns into on a lane (the replay's output lines): appended to `text`. May
    // be null. Runs in a lane, or here for a piece run again: it must read nothing but its
    // arguments and what was set before Start.
    using Format = void (*)(const LapPiece& piece, std::string* text);
    // Each piece in lap order, with its text: false stops the lap (the caller's error).
    using Deliver = std::function<bool(const LapPiece& piece, const std::string& text)>;
    // With `outputFd` set (Options), a lane writes its pieces' text to it itself, in lap order:
    // `flush` first writes out what the caller holds. Memory a lane wrote costs the parent a
    // page fault per page it reads; text going straight out costs none. While `holding` says
    // the caller still keeps its output back (a bad lap's first rows leave no half table), the
    // pieces' text comes to Deliver instead.
    using Flush = std::function<bool()>;
    using Holding = std::function<bool()>;
    enum class Result { Done, Unreadable, Altered, Undelivered };

    LapStream(bool hostA, std::vector<LapRun> runs, Options options, Format format);
    // Makes the shared memory and the lanes; false when they cannot be had.
    bool Start();
    // The rest of `reader` (opened: its header read; `shownName` as it names the file).
    // Unreadable: `error` is the message, as TraceReader's; Altered: the replay's error.
    Result Run(TraceReader* reader, const std::string& shownName, const Deliver& deliver,
               const Flush& flush, const Holding& holding, std::string* error);
    size_t Frames() const { return frames_; }
    std::vector<std::string> Notes;  // the reader's notes, named as TraceReader names them
    // Pieces replayed on a lane, and of them those run again here.
    size_t Pieces = 0, RunOn = 0;

  private:
    struct Lane;
    struct Shared;
    static void Job(void* self, unsigned lane, int phase);
    void ParseLane(unsigned k);
    void ReplayLane(unsigned k);
    void WriteLane(unsigned k);
    bool ParseHere(unsigned k, size_t lineBase, std::vector<TraceKeyMark>* marks,
                   std::string* error);
    void ResolveSwitches(size_t batchEnd, const std::vector<TraceKeyMark>& marks);
    LapPiece PieceOf(unsigned k) const;

    bool hostA_;
    std::vector<LapRun> runs_;
    Options options_;
    Format format_;
    Lanes lanes_;
    char host_ = 0;
    size_t rowsPerLane_ = 0, textPerLane_ = 0, inputBytes_ = 0, mostSwitches_ = 0;
    // In the shared memory:
    Shared* shared_ = nullptr;
    Lane* lane_ = nullptr;
    char* input_ = nullptr;
    TraceRow* rows_ = nullptr;
    TraceResult* results_ = nullptr;
    UpdatePath* paths_ = nullptr;
    char* text_ = nullptr;
    PublishedSwitch* switches_ = nullptr;
    TraceKeyMark* marks_ = nullptr;
    std::vector<std::string> laneText_;  // each lane's own (a lane uses its own only)
    // Here only:
    std::vector<std::vector<PublishedSwitch>> published_;  // every switch, per run
    std::vector<size_t> fixedNext_;                        // next --ini-at switch, per run
    std::vector<uint32_t> keys_;
    bool overflow_ = false;  // more switches than the lanes hold: every piece run here
    size_t frames_ = 0;
};
