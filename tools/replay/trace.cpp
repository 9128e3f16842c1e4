/*
 * Turns trace text into rows and results into output lines. TraceReader cuts a file into lines
 * through a fixed buffer and feeds each to a TraceParser; ParseTrace does the same with a text in
 * memory. The parser needs the header before any row: a comment ahead of it may name the host, and
 * one after it may be a key mark. Marks and notes gather in the parser's Info until they are
 * taken. Errors name the line, and the column where there is one, and the reader puts the file's
 * name in front.
 */
#include "trace.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "replay/float_text.h"

// Serves as the required header and as the source of the column names in errors. The order is
// fixed by the indices in TraceParser::Line: 0 and 1 for t and tick, 2 to 10 for the three
// vectors, 11 to 26 for the matrix.
const char* const kTraceInputHeader =
    "t,tick,eye_x,eye_y,eye_z,target_x,target_y,target_z,up_x,up_y,up_z,"
    "m0,m1,m2,m3,m4,m5,m6,m7,m8,m9,m10,m11,m12,m13,m14,m15";
// The order has to match what AppendResultLine writes: ten columns, then the sixteen of the
// matrix.
const char* const kTraceOutputHeader =
    "frame,path,roll_angle,roll_target,horizon_blend,speed,yaw_rate,heading_x,heading_y,heading_z,"
    "m0,m1,m2,m3,m4,m5,m6,m7,m8,m9,m10,m11,m12,m13,m14,m15";

const char* const kCaptureMark = "# KRV.CameraMod capture: host=";

namespace {

// t and tick, three vectors of 3 and a matrix of 16: 2 + 9 + 16 = 27, the number of names in
// kTraceInputHeader.
constexpr size_t kColumns = 27;

// Empty fields are kept: "a,,b" gives three, and an empty text gives one.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        // Without a further comma the length comes out far too large, and substr cuts it at the
        // end of the line.
        fields.push_back(line.substr(start, comma - start));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

std::string Where(size_t line, size_t column, const std::vector<std::string>& names) {
    std::string s = "line " + std::to_string(line) + ", column " + std::to_string(column);
    if (column >= 1 && column <= names.size()) s += " (" + names[column - 1] + ")";
    return s;
}

// A row's field where it lies in the line: no copy is made but a short one to end it, so that a
// row costs no allocation.
struct Field {
    // Points into the caller's line and has no terminator, so a Field is good only while that line
    // stands.
    const char* Data;
    size_t Size;
    std::string Text() const { return std::string(Data, Size); }
};

bool ParseFloat(const Field& f, float* value) {
    // strtof skips leading blanks, so the check on the end of the number would not notice them;
    // they are refused here.
    if (f.Size == 0 || f.Data[0] == ' ' || f.Data[0] == '\t') return false;
    char small[64];
    std::string big;
    const char* text = small;
    // Fields of up to 63 bytes fit with their terminator; only a longer one costs an allocation.
    if (f.Size < sizeof small) {
        std::memcpy(small, f.Data, f.Size);
        small[f.Size] = '\0';
    } else {
        big = f.Text();
        text = big.c_str();
    }
    char* end = nullptr;
    errno = 0;
    const float v = ParseFloatText(text, &end);
    // The number must fill the whole field: "1.5x" stops at the x and is refused, as is a field
    // with a null byte inside.
    if (end != text + f.Size) return false;
    *value = v;  // overflow to inf and underflow are taken as strtof gives them
    return true;
}

bool ParseCount(const Field& f, uint32_t* value) {
    // Nine digits give at most 999999999, which fits in 32 bits, so the sum below cannot overflow.
    if (f.Size == 0 || f.Size > 9) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < f.Size; ++i) {
        const char c = f.Data[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    *value = v;
    return true;
}

// Tells a count that is too large from text that is no count, so that each gets its own message.
bool AllDigits(const Field& f) {
    for (size_t i = 0; i < f.Size; ++i)
        if (f.Data[i] < '0' || f.Data[i] > '9') return false;
    return f.Size != 0;
}

std::string Quoted(const std::string& text) {
    return "\"" + PrintableText(text) + "\"";
}

}  // namespace

// `limit` counts bytes of the input; an escaped one takes four characters in the output, as a tab
// becomes \x09.
std::string PrintableText(const std::string& text, size_t limit) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Reached only if there is a byte beyond the limit: a text of exactly `limit` bytes gets
        // no dots.
        if (i == limit) {
            out += "...";
            break;
        }
        // Where char is signed, a byte such as 0xE9 would be negative, pass for less than 0x20 and
        // print as more than two hex digits.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The line must be the mark and one letter, nothing more; either case of the letter will do.
bool IsCaptureMark(const std::string& line, size_t markLength) {
    if (line.size() != markLength + 1 || line.compare(0, markLength, kCaptureMark) != 0)
        return false;
    const char c = line[markLength];
    return c == 'a' || c == 'b' || c == 'A' || c == 'B';
}

// The key lines the plug-in writes (capture_format.cpp); false for any other comment.
bool ParseKeyMark(const std::string& line, size_t frame, TraceInfo* info) {
    static const char kView[] = "# key: the game's view, ";
    static const char kOwn[] = "# key: the plug-in's view, ";
    // `frame` is the number of rows read so far, which is the number of the row to come: a mark
    // after five rows holds 5 and belongs to the sixth.
    TraceKeyMark mark{frame, false, false};
    std::string rest;
    if (line.compare(0, sizeof kView - 1, kView) == 0) {
        mark.gameView = true;
        rest = line.substr(sizeof kView - 1);
    } else if (line.compare(0, sizeof kOwn - 1, kOwn) == 0) {
        rest = line.substr(sizeof kOwn - 1);
    } else {
        return false;
    }
    // The rest has to match in full; otherwise no mark is added and the line stays a plain
    // comment.
    if (rest == "CompareFile's settings")
        mark.compareFile = true;
    else if (rest != "the INI's settings")
        return false;
    info->keys.push_back(mark);
    return true;
}

}  // namespace

std::string NoHostMessage(const std::string& name, const TraceInfo& info) {
    const std::string shown = PrintableText(name, 4096);
    // Set when a line had the form of the capture mark but ended in some other letter.
    if (info.unknownHost != 0)
        return shown + " names host \"" + PrintableText(std::string(1, info.unknownHost)) +
               "\", which is neither a nor b: give --host a or b";
    return shown +
           " does not say which host it came from (only a capture does): give --host a or b";
}

// Takes one line without its line feed; `cut` says that none followed it. Nothing means read on,
// Failed comes with `error` set, and *out is written only for Row.
TraceParser::Result TraceParser::Line(const char* data, size_t size, bool cut, TraceRow* out,
                                      std::string* error) {
    static const std::vector<std::string> names = SplitFields(kTraceInputHeader);
    // Counted before any return, so that blank lines and comments keep the numbers in step with
    // the file.
    ++lineNo_;
    if (stopped_) return Result::Nothing;
    if (lineNo_ == 1 && size >= 3 && std::memcmp(data, kByteOrderMark, 3) == 0) {
        data += 3;  // an editor's mark, not part of the first line
        size -= 3;
    }
    if (size > 0 && data[size - 1] == '\r') --size;
    if (size == 0) return Result::Nothing;  // blank lines carry nothing
    if (data[0] == '#') {
        const size_t markLength = std::strlen(kCaptureMark);
        // The host counts only ahead of the header. The length is tested first, so other comments
        // cost no string here, and of several marks the last one stands.
        if (!sawHeader_ && size == markLength + 1) {
            const std::string line(data, size);
            if (IsCaptureMark(line, markLength))
                Info.host =
                    static_cast<char>(std::tolower(static_cast<unsigned char>(line.back())));
            else if (line.compare(0, markLength, kCaptureMark) == 0)
                Info.unknownHost = line.back();
        }
        if (sawHeader_) ParseKeyMark(std::string(data, size), rows_, &Info);
        return Result::Nothing;
    }
    // The plug-in ends every line it writes: without its line feed, the game ended mid-line.
    if (cut && sawHeader_ && Info.host != 0) {
        // This comes before the fields are read because a cut number can still look whole: 0.125
        // broken off as 0.12 would parse. A trace without a host mark may end without a line feed,
        // and its last row is read as usual.
        Info.notes.push_back("line " + std::to_string(lineNo_) +
                             ": the last line is cut off (the capture ended while writing "
                             "it); skipped");
        stopped_ = true;
        return Result::Nothing;
    }
    if (!sawHeader_) {
        const std::vector<std::string> fields = SplitFields(std::string(data, size));
        // Compared from left to right, so the error names the first column that is missing or
        // differs.
        for (size_t i = 0; i < kColumns; ++i) {
            if (i >= fields.size()) {
                *error = Where(lineNo_, i + 1, names) + ": missing column \"" + names[i] +
                         "\" in the header";
                return Result::Failed;
            }
            if (fields[i] != names[i]) {
                *error = Where(lineNo_, i + 1, names) + ": expected header column \"" + names[i] +
                         "\", found " + Quoted(fields[i]);
                return Result::Failed;
            }
        }
        if (fields.size() > kColumns) {
            *error = Where(lineNo_, kColumns + 1, names) + ": unexpected header column " +
                     Quoted(fields[kColumns]);
            return Result::Failed;
        }
        sawHeader_ = true;
        return Result::Nothing;
    }

    // The fields as they lie in the line; a row with more than kColumns is refused, counted.
    Field fields[kColumns];
    // Goes on counting past kColumns without storing, so that the message can give the true number
    // of fields.
    size_t count = 0;
    for (const char *at = data, *end = data + size;;) {
        const char* comma = static_cast<const char*>(std::memchr(at, ',', end - at));
        const char* stop = comma ? comma : end;
        // A comma at the end of the line leaves an empty last field, which is counted like any
        // other.
        if (count < kColumns) fields[count] = {at, static_cast<size_t>(stop - at)};
        ++count;
        if (!comma) break;
        at = comma + 1;
    }
    if (count != kColumns) {
        // Points at the first column missing or the first too many: 25 fields give column 26, and
        // 30 give column 28.
        const size_t column = count < kColumns ? count + 1 : kColumns + 1;
        *error = Where(lineNo_, column, names) + ": " + std::to_string(count) +
                 " columns, expected " + std::to_string(kColumns);
        return Result::Failed;
    }
    TraceRow row{};
    // values[1] is never set or read; the tick goes straight into the row.
    float values[kColumns];
    for (size_t i = 0; i < kColumns; ++i) {
        if (i == 1) {
            // ParseCount also refuses digits when there are more than nine, so 1234567890 is
            // reported here as too many ticks and not as a malformed count.
            if (AllDigits(fields[i]) &&
                (!ParseCount(fields[i], &row.tick) || row.tick > kMaxTicksPerRow)) {
                *error = Where(lineNo_, i + 1, names) + ": " + Quoted(fields[i].Text()) +
                         " ticks before one update, more than " + std::to_string(kMaxTicksPerRow);
                return Result::Failed;
            }
            // Fails only for what is not digits alone: an empty field, -1 or 1.5.
            if (!ParseCount(fields[i], &row.tick)) {
                *error = Where(lineNo_, i + 1, names) + ": " + Quoted(fields[i].Text()) +
                         " is not a tick count (0, 1, 2, ...)";
                return Result::Failed;
            }
            continue;
        }
        if (!ParseFloat(fields[i], &values[i])) {
            *error = Where(lineNo_, i + 1, names) + ": " + Quoted(fields[i].Text()) + " is not a number";
            return Result::Failed;
        }
    }
    // The row is filled and copied out only after every field has passed, so a refused line leaves
    // *out untouched.
    row.t = values[0];
    row.eye = {values[2], values[3], values[4]};
    row.target = {values[5], values[6], values[7]};
    row.up = {values[8], values[9], values[10]};
    for (size_t k = 0; k < 16; ++k) row.m[k] = values[11 + k];
    *out = row;
    // Counted after the row is done, as key marks take this number for the row that follows them.
    ++rows_;
    return Result::Row;
}

std::string TooLongLine(size_t line) {
    return "line " + std::to_string(line) + ": longer than " + std::to_string(kLongestLine) +
           " bytes; no trace line is";
}

// For text that starts after the header: `lines` is how many came before it, so the next is
// reported as lines + 1. Rows start at 0 again, and key marks are counted from the start of the
// part.
void TraceParser::Resume(char host, size_t lines) {
    Info.host = host;
    sawHeader_ = true;
    lineNo_ = lines;
    rows_ = 0;
}

bool TraceParser::End(std::string* error) const {
    static const std::vector<std::string> names = SplitFields(kTraceInputHeader);
    // A header is enough: a trace with no rows is accepted.
    if (sawHeader_) return true;
    *error = Where(lineNo_ + 1, 1, names) + ": no header line (the trace is empty)";
    return false;
}

TraceReader::~TraceReader() {
    // Null if the file never opened or if TakeRest gave it away.
    if (file_ != nullptr) std::fclose(file_);
}

bool TraceReader::Open(const char* path, const char* shownName, std::string* error) {
    name_ = PrintableText(shownName, 4096);
    // Binary mode keeps the bytes as they lie in the file; the parser drops the carriage return
    // itself.
    file_ = std::fopen(path, "rb");
    if (file_ == nullptr) {
        *error = "cannot read " + name_ + ": " + std::strerror(errno);
        return false;
    }
    buffer_.resize(size_t(1) << 16);
    // Through the header: the host is known before the first row is asked for.
    while (!parser_.SawHeader()) {
        // False means two things: with `error` set the read failed, with it empty the file ended.
        // In the second case the header has not been seen, so End supplies the message.
        if (!ReadLine(error)) {
            if (!error->empty()) return false;
            if (!parser_.End(error)) {
                *error = name_ + ": " + *error;
                return false;
            }
        }
        TraceRow none;  // no row comes before the header
        if (Feed(&none, error) == Step::Failed) return false;
    }
    return true;
}

bool TraceReader::OpenPart(const char* path, const char* shownName, char host, size_t lines,
                           std::string* error) {
    name_ = PrintableText(shownName, 4096);
    file_ = std::fopen(path, "rb");
    if (file_ == nullptr) {
        *error = "cannot read " + name_ + ": " + std::strerror(errno);
        return false;
    }
    buffer_.resize(size_t(1) << 16);
    // No line is read here and no header looked for; host and line number are taken from the
    // caller as given.
    parser_.Resume(host, lines);
    return true;
}

// Leaves the next line in line_ without its line feed. At the end of the file it returns false
// with `error` empty, on a failure false with `error` set.
bool TraceReader::ReadLine(std::string* error) {
    error->clear();
    line_.clear();
    lineCut_ = false;
    if (atEnd_) return false;
    // `any` tells a last line without a line feed from no line at all when the file ends.
    bool any = false, comment = false;
    for (;;) {
        // Refilled within the loop because a line may run across buffers; line_ gathers its
        // pieces.
        if (at_ == filled_) {
            filled_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
            at_ = 0;
            if (filled_ == 0) {
                if (std::ferror(file_)) {
                    *error = "cannot read " + name_ + ": " + std::strerror(errno);
                    return false;
                }
                atEnd_ = true;
                // The unfinished line is handed out once, marked as cut; atEnd_ ends the next call
                // at once.
                lineCut_ = any;
                return any;
            }
        }
        any = true;
        const char* from = buffer_.data() + at_;
        const void* nl = std::memchr(from, '\n', filled_ - at_);
        const size_t n =
            nl ? static_cast<size_t>(static_cast<const char*>(nl) - from) : filled_ - at_;
        // Only the first piece can make the line a comment: a '#' at the start of a later buffer
        // may lie in the middle of a row.
        if (line_.empty() && n > 0 && from[0] == '#') comment = true;
        // Of a comment only its start is kept; a row this long is no row.
        size_t take = n;
        if (comment && line_.size() + take > kKeptOfAComment)
            take = line_.size() < kKeptOfAComment ? kKeptOfAComment - line_.size() : 0;
        line_.append(from, take);
        // Moves past the whole piece, kept or not, and past the line feed if one was found.
        at_ += n + (nl ? 1 : 0);
        // Keeps line_ from growing with a file that has no line feeds. The parser has not counted
        // this line yet, hence the + 1 in the message.
        if (!comment && line_.size() > kLongestLine) {
            *error = name_ + ": " + TooLongLine(parser_.LineNumber() + 1);
            return false;
        }
        if (nl) return true;
    }
}

TraceReader::Step TraceReader::Feed(TraceRow* row, std::string* error) {
    // Held apart from *error so that the file's name can go in front of it.
    std::string where;
    switch (parser_.Line(line_.data(), line_.size(), lineCut_, row, &where)) {
        case TraceParser::Result::Row:
            return Step::Row;
        case TraceParser::Result::Failed:
            *error = name_ + ": " + where;
            return Step::Failed;
        case TraceParser::Result::Nothing:
            break;
    }
    return Step::End;  // "nothing": the caller reads on
}

// Passes over lines that give no row, such as blanks and comments, until a row, a failure or the
// end.
TraceReader::Step TraceReader::Next(TraceRow* row, std::string* error) {
    while (ReadLine(error)) {
        const Step s = Feed(row, error);
        if (s != Step::End) return s;
    }
    // ReadLine clears `error` on each call, so an empty one here can only mean the end of the
    // file.
    return error->empty() ? Step::End : Step::Failed;
}

// Gives the caller the FILE, to close as its own, and the bytes already read from it: `bytes` come
// first, then what the file still holds.
std::FILE* TraceReader::TakeRest(std::string* bytes, size_t* lines) {
    bytes->assign(buffer_.data() + at_, filled_ - at_);
    at_ = filled_ = 0;
    // Makes a later ReadLine return before it touches the file pointer, which is null from here
    // on.
    atEnd_ = true;
    *lines = parser_.LineNumber();
    std::FILE* file = file_;
    file_ = nullptr;
    return file;
}

std::vector<TraceKeyMark> TraceReader::TakeKeyMarks() {
    std::vector<TraceKeyMark> marks;
    // The swap leaves the parser's list empty, so each mark is given out once and a long capture
    // does not pile them up.
    marks.swap(parser_.Info.keys);
    return marks;
}

std::vector<std::string> TraceReader::TakeNotes() {
    std::vector<std::string> fresh;
    const std::vector<std::string>& notes = parser_.Info.notes;
    // The notes stay in the parser; notesTaken_ remembers how far they were given out, so a second
    // call returns only newer ones.
    for (; notesTaken_ < notes.size(); ++notesTaken_)
        fresh.push_back(name_ + ": " + notes[notesTaken_]);
    return fresh;
}

bool ReadTraceFile(const char* path, const char* shownName, std::vector<TraceRow>* rows,
                   std::string* error, TraceInfo* info) {
    TraceReader reader;
    // On a failure *info is left alone, while rows read before it stay in *rows.
    if (!reader.Open(path, shownName, error)) return false;
    TraceRow row;
    TraceReader::Step s;
    while ((s = reader.Next(&row, error)) == TraceReader::Step::Row) rows->push_back(row);
    if (s == TraceReader::Step::Failed) return false;
    if (info != nullptr) {
        info->host = reader.Info().host;
        info->unknownHost = reader.Info().unknownHost;
        info->keys = reader.TakeKeyMarks();
        info->notes = reader.TakeNotes();
    }
    return true;
}

bool ParseTrace(const std::string& text, std::vector<TraceRow>* rows, std::string* error,
                TraceInfo* info) {
    TraceParser parser;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A text that ends in a line feed gives no extra line, as pos is then at the end; one that
        // does not has its last line marked as cut.
        const bool cut = end == std::string::npos;
        if (cut) end = text.size();
        TraceRow row;
        const TraceParser::Result r = parser.Line(text.data() + pos, end - pos, cut, &row, error);
        if (r == TraceParser::Result::Failed) return false;
        if (r == TraceParser::Result::Row) rows->push_back(row);
        // After a cut line this is one past the size, which ends the loop as well.
        pos = end + 1;
    }
    if (!parser.End(error)) return false;
    if (info != nullptr) *info = parser.Info;
    return true;
}

namespace {
void AppendNumber(std::string* out, float v) {
    char buffer[32];
    // Nine significant digits are enough for a finite float to come back with the same value when
    // read.
    std::snprintf(buffer, sizeof buffer, ",%.9g", static_cast<double>(v));
    *out += buffer;
}
}  // namespace

// Adds no line end; that is left to the caller.
void AppendResultLine(std::string* out, uint32_t frame, const TraceResult& r) {
    *out += std::to_string(frame);
    *out += ',';
    *out += r.path;
    AppendNumber(out, r.rollAngle);
    AppendNumber(out, r.rollTarget);
    AppendNumber(out, r.horizonBlend);
    AppendNumber(out, r.speed);
    AppendNumber(out, r.yawRate);
    AppendNumber(out, r.heading.x);
    AppendNumber(out, r.heading.y);
    AppendNumber(out, r.heading.z);
    for (float v : r.m) AppendNumber(out, v);
}
