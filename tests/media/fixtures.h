// Small images made on the spot for the media tests, and a way to wait for a task.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/image.h"
#include "core/runtime.h"

namespace lumra::media::testing {

using Bytes = std::vector<std::uint8_t>;

template <class T>
T run(core::rt::Task<T> task) {
    return asio::co_spawn(core::rt::io(), std::move(task), asio::use_future).get();
}

// A JPEG of w x h with a left-to-right ramp, so a turned image can be told apart.
inline Bytes make_jpeg(std::uint32_t w, std::uint32_t h, std::uint32_t channels = 3, int quality = 90) {
    auto img = core::image::make_image(w, h, channels);
    EXPECT_TRUE(img.has_value());
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t c = 0; c < channels; ++c)
                img->pixels[(std::size_t{y} * w + x) * channels + c] =
                    static_cast<std::uint8_t>(w > 1 ? x * 255 / (w - 1) : 128);
    auto jpeg = core::image::encode_jpeg(*img, quality);
    EXPECT_TRUE(jpeg.has_value());
    return *jpeg;
}

// The JPEG with an EXIF block right after SOI that carries the orientation code.
inline Bytes with_orientation(const Bytes& jpeg, std::uint16_t orientation) {
    const Bytes exif = {'E', 'x', 'i', 'f', 0, 0,                         // APP1 identifier
                        'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,   // TIFF header, IFD0 at 8
                        0x01, 0x00,                                     // one entry
                        0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,  // Orientation, SHORT, 1
                        static_cast<std::uint8_t>(orientation), static_cast<std::uint8_t>(orientation >> 8),
                        0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00};  // no next IFD
    Bytes out = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, static_cast<std::uint8_t>(exif.size() + 2)};
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

inline void write_bytes(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                             static_cast<std::streamsize>(b.size()));
}

inline Bytes read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A fresh folder under the test temporary directory, removed by the destructor.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name)
        : path_(std::filesystem::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace lumra::media::testing
