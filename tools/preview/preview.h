// The preview as a whole: settings sources in, table, chart and series out.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis.h"
#include "lap.h"
#include "manoeuvres.h"
#include "settings/settings.h"
#include "simulate.h"

namespace preview {

struct SettingsSource {
    std::string Path;   // as given
    std::string Label;  // for the table and chart, printable
    bool Readable = true;
    std::string Problem;             // why the file could not be read; the defaults apply then
    std::vector<std::string> Notes;  // keys the plug-in will not read, texts that read as 0
    SettingsRecord Values = kDefaultSettings;
    std::vector<PassedOverSetting> PassedOver;  // values not finite: the defaults stayed
    std::vector<std::string> Warnings;          // SettingsWarnings of Values
};

// The built-in defaults, as the plug-in holds them without any file.
SettingsSource DefaultsSource();
// `text` with control characters and bytes beyond ASCII as \xHH, for notes and messages.
std::string Printable(const std::string& text);
// The file through the plug-in's own loader, as the plug-in would read it.
SettingsSource ReadSettingsFile(const std::string& path);

struct Outcome {
    bool Present = false;  // false where the manoeuvre is not run for that host
    Run Result;
    Metrics Figures;
};

struct Results {
    std::vector<Manoeuvre> Manoeuvres;
    // [0] the defaults, [1] the file, [2] the compared file if any.
    std::vector<SettingsSource> Sources;
    // Outcomes[source][manoeuvre][host]
    std::vector<std::vector<std::array<Outcome, 2>>> Outcomes;
    bool FreeLap = false;  // one manoeuvre, a lap driven in the game, for its one host
    // Of a lap: its length, what its clock did, and with two files where they part most.
    size_t LapFrames = 0;
    double LapSeconds = 0.0;
    std::string LapClockReport;
    float LargestDifferenceDeg = 0.0f;
    size_t LargestDifferenceFrame = 0;
    double LargestDifferenceTime = 0.0;
    bool Compare() const { return Sources.size() > 2; }
};

Results RunPreview(std::vector<SettingsSource> sources);
// The lap instead of the scripted drives, read from `lap`'s reader row by row; each row of the
// series (file and compare) goes to `series` as it comes when that is not null. 0 when done;
// else `error` says why: 1 the lap could not be read (a bad row, no rows) or the series not
// written, 3 the detour did not pass the host's arguments on. With `lanes` above 1 a lap read
// from its file is replayed in pieces on that many lanes (LapStream), to the same bits.
int RunLapPreview(std::vector<SettingsSource> sources, Lap* lap, std::FILE* series, Results* r,
                  std::string* error, unsigned lanes = 1);
// The series file's first line.
extern const char* const kSeriesHeader;

std::string RenderTable(const Results& r);
std::string RenderChart(const Results& r);  // SVG
std::string RenderCsv(const Results& r);    // the series behind the chart (file and compare)

}  // namespace preview
