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

// Reads the trace at `path` (`host` 'a', 'b' or 0 for a capture's own) and keeps it for
// LapPreviewJson; JSON with ok, the host, the rows and the reader's notes, or the message.
std::string LoadLapJson(const std::string& path, char host);
// The kept lap in place of the drives, as PreviewJson; {"ok":false,...} without a lap.
std::string LapPreviewJson(const std::string& path, const std::string& compare);
// Forgets the kept lap.
void DropLap();

const std::vector<float>& Series();

// Every figure and sample float of the drives for the file, as hex bits, one line each.
std::string DumpPreview(const std::string& path);
// Every output row of the trace through the host's detour with the file's settings (the
// defaults when `ini` is empty), each float as hex bits.
std::string DumpTrace(const std::string& trace, char host, const std::string& ini);
// Every key of the file as the plug-in's reader reads it over the defaults: numbers as hex bits,
// texts as JSON strings.
std::string DumpIni(const std::string& path);
// The kept lap's samples (time, view roll, horizon), as hex bits.
std::string DumpLap(const std::string& ini);

}  // namespace tuner
