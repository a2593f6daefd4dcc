/*
 * Checks the way from a model file to a usable network: the header reader that lists a graph's
 * inputs and outputs, the search that picks a path, the loader, and the process-wide slots that
 * hold the loaded nets. The header and load tests feed real, generated and damaged files; the
 * search tests pass in an environment and a resource folder of their own. Two tests touch state
 * shared by the process: the resource folder reader, which is set back to null, and the detector
 * and embedder slots, which load once and keep a failure.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

#include "analysis/faces/onnx_header.h"
#include "core/files.h"
#include "face_fixtures.h"

namespace fs = std::filesystem;
using lumra::analysis::FaceModel;
using lumra::analysis::ModelSearch;
namespace faces = lumra::analysis::faces;
namespace test = lumra::test;

namespace {

// A failed read is recorded and gives an empty vector, so the calling test goes on and its later
// checks fail too.
std::vector<std::uint8_t> file_bytes(const fs::path& p) {
    auto b = lumra::core::read_whole_file(p);
    EXPECT_TRUE(b.has_value()) << p;
    return b ? std::vector<std::uint8_t>(b->begin(), b->end()) : std::vector<std::uint8_t>{};
}

void write_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // function returns.
    std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> names(const std::vector<faces::OnnxValue>& values) {
    std::vector<std::string> out;
    for (const auto& v : values) out.push_back(v.name);
    return out;
}

}  // namespace

TEST(OnnxHeader, ListsTheRealDetectorsOutputsInGraphOrder) {
    std::string why;
    auto h = faces::read_onnx_header(file_bytes(test::kYunet), why);
    ASSERT_TRUE(h.has_value()) << why;
    // The whole list is compared at once, so a wrong order fails as well as a wrong name.
    EXPECT_EQ(names(h->outputs),
              (std::vector<std::string>{"cls_8", "cls_16", "cls_32", "obj_8", "obj_16", "obj_32", "bbox_8", "bbox_16",
                                        "bbox_32", "kps_8", "kps_16", "kps_32"}));
    for (const auto& out : h->outputs) EXPECT_EQ(out.elem_type, faces::kOnnxFloat) << out.name;
    ASSERT_FALSE(h->inputs.empty());
    EXPECT_EQ(h->inputs[0].name, "input");
}

TEST(OnnxHeader, ReadsDeclaredTypesOfGeneratedModels) {
    std::string why;
    auto h = faces::read_onnx_header(file_bytes(test::generated_models() / "detect_int.onnx"), why);
    ASSERT_TRUE(h.has_value()) << why;
    ASSERT_EQ(h->outputs.size(), 12u);
    // The names run downwards, out_11 first and out_00 last, so a reader that sorted by name would
    // fail here.
    EXPECT_EQ(h->outputs[0].name, "out_11");
    EXPECT_EQ(h->outputs[11].name, "out_00");
    // Output 6 alone is declared with another element type. A reader that took float for granted
    // would pass the other eleven and fail on this one.
    for (std::size_t k = 0; k < 12; ++k) EXPECT_EQ(h->outputs[k].elem_type, k == 6 ? 7 : faces::kOnnxFloat) << k;
}

TEST(OnnxHeader, RefusesBytesThatAreNoModel) {
    const auto real = file_bytes(test::kYunet);
    const std::vector<std::uint8_t> empty;
    const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    const std::vector<std::uint8_t> group = {0x0B, 0x0C};                    // wire type 3
    const std::vector<std::uint8_t> long_graph = {0x3A, 0x05, 0x01};         // 5 bytes promised, 1 there
    // Each varint byte carries 7 bits. The nine 0xFF bytes give 63, which leaves room for one more
    // bit in 64, and the tenth byte, 0x7F, brings seven.
    const std::vector<std::uint8_t> endless = {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    const std::vector<std::uint8_t> no_graph = {0x08, 0x06};                 // ir_version only
    const std::vector<std::uint8_t> bad_value = {0x3A, 0x04, 0x62, 0x02, 0x12, 0x09};  // output's type runs over
    const std::vector<std::uint8_t> half(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(real.size() / 2));
    // Losing just the last byte must be noticed too, not only a cut in the middle.
    const std::vector<std::uint8_t> all_but_one(real.begin(), real.end() - 1);
    const std::map<std::string, const std::vector<std::uint8_t>*> cases = {
        {"empty", &empty},     {"text", &text},         {"group", &group},       {"long graph", &long_graph},
        {"varint", &endless},  {"no graph", &no_graph}, {"bad value", &bad_value}, {"half", &half},
        {"all but one", &all_but_one}};
    for (const auto& [name, bytes] : cases) {
        std::string why;
        EXPECT_FALSE(faces::read_onnx_header(*bytes, why).has_value()) << name;
        // With a start position of 0, rfind can match only at the beginning, so this is a prefix
        // test: every refusal must open with the same words.
        EXPECT_EQ(why.rfind("not an ONNX model (", 0), 0u) << name << ": " << why;
    }
}

TEST(FaceModelSearch, TakesTheFirstStepThatYieldsAPath) {
    const auto root = test::fresh_test_dir("face-search");
    const fs::path home = root / "home", profile = root / "profile", res = root / "res", empty = root / "empty";
    // The content is a single "x", which no loader would take: the search is judged by the paths
    // it returns, not by whether the files are models.
    for (const auto& base : {home, profile})
        for (const char* f : {"yunet.onnx", "sface.onnx"}) write_file(base / ".lumra-dev/models" / f, "x");
    for (const char* f : {"yunet.onnx", "sface.onnx"}) write_file(res / "models" / f, "x");
    fs::create_directories(empty);

    // One row describes the surroundings of a search and the path expected for each model. An
    // empty optional means no resource folder on the way in and no model found on the way out.
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::optional<fs::path> resources;
        std::optional<fs::path> detector;
        std::optional<fs::path> embedder;
    };
    // Both models are looked up in each row because their rules differ. With only USERPROFILE set,
    // the detector comes from the profile folder, while the embedder passes it by and is taken
    // from the resources.
    const Case cases[] = {
        {"variable, even of a missing file, beats all",
         {{"LUMRA_YUNET_MODEL", "/nowhere/y.onnx"}, {"LUMRA_SFACE_MODEL", "/nowhere/s.onnx"}, {"HOME", home}},
         res, fs::path("/nowhere/y.onnx"), fs::path("/nowhere/s.onnx")},
        {"home before resources", {{"HOME", home}}, res, home / ".lumra-dev/models/yunet.onnx",
         home / ".lumra-dev/models/sface.onnx"},
        {"HOME beats USERPROFILE", {{"HOME", home}, {"USERPROFILE", profile}}, std::nullopt,
         home / ".lumra-dev/models/yunet.onnx", home / ".lumra-dev/models/sface.onnx"},
        {"USERPROFILE serves the detector only", {{"USERPROFILE", profile}}, res,
         profile / ".lumra-dev/models/yunet.onnx", res / "models/sface.onnx"},
        {"home without models falls through", {{"HOME", empty}}, res, res / "models/yunet.onnx",
         res / "models/sface.onnx"},
        {"resources only", {}, res, res / "models/yunet.onnx", res / "models/sface.onnx"},
        {"resources without models", {{"HOME", empty}}, empty, std::nullopt, std::nullopt},
        {"nothing recorded", {}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The lookup reads the row's map by reference, so the real environment of the test process
        // has no part in the result. The search object lives no longer than its row.
        ModelSearch where;
        where.env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional(it->second);
        };
        where.resource_dir = c.resources;
        EXPECT_EQ(lumra::analysis::find_face_model(FaceModel::detector, where), c.detector) << c.what;
        EXPECT_EQ(lumra::analysis::find_face_model(FaceModel::embedder, where), c.embedder) << c.what;
    }
    fs::remove_all(root);
}

TEST(FaceModelSearch, ReadsTheResourceFolderTheShellRecorded) {
    // The reader hands out a pointer to this path, so it needs static storage. That also lets the
    // lambda below name it without a capture.
    static const fs::path recorded = "/opt/lumra/resources";
    // The reader is shared by the process. Three states are gone through: no reader, a reader with
    // nothing to give, and a reader with a path. The last call puts back the first state for the
    // tests that follow.
    lumra::analysis::set_resource_dir_reader(nullptr);
    EXPECT_FALSE(lumra::analysis::process_model_search().resource_dir.has_value());
    lumra::analysis::set_resource_dir_reader([]() -> const fs::path* { return nullptr; });  // not recorded yet
    EXPECT_FALSE(lumra::analysis::process_model_search().resource_dir.has_value());
    lumra::analysis::set_resource_dir_reader([] { return &recorded; });
    EXPECT_EQ(lumra::analysis::process_model_search().resource_dir, recorded);
    lumra::analysis::set_resource_dir_reader(nullptr);
}

TEST(FaceNetLoad, FailsOnFilesThatAreNoRunnableModel) {
    const auto dir = test::fresh_test_dir("face-load");
    const auto real = file_bytes(test::kYunet);
    write_file(dir / "garbage.onnx", "this is not a model at all");
    write_file(dir / "empty.onnx", "");
    {
        std::ofstream out(dir / "truncated.onnx", std::ios::binary);
        // Three quarters of a real model: it starts like a valid file and ends too early, unlike
        // the plain text of the garbage case.
        out.write(reinterpret_cast<const char*>(real.data()), static_cast<std::streamsize>(real.size() * 3 / 4));
    }
    fs::create_directories(dir / "folder.onnx");
    // The last name is never created, so a file that isn't there goes through the same checks as
    // the damaged ones.
    for (const char* name : {"garbage.onnx", "empty.onnx", "truncated.onnx", "folder.onnx", "missing.onnx"}) {
        auto net = lumra::analysis::load_face_net(dir / name, FaceModel::detector);
        ASSERT_FALSE(net.has_value()) << name;
        EXPECT_FALSE(net.error().empty()) << name;
        // The message must fit on one line; the slot test below counts line ends in the log to
        // prove that each failure is reported once.
        EXPECT_EQ(net.error().find('\n'), std::string::npos) << name << ": " << net.error();
    }
    // A real detector declared as the embedder runs on the wrong input shape and fails at load.
    EXPECT_FALSE(lumra::analysis::load_face_net(test::kYunet, FaceModel::embedder).has_value());
    fs::remove_all(dir);
}

TEST(FaceModelSlots, ALoadFailureIsReportedOnceAndNeverRetried) {
    // The slots are process-wide: this is the only test that touches them.
    const auto dir = test::fresh_test_dir("face-slots");
    // This path stays empty until the first attempt has failed; the real model is copied to it
    // later on.
    const fs::path missing = dir / "missing.onnx";
    const fs::path garbage = dir / "garbage.onnx";
    write_file(garbage, "junk");
    // A usable model in the home folder must not be tried once the variable named a path.
    write_file(dir / ".lumra-dev/models/yunet.onnx", "x");
    // write_file has just made the folders, which copy_file wouldn't do, and its "x" is now
    // replaced by a real detector. If the search fell back to the home folder, a net would load
    // and the test would fail.
    fs::copy_file(test::kYunet, dir / ".lumra-dev/models/yunet.onnx", fs::copy_options::overwrite_existing);
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("LUMRA_YUNET_MODEL", missing.c_str(), 1);
    ::setenv("LUMRA_SFACE_MODEL", garbage.c_str(), 1);

    // Capture has to start before the first access to a slot, since that is when the failure is
    // logged.
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    std::atomic<int> found{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            // Four threads ask for both slots at once, so a slot that let two of them load would
            // log its failure twice.
            if (lumra::analysis::face_detector() != nullptr) ++found;
            if (lumra::analysis::face_embedder() != nullptr) ++found;
        });
    for (auto& t : threads) t.join();
    fs::copy_file(test::kYunet, missing);  // placed after the failed attempt: not picked up
    EXPECT_EQ(lumra::analysis::face_detector(), nullptr);
    // Detection without a detector gives an empty list, and the log is captured until after this
    // call, so a repeated report would be caught.
    const auto face = lumra::analysis::detect_faces(test::filled(64, 64, 128, 128, 128));
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(found.load(), 0);
    EXPECT_TRUE(face.empty());
    const std::string detector_line = "[face_detect] couldn't load " + missing.string() + ": No such file";
    EXPECT_NE(err.find(detector_line), std::string::npos) << err;
    // Equal first and last positions mean that the text occurs exactly once.
    EXPECT_EQ(err.find(detector_line), err.rfind(detector_line)) << err;
    const std::string embedder_start = "[faces] couldn't load " + garbage.string() + ": ";
    EXPECT_NE(err.find(embedder_start), std::string::npos) << err;
    EXPECT_EQ(err.find(embedder_start), err.rfind(embedder_start)) << err;
    // Two line ends in all: one report per slot and nothing else on stderr.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    fs::remove_all(dir);
}
