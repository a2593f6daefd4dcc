// Framed compositions: photos cropped, turned and placed in panes on a canvas, with a colour
// look, an optional blur effect, keylines, film grain and image overlays; drawn at full size
// into a JPEG file or reduced into a preview data URL.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/image.h"
#include "core/runtime.h"
#include "media/frame_spec.h"

namespace lumra::media {

// The grain tile, asked for only by a render that has grain.
using GrainTileSource = std::function<const core::image::Image&()>;

// The grain tile in a resource folder: the 8-bit grey PNG "frames/grain.png", or a single
// pixel of 128 when it cannot be decoded.
core::image::Image load_grain_tile(const std::expected<std::filesystem::path, std::string>& resource_dir);
// The process's grain tile, loaded by the first caller and kept.
const core::image::Image& grain_tile(const std::expected<std::filesystem::path, std::string>& resource_dir);

// Draws the composition at `scale` of its size into an RGB canvas. Previews take their
// sources from the process's preview source cache and resample with the triangle filter;
// full renders decode every source afresh and resample with Lanczos-3. Blocking.
std::expected<core::image::Image, std::string> render_frame(const RenderSpec& spec, double scale,
                                                            bool preview,
                                                            const GrainTileSource& grain);

// The preview scale for a longest side of max_px: never above 1, and 1 when the canvas has
// no size.
double preview_scale(const RenderSpec& spec, std::uint32_t max_px);

// Horizontal box blur of an RGB buffer (each output the rounded mean of the 2r + 1 inputs
// around it, edge pixels repeated), and the exchange of rows and columns.
std::vector<std::uint8_t> box_blur_rows(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t radius);
std::vector<std::uint8_t> transpose_rgb(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                        std::uint32_t height);

// Encodes the image as JPEG at `quality` and gives it the name `path` only when whole, never
// replacing a file there: EEXIST comes back as the error's errno. The errno is 0 for an
// encoder failure.
struct FrameWriteError {
    std::string message;  // "Couldn't encode the frame: ..." or "Couldn't write the frame: ..."
    int err = 0;
};
std::expected<void, FrameWriteError> write_frame_jpeg(const core::image::Image& image,
                                                      const std::filesystem::path& path, int quality);

// The file stem of a wanted name: trailing ".jpg" repetitions removed, every character but
// letters, digits, space, "-", "_" and "." replaced by "-".
std::string frame_file_stem(std::string_view file_name);

// stem + ".jpg", then stem + " 2.jpg", stem + " 3.jpg" ...: the n-th candidate (n from 1).
std::string frame_file_name(std::string_view stem, std::uint64_t n);

struct RenderedFrame {
    std::string path;
    std::uint64_t size = 0;
};
constexpr auto json_fields(std::type_identity<RenderedFrame>) {
    return std::tuple{core::json::field("path", &RenderedFrame::path),
                      core::json::field("size", &RenderedFrame::size)};
}

// Renders at full size into out_dir (created when missing) under the first free name made
// from file_name, claimed exclusively when the JPEG is ready.
core::rt::Task<std::expected<RenderedFrame, std::string>> frames_render(
    RenderSpec spec, std::string file_name, std::filesystem::path out_dir, GrainTileSource grain);

// The composition fitted into max_px, as "data:image/jpeg;base64,...".
core::rt::Task<std::expected<std::string, std::string>> frames_preview(RenderSpec spec, std::uint32_t max_px,
                                                                       GrainTileSource grain);

// The preview source cache, for tests: how many sources it holds, and emptying it.
std::size_t preview_source_cache_size();
void clear_preview_source_cache();

}  // namespace lumra::media
