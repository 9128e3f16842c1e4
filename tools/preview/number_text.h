// Numbers for the series file as printf writes them ("%.4f", "%.6g"), sooner: std::to_chars with
// a precision gives printf's text in the "C" locale, without printf's arbitrary-precision work,
// which cost the preview of a long lap more than its replay. A library without it (the
// WebAssembly build's, which writes no series file) takes printf's own.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdio>

namespace preview {

enum class NumberForm { Fixed, General };

// `v` at `at`, as printf's "%.{precision}f" (Fixed) or "%.{precision}g" (General): the end of
// what was written, or null when it does not fit before `end`.
inline char* PutNumber(char* at, char* end, double v, NumberForm form, int precision) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    const std::to_chars_result r = std::to_chars(
        at, end, v, form == NumberForm::Fixed ? std::chars_format::fixed : std::chars_format::general,
        precision);
    return r.ec == std::errc() ? r.ptr : nullptr;
#else
    const int n = std::snprintf(at, static_cast<size_t>(end - at),
                                form == NumberForm::Fixed ? "%.*f" : "%.*g", precision, v);
    return n >= 0 && n < end - at ? at + n : nullptr;
#endif
}

}  // namespace preview
