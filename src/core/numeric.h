// Float-to-integer conversions that saturate and take NaN as 0 (a plain cast out of range is
// undefined), and the pixel-size rule: computed in double, halves away from zero, 1..2^32-1.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace lumra::core {

template <class I>
    requires std::is_integral_v<I>
constexpr I saturate_cast(double v) {
    if (std::isnan(v)) return 0;
    constexpr auto lo = static_cast<long double>(std::numeric_limits<I>::min());
    constexpr auto hi = static_cast<long double>(std::numeric_limits<I>::max());
    const long double x = v;
    if (x <= lo) return std::numeric_limits<I>::min();
    if (x >= hi) return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}

// Rounds half away from zero, then saturates.
template <class I>
    requires std::is_integral_v<I>
constexpr I round_saturate(double v) {
    return saturate_cast<I>(std::round(v));
}

// A scaled pixel size: rounded half away from zero and held between 1 and 4294967295.
constexpr std::uint32_t pixel_size(double v) {
    const auto r = round_saturate<std::uint32_t>(v);
    return r == 0 ? 1 : r;
}

}  // namespace lumra::core
