// Shared pieces of the face tests: the generated stand-in models, the corpus detector, and
// small images.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "analysis/faces.h"
#include "core/image.h"
#include "test_dirs.h"

namespace lumra::test {

inline const std::filesystem::path kTestdata = LUMRA_TESTDATA;
inline const std::filesystem::path kYunet = kTestdata / "models" / "face_detection_yunet_2023mar.onnx";

// The models of make_face_models.py, written once per test process.
inline const std::filesystem::path& generated_models() {
    // The static initialiser runs the Python script on first use, and later callers get the same
    // folder. A failed script is recorded as a failure of the running test, yet the folder is
    // still returned, so later loads from it report their own errors.
    static const std::filesystem::path dir = [] {
        auto d = fresh_test_dir("face-models");
        // The single quotes keep a path with spaces as one shell argument.
        const std::string cmd = "/usr/bin/python3 '" + std::string(LUMRA_SOURCE_DIR) +
                                "/tests/analysis/make_face_models.py' '" + d.string() + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "could not generate the face models: " << cmd;
        return d;
    }();
    return dir;
}

// A failed load is a non-fatal test failure and gives null, so a caller must check the pointer
// before it uses the net.
inline std::shared_ptr<const analysis::FaceNet> load_generated(const char* name, analysis::FaceModel which) {
    auto net = analysis::load_face_net(generated_models() / name, which);
    EXPECT_TRUE(net.has_value()) << name << ": " << (net ? "" : net.error());
    return net ? *net : nullptr;
}

inline std::shared_ptr<const analysis::FaceNet> corpus_detector() {
    static const auto net = [] {
        auto n = analysis::load_face_net(kYunet, analysis::FaceModel::detector);
        EXPECT_TRUE(n.has_value()) << (n ? "" : n.error());
        return n ? *n : nullptr;
    }();
    return net;
}

inline core::image::Image filled(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Widening w first makes the whole product std::size_t, so a large image doesn't wrap at 32
    // bits.
    core::image::Image img{w, h, 3, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        img.pixels[3 * i] = r;
        img.pixels[3 * i + 1] = g;
        img.pixels[3 * i + 2] = b;
    }
    return img;
}

// Fills a square without checking bounds: x0 + side and y0 + side must stay within the image. At
// width 64, the pixel x = 2, y = 1 starts at byte (64 + 2) * 3 = 198.
inline void paint(core::image::Image& img, std::uint32_t x0, std::uint32_t y0, std::uint32_t side,
                  std::array<std::uint8_t, 3> rgb) {
    for (std::uint32_t y = y0; y < y0 + side; ++y)
        for (std::uint32_t x = x0; x < x0 + side; ++x)
            for (int c = 0; c < 3; ++c) img.pixels[(std::size_t{y} * img.width + x) * 3 + c] = rgb[c];
}

}  // namespace lumra::test
