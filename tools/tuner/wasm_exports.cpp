// The module's C entry points for the page: each returns text that stays valid until the next
// call of the same entry.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <string>

#include "tuner_glue.h"

namespace {
// Turns the page's plain C arguments into the C++ types of the tuner functions and hands back
// pointers into module memory. Text results all go through one static string, so the next call of
// any text-returning entry replaces the last text, and the page must copy it first. Samples and
// binary state skip that string: the page runs a call that fills them, then fetches pointer and
// length separately.
const char* Keep(std::string text) {
    static std::string kept;
    kept = std::move(text);
    return kept.c_str();
}
}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* krv_keys() {
    return Keep(tuner::KeysJson());
}
EMSCRIPTEN_KEEPALIVE const char* krv_key_name(const char* text) {
    return Keep(tuner::KeyNameJson(text));
}
EMSCRIPTEN_KEEPALIVE const char* krv_read_ini(const char* path) {
    return Keep(tuner::ReadIniJson(path));
}
// With no file to compare, pass an empty string, not null: both pointers are made into
// std::string.
EMSCRIPTEN_KEEPALIVE const char* krv_preview(const char* path, const char* compare) {
    return Keep(tuner::PreviewJson(path, compare));
}
EMSCRIPTEN_KEEPALIVE void krv_forget_compared() {
    tuner::ForgetCompared();
}
EMSCRIPTEN_KEEPALIVE const float* krv_series() {
    return tuner::Series().data();
}
// Counts floats, not samples or bytes: at five floats a sample, 10 samples give 50.
EMSCRIPTEN_KEEPALIVE int krv_series_length() {
    return static_cast<int>(tuner::Series().size());
}
EMSCRIPTEN_KEEPALIVE const char* krv_lap_head(const char* path) {
    return Keep(tuner::LapHeadJson(path));
}
// The host arrives as a character code, 97 for 'a', or 0.
EMSCRIPTEN_KEEPALIVE const char* krv_piece_read(const char* path, int host, int lineBase) {
    return Keep(tuner::PieceReadJson(path, static_cast<char>(host), static_cast<uint32_t>(lineBase)));
}
// Returns the tail's size in bytes, not its rows.
EMSCRIPTEN_KEEPALIVE int krv_piece_tail(int count) {
    return static_cast<int>(tuner::PieceTail(static_cast<size_t>(count)).size());
}
// The frame number comes as a double, which holds whole numbers exactly up to 2^53, beyond an
// int's range. The warm-up rows are binary, so they need their length, while the keys end at a
// zero byte.
EMSCRIPTEN_KEEPALIVE const char* krv_piece_setup(const char* in, int inBytes, double firstFrame,
                                                 double lineBase, int last, const char* keys) {
    return Keep(tuner::PieceSetupJson(static_cast<uint64_t>(firstFrame),
                                      static_cast<uint32_t>(lineBase), last != 0, keys, in,
                                      static_cast<size_t>(inBytes)));
}
EMSCRIPTEN_KEEPALIVE const char* krv_piece_clock(const char* in, int inBytes) {
    return Keep(tuner::PieceClockJson(in, static_cast<size_t>(inBytes)));
}
EMSCRIPTEN_KEEPALIVE const char* krv_piece_run(int which, const char* path) {
    return Keep(tuner::PieceRunJson(which, path));
}
EMSCRIPTEN_KEEPALIVE const char* krv_piece_join(const char* in, int inBytes, int which,
                                                int runAgain) {
    return Keep(tuner::PieceJoinJson(which, in, static_cast<size_t>(inBytes), runAgain != 0));
}
EMSCRIPTEN_KEEPALIVE const char* krv_piece_results(const char* in, int inBytes, const char* name,
                                                   int compare, int compareGiven) {
    return Keep(tuner::PieceResultsJson(name, compare != 0, in, static_cast<size_t>(inBytes),
                                        compareGiven != 0));
}
EMSCRIPTEN_KEEPALIVE void krv_piece_forget() {
    tuner::PieceForgetCompared();
}
EMSCRIPTEN_KEEPALIVE void krv_piece_drop() {
    tuner::PieceDrop();
}
EMSCRIPTEN_KEEPALIVE const char* krv_bytes() {
    return tuner::Bytes().data();
}
// The bytes can contain zeros, so this length, not a terminator, marks their end.
EMSCRIPTEN_KEEPALIVE int krv_bytes_length() {
    return static_cast<int>(tuner::Bytes().size());
}
EMSCRIPTEN_KEEPALIVE const char* krv_dump_preview(const char* path) {
    return Keep(tuner::DumpPreview(path));
}
EMSCRIPTEN_KEEPALIVE const char* krv_dump_trace(const char* trace, int host, const char* ini) {
    return Keep(tuner::DumpTrace(trace, static_cast<char>(host), ini));
}
EMSCRIPTEN_KEEPALIVE const char* krv_dump_ini(const char* path) {
    return Keep(tuner::DumpIni(path));
}
}
