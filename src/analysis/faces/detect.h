// The detector's decoding, apart from the network so that it can be checked on made-up tensors.
#pragma once

#include <span>
#include <vector>

#include "analysis/faces.h"
#include "analysis/faces/face_net.h"

namespace lumra::analysis::faces {

inline constexpr int kDetectorSide = 640;
inline constexpr float kScoreThreshold = 0.7f;
inline constexpr float kNmsThreshold = 0.3f;

// The twelve outputs (class scores, objectness, boxes, landmarks for strides 8, 16 and 32)
// decoded into faces of a photo of width x height that was scaled by `scale` into the
// network's input: sorted by score and with overlapping duplicates removed. Any output that
// is missing, not float or too short gives no faces at all.
std::vector<DetectedFace> decode_detections(std::span<const TensorView> outputs, double scale,
                                            std::uint32_t width, std::uint32_t height);

// Resamples RGB to exactly width x height with a triangle filter whose support widens with the
// shrink ratio, rounding to 8 bits. The detector's own: one pass per axis with the taps worked
// out once, several times faster than a general pipeline for this one small output.
core::image::Image triangle_resize(const core::image::Image& rgb, std::uint32_t width,
                                   std::uint32_t height);

// Greedy suppression over faces already sorted by score.
std::vector<DetectedFace> suppress_overlaps(std::span<const DetectedFace> sorted);

}  // namespace lumra::analysis::faces
