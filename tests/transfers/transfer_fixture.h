// A private TMPDIR per test, and a way to run the transfer tasks to their end.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/image.h"
#include "core/runtime.h"
#include "scoped_env.h"

namespace lumra::transfers::testing {

namespace fs = std::filesystem;

// Starts the task on the shared io context and blocks until it ends. An exception from the task is
// thrown again by `get()`. Another thread must be running that context: called from its only
// thread, this would wait forever.
template <class T>
T run(core::rt::Task<T> task) {
    return asio::co_spawn(core::rt::io(), std::move(task), asio::use_future).get();
}

// Red grows from left to right and green from top to bottom over a constant blue. For w = 4 the
// red values are 0, 63, 127 and 191, so 255 is never reached. Both sides must be above zero for
// any pixel to be written.
inline std::vector<std::uint8_t> gradient_jpeg(std::uint32_t w, std::uint32_t h) {
    auto image = core::image::make_image(w, h, 3);
    EXPECT_TRUE(image.has_value());
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Widening y first makes the offset a `size_t` calculation, so large pictures do not
            // overflow 32 bits.
            std::uint8_t* p = image->pixels.data() + (std::size_t{y} * w + x) * 3;
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
            p[2] = 90;
        }
    auto jpeg = core::image::encode_jpeg(*image, 80);
    EXPECT_TRUE(jpeg.has_value());
    return *jpeg;
}

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        // The process id keeps test programs running side by side apart, and the counter separates
        // tests within one process. This must be worked out before TMPDIR is changed below.
        root_ = fs::temp_directory_path() /
                ("lumra-xfer-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // Process ids are used again, so a folder left by an earlier run could have the same name.
        fs::remove_all(root_);
        fs::create_directories(root_ / "tmp");
        tmpdir_.emplace("TMPDIR", (root_ / "tmp").c_str());
    }
    void TearDown() override {
        // The override ends before the folder it points to is removed.
        tmpdir_.reset();
        std::error_code ec;
        // With an error code the removal does not throw, so a cleanup problem does not fail the
        // test.
        fs::remove_all(root_, ec);
    }

    const fs::path& root() const { return root_; }

    // The path must be relative, since joining an absolute one would discard the root. The length
    // comes from the view, so zero bytes inside the data are written too.
    fs::path write(const fs::path& relative, std::string_view bytes) const {
        const fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    fs::path write(const fs::path& relative, const std::vector<std::uint8_t>& bytes) const {
        return write(relative, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    // The folder the upload scratch files must land in.
    fs::path scratch_dir() const {
        // Only the path is built: the last folder is not created here, so a test that writes into
        // it creates it first.
        auto base = core::private_temp_base();
        EXPECT_TRUE(base.has_value());
        return *base / "lumra_uploads";
    }

private:
    fs::path root_;
    std::optional<lumra::test::ScopedEnv> tmpdir_;
};

}  // namespace lumra::transfers::testing
