#pragma once

#include <array>
#include <cstdint>

namespace hush {

// The perceptually uniform "magma" colour map, 256 entries of RGB components in [0, 1].
inline constexpr int kColormapSize = 256;
extern const std::array<std::array<double, 3>, kColormapSize> kMagma;

// Index of `value` in a 256-entry map over [vmin, vmax]: values outside clamp to the end colours.
int colormapIndex(double value, double vmin, double vmax);

// Entry `index` as 8-bit RGB (components rounded to the nearest level).
std::array<std::uint8_t, 3> magmaRgb(int index);

// The colour a waterfall cell of `value` is drawn in.
std::array<std::uint8_t, 3> magmaColor(double value, double vmin, double vmax);

}  // namespace hush
