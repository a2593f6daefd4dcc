/*
 * Turns each large enough face into a unit-length vector. The landmarks are put into the
 * template's order, a similarity transform is fitted from them, the photo is sampled through its
 * inverse into a small upright face, and the network's output for that face is normalised. A face
 * that fails leaves an empty entry at its own position, so results still match the input faces by
 * index.
 */
#include "analysis/faces/embed.h"

#include <cmath>

#include "analysis/faces/face_net.h"
#include "core/numeric.h"

namespace lumra::analysis {

namespace faces {

namespace {

// In pixels of the aligned face: left eye, right eye, nose, left and right mouth corner. The fit
// pairs points by index, so template_order must return this same order.
constexpr FacePoint kTemplate[5] = {{38.2946, 51.6963},
                                    {73.5318, 51.5014},
                                    {56.0252, 71.7366},
                                    {41.5493, 92.3655},
                                    {70.7299, 92.2041}};
// The average of the five points above; it has to change whenever one of them does.
constexpr FacePoint kTemplateMean = {56.02616, 71.90078};

}  // namespace

std::array<FacePoint, 5> template_order(const DetectedFace& face, std::uint32_t width,
                                        std::uint32_t height) {
    std::array<FacePoint, 5> px{};
    for (std::size_t k = 0; k < 5; ++k)
        px[k] = {face.landmarks[k].x * double(width), face.landmarks[k].y * double(height)};
    // Left and right by position in the photo, whatever order the detector listed them in;
    // on a tie the first listed stays on the left.
    auto ordered = [](FacePoint p, FacePoint q) {
        return q.x < p.x ? std::pair{q, p} : std::pair{p, q};
    };
    const auto [left_eye, right_eye] = ordered(px[0], px[1]);
    const auto [left_mouth, right_mouth] = ordered(px[2], px[3]);
    // The nose moves from the last place in the detected landmarks to the middle one of the
    // template.
    return {left_eye, right_eye, px[4], left_mouth, right_mouth};
}

// Solves the fit directly from centred points: S is the spread of the input, A sums the dot
// products with the template and B the cross products. An upright face twice the template's size
// gives A / S = 0.5 and B = 0, so it is halved without rotation.
Similarity fit_template(const std::array<FacePoint, 5>& s) {
    FacePoint m{};
    for (const auto& p : s) {
        m.x += p.x;
        m.y += p.y;
    }
    m.x /= 5;
    m.y /= 5;
    double S = 0, A = 0, B = 0;
    for (std::size_t k = 0; k < 5; ++k) {
        const double px = s[k].x - m.x, py = s[k].y - m.y;
        const double qx = kTemplate[k].x - kTemplateMean.x, qy = kTemplate[k].y - kTemplateMean.y;
        S += px * px + py * py;
        A += px * qx + py * qy;
        B += px * qy - py * qx;
    }
    Similarity t;
    if (S > 0) {
        t.a = A / S;
        t.b = B / S;
    }
    // Needs the final a and b: the shift is what carries the points' mean exactly onto the
    // template's mean.
    t.tx = kTemplateMean.x - (t.a * m.x - t.b * m.y);
    t.ty = kTemplateMean.y - (t.b * m.x + t.a * m.y);
    return t;
}

// Walks over the output and maps backwards, so no aligned pixel is left as a hole. The inverse of
// the scaled rotation is its transpose divided by D: with a = 0.5, b = 0 and no shift, X = 10
// reads from 0.5 * 10 / 0.25 = 20.
AlignedFace align_face(const core::image::Image& rgb, const Similarity& t) {
    AlignedFace out{};
    const double D = t.a * t.a + t.b * t.b;
    // Computed in double, so a width of 0 gives -1 and not a huge unsigned number.
    const double wmax = double(rgb.width) - 1;
    const double hmax = double(rgb.height) - 1;
    const std::size_t stride = rgb.row_bytes();
    for (int Y = 0; Y < kAlignedSide; ++Y) {
        for (int X = 0; X < kAlignedSide; ++X) {
            const double dx = X - t.tx, dy = Y - t.ty;
            const double sx = (t.a * dx + t.b * dy) / D;
            const double sy = (t.a * dy - t.b * dx) / D;
            // Written as a negation so that NaN, which a D of 0 can produce, is skipped too. The
            // strict upper limits leave room for the right and lower neighbours read below.
            if (!(sx >= 0 && sx < wmax && sy >= 0 && sy < hmax)) continue;
            const double x0 = std::floor(sx), y0 = std::floor(sy);
            const double fx = sx - x0, fy = sy - y0;
            const std::uint8_t* p00 = rgb.pixels.data() + static_cast<std::size_t>(y0) * stride +
                                      static_cast<std::size_t>(x0) * 3;
            const std::uint8_t* p01 = p00 + 3;
            const std::uint8_t* p10 = p00 + stride;
            const std::uint8_t* p11 = p10 + 3;
            std::uint8_t* d =
                out.data() +
                (static_cast<std::size_t>(Y) * kAlignedSide + static_cast<std::size_t>(X)) * 3;
            for (int c = 0; c < 3; ++c) {
                const double v = (p00[c] * (1 - fx) + p01[c] * fx) * (1 - fy) +
                                 (p10[c] * (1 - fx) + p11[c] * fx) * fy;
                d[c] = core::round_saturate<std::uint8_t>(v);
            }
        }
    }
    return out;
}

}  // namespace faces

namespace {

std::optional<FaceEmbedding> embed_with(const FaceNet& net, const core::image::Image& rgb,
                                        const DetectedFace& face) {
    using namespace faces;
    const auto aligned = align_face(rgb, fit_template(template_order(face, rgb.width, rgb.height)));
    // Planes go in as red, green, blue, unlike the detector's input, with values left at 0 to 255.
    auto fill = [&](float* dst) {
        constexpr std::size_t plane = std::size_t{kAlignedSide} * kAlignedSide;
        for (std::size_t i = 0; i < plane; ++i)
            for (std::size_t c = 0; c < 3; ++c)
                dst[c * plane + i] = aligned[3 * i + c];
    };
    std::optional<FaceEmbedding> out;
    (void)net.run(fill, 1, [&](std::span<const TensorView> views) {
        if (views.empty() || !views[0].is_float) return;
        float sum = 0;
        for (const float v : views[0].values)
            sum += v * v;
        // An all-zero or NaN output has no direction to normalise, so the face gets no vector.
        // Otherwise an output of (3, 4) has length 5 and becomes (0.6, 0.8).
        if (!(sum > 0)) return;
        const float norm = std::sqrt(sum);
        FaceEmbedding e(views[0].values.begin(), views[0].values.end());
        for (float& v : e)
            v /= norm;
        out = std::move(e);
    });
    return out;
}

// Catches per face, so one that throws does not cost the others their vectors.
std::optional<FaceEmbedding> embed_one(const FaceNet& net, const core::image::Image& rgb,
                                       const DetectedFace& face) {
    try {
        return embed_with(net, rgb, face);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::vector<std::optional<FaceEmbedding>> embed_faces(const FaceNet* embedder,
                                                      const core::image::Image& rgb,
                                                      std::span<const DetectedFace> faces,
                                                      double photo_width) {
    std::vector<std::optional<FaceEmbedding>> out(faces.size());
    const bool usable = rgb.channels == 3 && rgb.pixels.size() >= rgb.row_bytes() * rgb.height;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        // Measured against photo_width, not the width of rgb, which the landmarks use: a face of w
        // = 0.005 in a 4000-pixel photo is 20 pixels and is skipped. The negated test also skips
        // NaN.
        if (!(faces[i].w * photo_width >= faces::kMinFacePixels)) continue;
        if (embedder == nullptr || !usable || embedder->side() != faces::kAlignedSide) continue;
        out[i] = embed_one(*embedder, rgb, faces[i]);
    }
    return out;
}

std::vector<std::optional<FaceEmbedding>> embed_faces(const core::image::Image& rgb,
                                                      std::span<const DetectedFace> faces,
                                                      double photo_width) {
    std::vector<std::optional<FaceEmbedding>> out(faces.size());
    // The embedder is looked for only once a face is large enough to need it.
    const FaceNet* embedder = nullptr;
    bool asked = false;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (!(faces[i].w * photo_width >= faces::kMinFacePixels)) continue;
        if (!asked) {
            embedder = face_embedder();
            asked = true;
        }
        // Without an embedder no later face can succeed either; the remaining entries are already
        // nullopt.
        if (embedder == nullptr) break;
        // Passing a span of one face gives back exactly one entry, so index 0 exists even when
        // that face failed.
        out[i] = std::move(embed_faces(embedder, rgb, faces.subspan(i, 1), photo_width)[0]);
    }
    return out;
}

}  // namespace lumra::analysis
