// Numbers for the series file as printf writes them ("%.4f", "%.6g"), sooner: std::to_chars with
// a precision gives printf's text in the "C" locale, without printf's arbitrary-precision work,
// which cost the preview of a long lap more than its replay.
#pragma once

#include <charconv>
#include <cstddef>

namespace preview {

// `v` at `at`, as printf's "%.{precision}f" (fixed) or "%.{precision}g" (general): the end of
// what was written, or null when it does not fit before `end`.
inline char* PutNumber(char* at, char* end, double v, std::chars_format format, int precision) {
    const std::to_chars_result r = std::to_chars(at, end, v, format, precision);
    return r.ec == std::errc() ? r.ptr : nullptr;
}

}  // namespace preview
