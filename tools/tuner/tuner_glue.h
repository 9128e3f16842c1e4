// What the tuner page asks of the plug-in's own code: the keys and how the plug-in's reader
// reads a file, the preview's drives and analysis, a captured lap through the replay's loop.
// One source for the WebAssembly module the page runs and for the native dumper that the
// bit-identity test holds it to.
#pragma once

#include <string>
#include <vector>

namespace tuner {

// Every key of kPluginKeys with its kind and the record field it fills (-1 for texts), as JSON.
std::string KeysJson();

// What the plug-in makes of a key setting's text, as JSON: kind none, unknown or key (with vk).
std::string KeyNameJson(const std::string& text);

// The file at `path` as the plug-in reads it: one value per key (texts as written), with the
// preview's notes, warnings and problem, as JSON.
std::string ReadIniJson(const std::string& path);

// The scripted drives for the file at `path` and, when not empty, `compare`: the preview's table,
// each outcome's figures, and its samples in Series() (time, view roll deg, horizon, roll angle
// deg, lateral g; five floats a sample, at the outcome's offset), as JSON.
// The compared file's outcomes are kept from the last call: ForgetCompared when it changes.
std::string PreviewJson(const std::string& path, const std::string& compare);
void ForgetCompared();

// Reads the trace at `path` (`host` 'a', 'b' or 0 for a capture's own) whole and keeps it (for
// DumpLapRun); JSON with ok, the host, the rows and the reader's notes, or the message.
std::string LoadLapJson(const std::string& path, char host);
// Forgets the kept lap.
void DropLap();

const std::vector<float>& Series();

// A lap in pieces, as the page's workers each hold one (the page cuts the lap's file at line
// boundaries): one piece per process. The steps, in the page's order:
// The lap's head (a capture's first lines through the header): JSON with ok, host, and the bytes
// and lines the head takes, or the message.
std::string LapHeadJson(const std::string& path);
// Reads a piece's file (lines of the capture of host `host` after `lineBase` lines): JSON with
// ok, rows, lines, the reader's notes and the key marks ([frame, view, compare], counted from
// the piece's first row), or the message naming the line.
std::string PieceReadJson(const std::string& path, char host, uint32_t lineBase);
// The piece's last `count` rows (its warm-up's before them when it has fewer), as bytes: the
// next piece's warm-up.
const std::string& PieceTail(size_t count);
// Where the piece lies in the lap: its first frame, the lines before it, whether it is the last,
// the lap's key marks ("frame,view,compare;..." by lap frame) and the warm-up rows (PieceTail of
// the one before).
std::string PieceSetupJson(uint64_t firstFrame, uint32_t lineBase, bool last,
                           const std::string& keys, const char* warm, size_t warmBytes);
// The lap's clock over the piece, from what the pieces before handed on (nothing for the first),
// handed on in Bytes(); the last piece's JSON has the lap's rows and warnings.
std::string PieceClockJson(const char* in, size_t inBytes);
// The piece replayed with the settings file at `path`, `which` 0 for the file, 1 for the
// compared file, from a warm-up of the rows before it; the state it ended in, in Bytes(), and
// its samples in Series().
std::string PieceRunJson(int which, const std::string& path);
// Joins the piece to what the piece before it ended in (`in`, its LapState; nothing for the
// first): the piece stands when its warm-up came to that state bit for bit; else, with
// `runAgain`, it is run again from it (without, JSON says joined false and nothing changes).
// A joined piece hands out its summary (its figures, where the files part most; the JSON's
// "summary" bytes) and then its end state, in Bytes(); one run again, its samples in Series().
std::string PieceJoinJson(int which, const char* in, size_t inBytes, bool runAgain);
// The last piece's: the lap's results (as PreviewJson, the lap its one drive; the samples are
// the pieces'), the
// lap named `name`, from every piece's summary in lap order (`in`: the file's, then with
// `compareGiven` the compared file's; without, those last given stand).
std::string PieceResultsJson(const std::string& name, bool compare, const char* in,
                             size_t inBytes, bool compareGiven);
void PieceForgetCompared();
void PieceDrop();
const std::string& Bytes();

// Every figure and sample float of the drives for the file, as hex bits, one line each.
std::string DumpPreview(const std::string& path);
// Every output row of the trace through the host's detour with the file's settings (the
// defaults when `ini` is empty), each float as hex bits.
std::string DumpTrace(const std::string& trace, char host, const std::string& ini);
// The lap at `trace` (a capture, read as the page reads it) with the file and the compared file:
// what reading it said (LoadLapJson), each file's figures and samples (as the page's series) as
// hex bits, and the table; the reference for the page's lap in pieces.
std::string DumpLapRun(const std::string& trace, const std::string& ini,
                       const std::string& compare);
// Every key of the file as the plug-in's reader reads it over the defaults: numbers as hex bits,
// texts as JSON strings.
std::string DumpIni(const std::string& path);

}  // namespace tuner
