// Culling end to end under Xvfb: a folder of real camera photos and portraits with two bad
// files among them, the product's interface and commands, the cull screen driven by a page
// module (analyse, persons, picks from the keyboard and the mouse, save), and the saved picks
// checked on disk. Screenshots land in <build>/test-artifacts/cull-e2e.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "driven_pages.h"
#include "harness.h"
#include "import_host.h"
#include "test_dirs.h"

using lumra::test::file_text;

namespace lumra::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(e.path().lexically_relative(dir).string());
    return names;
}

class Cull : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("lumra-e2e-cull-" + std::to_string(getpid()));
        fs::remove_all(base_);
        for (const char* d : {"home/run", "home/tmp", "photos", "picks", "models"}) fs::create_directories(base_ / d);
        fs::permissions(base_ / "home/run", fs::perms::owner_all);
        shots_ = fs::path(LUMRA_BINARY_DIR) / "test-artifacts/cull-e2e";
        fs::remove_all(shots_);
        fs::create_directories(shots_);
    }
    void TearDown() override {
        if (HasFailure() && host_)
            for (const auto& line : host_->lines())
                if (line.starts_with("REPORT ")) std::cout << line << "\n";
        host_.reset();
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    std::optional<nlohmann::json> report(std::string_view name) const { return driver_report(*host_, name); }
    bool wait_report(std::string_view name, std::chrono::milliseconds timeout) {
        return wait_driver_report(*host_, name, timeout);
    }
    void expect_step(std::string_view name) const { expect_driver_step(*host_, name); }

    fs::path base_, shots_;
    std::unique_ptr<Child> host_;
};

TEST_F(Cull, AnalysesAFolderPicksTwoAndSavesThem) {
    VirtualDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    const fs::path data = LUMRA_TESTDATA;
    const fs::path photos = base_ / "photos";
    for (const char* f : {"jpeg/nikon_d3100.jpg", "jpeg/google_pixel.jpg", "faces/curie_portrait.jpg",
                          "faces/bald_guys.jpg", "faces/2008_001009.jpg"})
        fs::copy_file(data / f, photos / fs::path(f).filename());
    // A JPEG cut in half and a text file named like a photo: each gets its error, the rest go on.
    const std::string whole = file_text(data / "jpeg/nikon_d3100.jpg");
    write_text(photos / "broken.jpg", whole.substr(0, whole.size() / 2));
    write_text(photos / "notes.jpg", "not a photo");
    const auto photos_before = listing(photos);

    // The detector from the test data; a small generated embedder so that faces get vectors.
    const std::string make = "/usr/bin/python3 '" + std::string(LUMRA_SOURCE_DIR) +
                             "/tests/analysis/make_face_models.py' '" + (base_ / "models").string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;

    const fs::path pages = base_ / "pages";
    make_driven_pages(pages, "cull");

    nlohmann::json names = nlohmann::json::array();
    for (const auto& n : photos_before) names.push_back(n);
    const fs::path dest = base_ / "picks" / "wedding";
    nlohmann::json config = {{"photos", photos.string()},
                             {"dest", dest.string()},
                             {"names", names},
                             {"bad", {"broken.jpg", "notes.jpg"}}};
    auto env = gui_environment(display.name(), (base_ / "home").string());
    env["TMPDIR"] = (base_ / "home/tmp").string();
    env["LUMRA_YUNET_MODEL"] = (data / "models/face_detection_yunet_2023mar.onnx").string();
    env["LUMRA_SFACE_MODEL"] = (base_ / "models/embed_mean.onnx").string();
    env["LUMRA_E2E_CONFIG"] = config.dump();
    env["LUMRA_E2E_SHOTS"] = shots_.string();
    host_ = start_driven_host(pages, env);
    ASSERT_TRUE(host_->started());
    ASSERT_TRUE(wait_report("done", 150s)) << host_->stderr_text();
    for (const char* s : {"screen", "relative-folder", "analysed", "persons", "picked", "saved"}) expect_step(s);

    // Exactly the two picks, each a JPEG under its photo's name; the photos are untouched.
    const auto picked = (*report("picked"))["detail"]["picked"];
    std::set<std::string> want;
    for (const auto& n : picked) want.insert(fs::path(n.get<std::string>()).stem().string() + ".jpg");
    ASSERT_EQ(want.size(), 2u);
    EXPECT_EQ(listing(dest), want);
    for (const auto& n : want) EXPECT_EQ(file_text(dest / n).substr(0, 3), std::string("\xFF\xD8\xFF")) << n;
    EXPECT_EQ(listing(photos), photos_before);
    // The cache lives in the private per-user base inside TMPDIR, and nowhere else.
    const fs::path cache = base_ / "home/tmp" / ("lumra-" + std::to_string(getuid())) / "lumra-cull";
    EXPECT_TRUE(fs::is_directory(cache));
    EXPECT_EQ((fs::status(cache.parent_path()).permissions() & fs::perms::all), fs::perms::owner_all);
    for (const char* name : {"cull-analysed", "cull-picked", "cull-saved"})
        EXPECT_TRUE(fs::is_regular_file(shots_ / (std::string(name) + ".png"))) << name;
    std::cout << "screenshots in " << shots_.string() << "\n";
}

}  // namespace
}  // namespace lumra::e2e
