// The composition record the frames designer sends (`spec` of frames_render and
// frames_preview), and its reader. The reader is stricter than the shared argument rules on
// integers (100.0 is not an integer here) and looser on arrays: the array form of a record
// may leave out its trailing optional fields.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace lumra::media {

using Rgb = std::array<std::uint8_t, 3>;
// x, y, width, height as fractions of a photo's or the canvas's size.
using Quad = std::array<double, 4>;

struct KeylineSpec {
    double width = 0;  // thickness as a fraction of the canvas width, all four sides
    Rgb color{};
};

struct PaneSpec {
    std::string source;  // local path of the photo
    Quad crop{};
    Quad rect{};
    std::optional<KeylineSpec> keyline;
    std::uint16_t rotate = 0;  // 90 and 270 turn the cropped region; anything else does not
};

struct OverlaySpec {
    std::string png;  // Base64 of an image; everything up to the first comma is skipped
    Quad rect{};
};

struct LookSpec {
    std::array<float, 12> matrix{};  // 3 x 4 colour matrix, rows red, green, blue
    float contrast = 1;
    float grain = 0;
};

struct EffectSpec {
    std::string kind;  // "ghost" and "motion" draw; any other kind draws nothing
};

struct RenderSpec {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Rgb background{};
    std::vector<PaneSpec> panes;
    LookSpec look;
    std::vector<OverlaySpec> overlays;
    std::optional<EffectSpec> effect;
};

// The record, or a reason naming what failed and where ("missing field `look`",
// "invalid type: floating point `1200.0`, expected u32 at `width`").
std::expected<RenderSpec, std::string> read_render_spec(const core::json::Value& value);

}  // namespace lumra::media
