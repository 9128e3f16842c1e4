// Transcendentals of the controllers: evaluated in double from a 32-bit argument and rounded
// back, so both builds agree on every float.
#pragma once

#include <cmath>

inline float ExpF(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
inline float SqrtF(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }
inline float SinF(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
inline float CosF(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }

// Degrees to radians as the settings file's Deg keys are converted.
constexpr float kDegToRad = 0.017453292f;
