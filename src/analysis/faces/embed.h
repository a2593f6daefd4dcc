// The aligned 112 x 112 face the embedder sees: the five landmarks fitted onto a fixed face
// template with a similarity transform (scale, rotation, shift), sampled bilinearly.
#pragma once

#include <array>
#include <cstdint>

#include "analysis/faces.h"

namespace lumra::analysis::faces {

inline constexpr int kAlignedSide = 112;
inline constexpr double kMinFacePixels = 40;

// Maps a photo point (x, y) to (a x - b y + tx, b x + a y + ty) in the aligned face.
struct Similarity {
    double a = 1;
    double b = 0;
    double tx = 0;
    double ty = 0;
};

// The least-squares fit of the points (left eye, right eye, nose, left mouth corner, right
// mouth corner, in pixels) onto the template. Points that all coincide give a pure shift.
Similarity fit_template(const std::array<FacePoint, 5>& points);

// The face's landmarks in pixels of `rgb`, eyes and mouth corners each ordered left to right.
std::array<FacePoint, 5> template_order(const DetectedFace& face, std::uint32_t width,
                                        std::uint32_t height);

using AlignedFace = std::array<std::uint8_t, kAlignedSide * kAlignedSide * 3>;

// Each aligned pixel taken back into the photo; where it falls outside (or on the last row or
// column, which has no neighbour to mix with) it is black.
AlignedFace align_face(const core::image::Image& rgb, const Similarity& t);

}  // namespace lumra::analysis::faces
