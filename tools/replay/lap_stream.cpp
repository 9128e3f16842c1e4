/*
 * Replays a lap in batches of text, cut at line feeds and shared out among lanes. For each batch
 * the lanes parse their ranges, the caller's process numbers the frames and publishes the
 * switches, and the lanes replay. Lane 0 starts from the carried state, the others from a guess
 * warmed up on rows of the lane before. Run then walks the pieces in order, keeps those whose
 * warmed-up state equals the true one, replays the rest and delivers each. Start must come before
 * Run, as it lays out the block through which lanes and caller pass their data.
 */
#include "replay/lap_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kMarksPerLane = 1024;  // a lane's key marks per batch; more: parsed here
constexpr size_t kShortestRow = 54;     // 27 one-digit fields, their commas and a line feed
constexpr size_t kLongestText = 480;    // of a row's output line, any number of runs
constexpr int kParse = 1, kReplay = 2, kWrite = 3;

}  // namespace

struct LapStream::Shared {
    size_t switchCount[LapPiece::kMostRuns];
    LapState carry[LapPiece::kMostRuns];  // where the batch before left each run
    bool overflow;
};

// One lane's record for the current batch: the caller sets the range and the first frame, the lane
// reports counts, states and outcomes. join is the state the warm-up reached at the piece's first
// frame, to be checked against the true one; last, the state after the piece, becomes the true one
// if the piece stands.
struct LapStream::Lane {
    size_t begin, end;  // of the batch's text
    size_t rows, lines, markCount;
    bool parsed;  // every line of the range taken, no error and no overflow
    size_t firstFrame;
    bool warm;  // replayed from a warm start (not from the carried state)
    bool ok[LapPiece::kMostRuns];
    LapState join[LapPiece::kMostRuns], last[LapPiece::kMostRuns];
    size_t textBytes;
    bool textOk;
    bool written;  // the write phase wrote every byte
    int writeError;
};

LapStream::LapStream(bool hostA, std::vector<LapRun> runs, Options options, Format format)
    : hostA_(hostA), runs_(std::move(runs)), options_(options), format_(format) {
    if (options_.Lanes == 0) options_.Lanes = 1;
    // ResolveSwitches walks each run's switches with an index that only moves forward, so they
    // must be in frame order; the stable sort keeps switches on the same frame in the order given.
    for (LapRun& r : runs_)
        std::stable_sort(
            r.Switches.begin(), r.Switches.end(),
            [](const SettingsSwitch& a, const SettingsSwitch& b) { return a.frame < b.frame; });
    published_.resize(runs_.size());
    fixedNext_.assign(runs_.size(), 0);
    keys_.assign(runs_.size(), 0);
}

bool LapStream::Start() {
    if (runs_.empty() || runs_.size() > LapPiece::kMostRuns) return false;
    const size_t lanes = options_.Lanes, runs = runs_.size();
    // A share runs at most one line past PieceBytes, and the shortest row takes 54 bytes, so this
    // many rows are room enough. With PieceBytes 5400 and a longest line of 540, say, it comes to
    // 5940 / 54 + 2 = 112.
    rowsPerLane_ = (options_.PieceBytes + kLongestLine) / kShortestRow + 2;
    textPerLane_ = format_ != nullptr && options_.OutputFd < 0 ? rowsPerLane_ * kLongestText : 0;
    laneText_.resize(lanes);
    inputBytes_ = lanes * options_.PieceBytes + kLongestLine + 1;
    mostSwitches_ = size_t(1) << 14;
    const auto aligned = [](size_t n) { return (n + 63) & ~size_t(63); };
    const size_t sizes[] = {
        aligned(sizeof(Shared)),
        aligned(lanes * sizeof(Lane)),
        aligned(inputBytes_),
        aligned(lanes * rowsPerLane_ * sizeof(TraceRow)),
        aligned(runs * lanes * rowsPerLane_ * sizeof(TraceResult)),
        aligned(runs * lanes * rowsPerLane_ * sizeof(UpdatePath)),
        aligned(lanes * textPerLane_),
        aligned(runs * mostSwitches_ * sizeof(PublishedSwitch)),
        aligned(lanes * kMarksPerLane * sizeof(TraceKeyMark)),
    };
    size_t total = 0;
    for (size_t s : sizes) total += s;
    char* p = lanes_.Shared(total);
    if (p == nullptr) return false;
    size_t at = 0;
    const auto take = [&](size_t i) {
        char* q = p + at;
        at += sizes[i];
        return q;
    };
    shared_ = reinterpret_cast<Shared*>(take(0));
    lane_ = reinterpret_cast<Lane*>(take(1));
    input_ = take(2);
    rows_ = reinterpret_cast<TraceRow*>(take(3));
    results_ = reinterpret_cast<TraceResult*>(take(4));
    paths_ = reinterpret_cast<UpdatePath*>(take(5));
    text_ = take(6);
    switches_ = reinterpret_cast<PublishedSwitch*>(take(7));
    marks_ = reinterpret_cast<TraceKeyMark*>(take(8));
    for (size_t r = 0; r < runs; ++r) shared_->carry[r] = StartupLapState(runs_[r].Startup);
    // Forked lanes get a copy of this object as it is now, so the pointers into the block and the
    // sized laneText_ must be set before this call.
    return lanes_.Start(options_.Lanes, &LapStream::Job, this);
}

void LapStream::Job(void* self, unsigned lane, int phase) {
    LapStream* s = static_cast<LapStream*>(self);
    if (phase == kParse) s->ParseLane(lane);
    if (phase == kReplay) s->ReplayLane(lane);
    if (phase == kWrite) s->WriteLane(lane);
}

namespace {

// The lines of [begin, end) (each ending in a line feed) through `parser` as TraceReader feeds
// them. Stops at an error (false, `error` set) or when a row or mark would not fit (false,
// `error` empty).
bool ParseLines(TraceParser* parser, const char* begin, const char* end, TraceRow* rows,
                size_t mostRows, size_t* rowCount, size_t* lines, std::string* error) {
    const char* p = begin;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        if (nl == nullptr) nl = end;
        size_t size = static_cast<size_t>(nl - p);
        if (size > 0 && p[0] == '#') {
            size = std::min(size, kKeptOfAComment);
        } else if (size > kLongestLine) {
            *error = TooLongLine(parser->LineNumber() + 1);
            return false;
        }
        // Checked before the parser can write to the next slot; with the room used up, even a
        // comment line ends the parse here, with `error` left empty.
        if (*rowCount == mostRows) return false;
        switch (parser->Line(p, size, false, rows + *rowCount, error)) {
            case TraceParser::Result::Row:
                ++*rowCount;
                break;
            case TraceParser::Result::Failed:
                return false;
            case TraceParser::Result::Nothing:
                break;
        }
        ++*lines;
        p = nl + 1;
    }
    return true;
}

}  // namespace

void LapStream::ParseLane(unsigned k) {
    Lane& l = lane_[k];
    TraceParser parser;
    // The lane cannot know how many lines come before its range, so it counts from 0 and drops its
    // message; Run has ParseHere parse a failed range again with the true count.
    parser.Resume(host_, 0);
    std::string error;
    l.rows = l.lines = l.markCount = 0;
    l.parsed = ParseLines(&parser, input_ + l.begin, input_ + l.end, rows_ + k * rowsPerLane_,
                          rowsPerLane_, &l.rows, &l.lines, &error) &&
               parser.Info.keys.size() <= kMarksPerLane;
    if (!l.parsed) return;
    l.markCount = parser.Info.keys.size();
    std::copy(parser.Info.keys.begin(), parser.Info.keys.end(), marks_ + k * kMarksPerLane);
}

// The rows go to the same shared slots the lane would have filled, so the lane can replay them as
// usual. The marks come back in a vector without the kMarksPerLane limit, so a range that failed
// only for its marks succeeds here.
bool LapStream::ParseHere(unsigned k, size_t lineBase, std::vector<TraceKeyMark>* marks,
                          std::string* error) {
    Lane& l = lane_[k];
    TraceParser parser;
    parser.Resume(host_, lineBase);
    l.rows = l.lines = 0;
    error->clear();
    const bool ok = ParseLines(&parser, input_ + l.begin, input_ + l.end, rows_ + k * rowsPerLane_,
                               rowsPerLane_, &l.rows, &l.lines, error);
    *marks = parser.Info.keys;
    return ok;
}

LapPiece LapStream::PieceOf(unsigned k) const {
    LapPiece p;
    p.FirstFrame = lane_[k].firstFrame;
    p.Count = lane_[k].rows;
    p.Rows = rows_ + k * rowsPerLane_;
    for (size_t r = 0; r < runs_.size(); ++r) {
        // Blocks are ordered by run, then by lane: with 4 lanes, run 1 of lane 2 begins at block 1
        // * 4 + 2 = 6.
        const size_t at = (r * options_.Lanes + k) * rowsPerLane_;
        p.Results[r] = results_ + at;
        p.Paths[r] = paths_ + at;
    }
    return p;
}

void LapStream::ReplayLane(unsigned k) {
    Lane& l = lane_[k];
    l.textOk = false;
    l.warm = k > 0;
    if (l.rows == 0) return;
    const LapPiece piece = PieceOf(k);
    bool all = true;
    for (size_t r = 0; r < runs_.size(); ++r) {
        l.ok[r] = false;
        // Once the published switches outgrow the shared table, the lanes would replay with a cut
        // list, so they leave every run to the caller, which has the whole list in published_.
        if (shared_->overflow) {
            all = false;
            continue;
        }
        const PublishedSwitch* sw = switches_ + r * mostSwitches_;
        const size_t swCount = shared_->switchCount[r];
        LapState state = shared_->carry[r];
        std::string error;
        if (l.warm) {
            // With WarmUp 600 and 1000 rows in the lane before, the warm-up plays that lane's rows
            // 400 to 999 and ends just before this piece's first frame. A shorter lane gives what
            // it has, down to none. The rows are shared and already parsed, so no lane waits for
            // another.
            const size_t w = std::min(options_.WarmUp, lane_[k - 1].rows);
            state = WarmStartLapState(runs_[r].Startup, l.firstFrame - w, sw, swCount);
            const TraceRow* before = rows_ + (k - 1) * rowsPerLane_ + lane_[k - 1].rows - w;
            if (!ReplayPiece(hostA_, &state, before, w, sw, swCount, nullptr, nullptr, &error)) {
                all = false;
                continue;
            }
            l.join[r] = state;
        }
        l.ok[r] = ReplayPiece(hostA_, &state, piece.Rows, piece.Count, sw, swCount,
                              const_cast<TraceResult*>(piece.Results[r]),
                              const_cast<UpdatePath*>(piece.Paths[r]), &error);
        l.last[r] = state;
        all = all && l.ok[r];
    }
    // The text covers every run, so it is made only when all of them were replayed; otherwise
    // textOk stays false and Run formats the piece.
    if (!all || format_ == nullptr) return;
    std::string& text = laneText_[k];
    text.clear();  // its room kept: no fresh pages for the next piece
    format_(piece, &text);
    if (options_.OutputFd < 0) {
        if (text.size() > textPerLane_) return;
        std::memcpy(text_ + k * textPerLane_, text.data(), text.size());
    }
    l.textBytes = text.size();
    l.textOk = true;
}

// Must run on the lane that replayed the piece: where lanes are processes, laneText_ is filled in
// that lane's memory alone and the caller's copy stays empty.
void LapStream::WriteLane(unsigned k) {
    Lane& l = lane_[k];
    const std::string& text = laneText_[k];
    size_t at = 0;
    l.writeError = 0;
    while (at < text.size()) {
        const long n = Lanes::WriteSome(options_.OutputFd, text.data() + at, text.size() - at);
        if (n <= 0) {
            l.writeError = errno;
            break;
        }
        at += static_cast<size_t>(n);
    }
    l.written = at == text.size();
}

// Takes each run's fixed switches before batchEnd; one at batchEnd itself waits for the next
// batch. The marks go through Keys->Switch here, once each and in order, because KeyMarks counts
// its calls. published_ keeps the full list and switches_ the part that fits, and overflow_ stays
// set once raised.
void LapStream::ResolveSwitches(size_t batchEnd, const std::vector<TraceKeyMark>& marks) {
    for (size_t r = 0; r < runs_.size(); ++r) {
        std::vector<SettingsSwitch> fresh;
        const std::vector<SettingsSwitch>& fixed = runs_[r].Switches;
        for (; fixedNext_[r] < fixed.size() && fixed[fixedNext_[r]].frame < batchEnd;
             ++fixedNext_[r])
            fresh.push_back(fixed[fixedNext_[r]]);
        if (runs_[r].Keys != nullptr)
            for (const TraceKeyMark& m : marks) fresh.push_back(runs_[r].Keys->Switch(m));
        for (const PublishedSwitch& p : PublishSwitches(fresh, runs_[r].Startup, &keys_[r])) {
            published_[r].push_back(p);
            const size_t n = published_[r].size();
            if (n > mostSwitches_) {
                overflow_ = true;
                continue;
            }
            switches_[r * mostSwitches_ + n - 1] = p;
        }
        shared_->switchCount[r] = std::min(published_[r].size(), mostSwitches_);
    }
    shared_->overflow = overflow_;
}

LapStream::Result LapStream::Run(TraceReader* reader, const std::string& shownName,
                                 const Deliver& deliver, const Flush& flush,
                                 const Holding& holding, std::string* error) {
    host_ = reader->Info().host;
    const std::string name = PrintableText(shownName, 4096);
    std::vector<TraceKeyMark> early = reader->TakeKeyMarks();  // before the first row
    std::string rest;
    size_t lineBase = 0;
    std::FILE* file = reader->TakeRest(&rest, &lineBase);
    struct Closer {
        std::FILE* f;
        ~Closer() {
            if (f != nullptr) std::fclose(f);
        }
    } closer{file};
    const size_t lanes = options_.Lanes, batchBytes = lanes * options_.PieceBytes;
    // The bytes the reader held first, then the file.
    size_t filled = 0, restAt = 0;
    bool atEnd = false, skipping = false;
    size_t fillTo = batchBytes;
    frames_ = 0;
    for (;;) {
        while (!atEnd && filled < fillTo) {
            size_t n;
            if (restAt < rest.size()) {
                n = std::min(rest.size() - restAt, fillTo - filled);
                std::memcpy(input_ + filled, rest.data() + restAt, n);
                restAt += n;
            } else {
                n = std::fread(input_ + filled, 1, fillTo - filled, file);
                if (n == 0) {
                    if (std::ferror(file)) {
                        *error = "cannot read " + name + ": " + std::strerror(errno);
                        return Result::Unreadable;
                    }
                    atEnd = true;
                }
            }
            if (skipping) {
                // Past a comment's kept start: nothing up to its line feed counts.
                char* from = input_ + filled;
                char* nl = static_cast<char*>(std::memchr(from, '\n', n));
                if (nl == nullptr) continue;
                // The line feed itself is kept, to end the comment's kept start: if it lies at
                // offset 200 of 500 new bytes, 200 are dropped and 300 move down.
                n -= static_cast<size_t>(nl - from);
                std::memmove(from, nl, n);
                skipping = false;
            }
            filled += n;
        }
        size_t batch = filled;
        while (batch > 0 && input_[batch - 1] != '\n') --batch;
        if (batch == 0 && !atEnd) {
            // One line longer than a batch: room for the longest a trace may have, and of a
            // comment longer still its start.
            if (fillTo < inputBytes_ - 1) {
                fillTo = inputBytes_ - 1;
                continue;
            }
            if (input_[0] != '#') {
                *error = name + ": " + TooLongLine(lineBase + 1);
                return Result::Unreadable;
            }
            // Drops all but the comment's start; the fill loop then throws away what follows up to
            // the line feed, so a comment of any length needs no more room.
            filled = kKeptOfAComment;
            skipping = true;
            continue;
        }
        fillTo = batchBytes;
        // The lanes' shares, each ending after a line feed.
        size_t from = 0;
        for (unsigned k = 0; k < lanes; ++k) {
            // A line goes whole to the lane in whose share it begins. With three lanes, PieceBytes
            // 1000 and a line from byte 900 to 2100, lane 0 takes 0 to 2100; lane 1 aims at 2000,
            // moves on to 2100 as well and gets an empty range.
            size_t to = k + 1 == lanes ? batch : std::min(batch, (k + 1) * options_.PieceBytes);
            while (to < batch && input_[to - 1] != '\n') ++to;
            if (to < from) to = from;
            lane_[k].begin = from;
            lane_[k].end = to;
            from = to;
        }
        if (batch > 0 && !lanes_.Run(kParse)) {
            *error = "a lane of the replay ended before its work";
            return Result::Unreadable;
        }
        // In order: each lane's rows from the frame after the last, its marks as switches; a
        // lane that failed is parsed again here, with the lines counted, for its message.
        std::vector<TraceKeyMark> marks = std::move(early);
        early.clear();
        size_t frame = frames_;
        unsigned used = batch > 0 ? lanes : 0;
        std::string failure;
        for (unsigned k = 0; k < used; ++k) {
            Lane& l = lane_[k];
            std::vector<TraceKeyMark> own;
            if (!l.parsed) {
                if (!ParseHere(k, lineBase, &own, &failure) && failure.empty())
                    failure = "a batch of rows too large to hold";
            } else {
                own.assign(marks_ + k * kMarksPerLane, marks_ + k * kMarksPerLane + l.markCount);
            }
            for (TraceKeyMark m : own) {
                // A lane numbers its frames from 0: a mark at 5 in a lane whose first frame is
                // 1300 becomes 1305.
                m.frame += frame;
                marks.push_back(m);
            }
            l.firstFrame = frame;
            frame += l.rows;
            lineBase += l.lines;
            // A bad line ends the lap, but the rows before it are still replayed and delivered;
            // the error is returned at the end of the batch.
            if (!failure.empty()) {
                used = k + 1;
                break;
            }
        }
        // The replay phase wakes every lane, so those past the failure need a row count of 0, or
        // they would replay rows that do not count.
        for (unsigned k = used; k < lanes; ++k) lane_[k].rows = 0;
        // The last line of a file without its line feed: a cut capture's, or a last row.
        TraceRow cutRow;
        bool haveCutRow = false;
        const size_t cutBytes = atEnd ? filled - batch : 0;
        if (failure.empty() && cutBytes > kLongestLine && input_[batch] != '#') {
            failure = TooLongLine(lineBase + 1);
        } else if (failure.empty() && cutBytes > 0) {
            TraceParser parser;
            parser.Resume(host_, lineBase);
            std::string why;
            const size_t size =
                input_[batch] == '#' ? std::min(cutBytes, kKeptOfAComment) : cutBytes;
            switch (parser.Line(input_ + batch, size, true, &cutRow, &why)) {
                case TraceParser::Result::Row:
                    haveCutRow = true;
                    break;
                case TraceParser::Result::Failed:
                    failure = why;
                    break;
                case TraceParser::Result::Nothing:
                    break;
            }
            for (const std::string& n : parser.Info.notes) Notes.push_back(name + ": " + n);
            for (TraceKeyMark m : parser.Info.keys) {
                m.frame += frame;
                marks.push_back(m);
            }
            lineBase += 1;
        }
        ResolveSwitches(frame + (haveCutRow ? 1 : 0), marks);
        if (used > 0 && !lanes_.Run(kReplay)) {
            *error = "a lane of the replay ended before its work";
            return Result::Unreadable;
        }
        // The joins, in order: a piece whose warm-up did not come to its predecessor's end
        // state is run again from it.
        for (unsigned k = 0; k < used; ++k) {
            Lane& l = lane_[k];
            if (l.rows == 0) continue;
            ++Pieces;
            const LapPiece piece = PieceOf(k);
            bool again = false;
            for (size_t r = 0; r < runs_.size(); ++r) {
                // `truth` is the shared carry itself, so it moves on with each piece, kept or
                // replayed, and after the batch it is where lane 0 starts next.
                LapState& truth = shared_->carry[r];
                // Equal states before the same rows and switches lead to the same results, so the
                // lane's work stands and its end state becomes the true one. Lane 0 needs no
                // check, as it began from the carry.
                if (l.ok[r] && (!l.warm || SameLapState(l.join[r], truth))) {
                    truth = l.last[r];
                    continue;
                }
                again = true;
                const std::vector<PublishedSwitch>& sw = published_[r];
                if (!ReplayPiece(hostA_, &truth, piece.Rows, piece.Count, sw.data(), sw.size(),
                                 const_cast<TraceResult*>(piece.Results[r]),
                                 const_cast<UpdatePath*>(piece.Paths[r]), error))
                    return Result::Altered;
            }
            if (again) ++RunOn;
            std::string text;
            // The lane's text is good only if every run of the piece stood. With OutputFd set it
            // lives in the lane's memory alone, so when holding() keeps the lane from writing, the
            // text is formatted again here.
            const bool laneWrites = !again && l.textOk && options_.OutputFd >= 0 && !holding();
            if (format_ != nullptr && !laneWrites) {
                if (again || !l.textOk || options_.OutputFd >= 0)
                    format_(piece, &text);
                else
                    text.assign(text_ + k * textPerLane_, l.textBytes);
            }
            frames_ += piece.Count;
            // When the lane is to write, deliver gets an empty text. It and flush come first, so
            // that what the caller still holds can go out ahead of the lane's bytes; RunOne waits
            // for the write to end, which keeps the pieces in order.
            if (!deliver(piece, text)) return Result::Undelivered;
            if (laneWrites) {
                if (!flush()) return Result::Undelivered;
                if (!lanes_.RunOne(k, kWrite)) {
                    *error = "a lane of the replay ended before its work";
                    return Result::Unreadable;
                }
                if (!l.written) {
                    // errno was set in the lane's process, so it is handed over for the caller to
                    // read.
                    errno = l.writeError;
                    return Result::Undelivered;
                }
            }
        }
        if (haveCutRow) {
            // One row more, here: the file's last.
            LapPiece piece;
            piece.FirstFrame = frames_;
            piece.Count = 1;
            piece.Rows = &cutRow;
            TraceResult results[LapPiece::kMostRuns];
            UpdatePath paths[LapPiece::kMostRuns];
            for (size_t r = 0; r < runs_.size(); ++r) {
                const std::vector<PublishedSwitch>& sw = published_[r];
                if (!ReplayPiece(hostA_, &shared_->carry[r], &cutRow, 1, sw.data(), sw.size(),
                                 &results[r], &paths[r], error))
                    return Result::Altered;
                piece.Results[r] = &results[r];
                piece.Paths[r] = &paths[r];
            }
            std::string text;
            if (format_ != nullptr) format_(piece, &text);
            frames_ += 1;
            if (!deliver(piece, text)) return Result::Undelivered;
        }
        if (!failure.empty()) {
            *error = name + ": " + failure;
            return Result::Unreadable;
        }
        if (atEnd) return Result::Done;
        // The unfinished line moves to the front, where the next fill adds its rest; the two
        // ranges can overlap, hence memmove.
        std::memmove(input_, input_ + batch, filled - batch);
        filled -= batch;
    }
}
