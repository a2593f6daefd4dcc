// IEEE 754 total order for sorting and picking maxima: -NaN < -inf < ... < -0 < +0 < ... <
// +inf < +NaN, so a NaN never breaks a sort's ordering requirements.
#pragma once

#include <bit>
#include <cstdint>

namespace lumra::analysis::faces {

constexpr std::int32_t total_order_key(float v) {
    auto i = std::bit_cast<std::int32_t>(v);
    return i ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(i >> 31) >> 1);
}

constexpr std::int64_t total_order_key(double v) {
    auto i = std::bit_cast<std::int64_t>(v);
    return i ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(i >> 63) >> 1);
}

}  // namespace lumra::analysis::faces
