// The face engine module: opened only when it is ours and whole, and a program without it
// still analyses photos, only without faces, and says why.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "analysis/faces/engine.h"
#include "analysis/faces/face_net.h"
#include "face_fixtures.h"
#include "test_dirs.h"

namespace {

namespace fs = std::filesystem;
namespace faces = lumra::analysis::faces;
using lumra::analysis::FaceModel;

const fs::path kBuiltModule = fs::path(LUMRA_BINARY_DIR) / faces::kEngineModule;

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FaceEngine, OpensOnlyAWholeModuleOfThisBuild) {
    const fs::path dir = lumra::test::fresh_test_dir("face-engine");
    fs::create_directories(dir / "folder.so");
    std::ofstream(dir / "text.so") << "not a library\n";
    struct Case {
        fs::path path;
        const char* error;  // a part of the error text; nullptr when it opens
    } cases[] = {
        {kBuiltModule, nullptr},
        {dir / "missing.so", "the face engine failed to load: "},
        {dir / "folder.so", "the face engine failed to load: "},
        {dir / "text.so", "the face engine failed to load: "},
        // A real library, but not ours.
        {"/lib/x86_64-linux-gnu/libm.so.6", "has no entry point"},
        // A bare name would be searched for on the library path.
        {faces::kEngineModule, "has no folder"},
    };
    for (const auto& c : cases) {
        const auto engine = faces::open_face_engine(c.path);
        if (c.error == nullptr) {
            ASSERT_TRUE(engine.has_value()) << c.path << ": " << engine.error();
            EXPECT_EQ((*engine)->abi, faces::kEngineAbi);
            EXPECT_NE((*engine)->make_net, nullptr);
        } else {
            ASSERT_FALSE(engine.has_value()) << c.path;
            EXPECT_NE(engine.error().find(c.error), std::string::npos) << c.path << ": " << engine.error();
        }
    }
    fs::remove_all(dir);
}

TEST(FaceEngine, TheProcessFindsItBesideItself) {
    const auto& engine = faces::face_engine();
    ASSERT_TRUE(engine.has_value()) << engine.error();
    EXPECT_EQ(&faces::face_engine(), &engine);
}

TEST(FaceEngine, ALoadWithoutTheEngineGivesTheEnginesReason) {
    const auto missing = faces::open_face_engine("/nowhere/lumra-face-engine.so");
    ASSERT_FALSE(missing.has_value());
    const auto net = lumra::analysis::FaceNet::load(lumra::test::kYunet, FaceModel::detector, missing);
    ASSERT_FALSE(net.has_value());
    EXPECT_EQ(net.error(), missing.error());
    // A file that is no model is still told as such, engine or not.
    const auto broken = lumra::analysis::FaceNet::load(lumra::test::kTestdata / "faces/curie_portrait.jpg",
                                                       FaceModel::detector, missing);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().find("face engine"), std::string::npos) << broken.error();
}

// The whole program, once with the module beside it and once without: the analysis answers
// both times, and only the faces differ.
TEST(FaceEngine, AProgramWithoutTheModuleAnalysesWithoutFaces) {
    const fs::path invoke = fs::path(LUMRA_BINARY_DIR) / "lumra-invoke";
    const fs::path dir = lumra::test::fresh_test_dir("face-engine-program");
    const fs::path args = dir / "args.json";
    std::ofstream(args) << R"({"items":[{"id":"a","path":")"
                        << (lumra::test::kTestdata / "faces/curie_portrait.jpg").string()
                        << R"("}],"background":true})";
    struct Run {
        std::string out;
        std::string err;
        int status = -1;
    };
    auto run = [&](const char* name, bool with_module) {
        const fs::path home = dir / name;
        fs::create_directories(home / "tmp");
        // A hard link: the program looks for the module beside the path it was started from.
        std::error_code ec;
        fs::create_hard_link(invoke, home / "lumra-invoke", ec);
        if (ec) fs::copy_file(invoke, home / "lumra-invoke");
        if (with_module) fs::create_symlink(kBuiltModule, home / faces::kEngineModule);
        const std::string cmd = "env -i HOME='" + home.string() + "' TMPDIR='" + (home / "tmp").string() +
                                "' LUMRA_YUNET_MODEL='" + lumra::test::kYunet.string() + "' '" +
                                (home / "lumra-invoke").string() + "' cull_analyze @'" + args.string() +
                                "' >'" + (home / "out").string() + "' 2>'" + (home / "err").string() + "'";
        Run r;
        r.status = std::system(cmd.c_str());
        r.out = read_text(home / "out");
        r.err = read_text(home / "err");
        return r;
    };
    const Run with = run("with", true);
    const Run without = run("without", false);
    ASSERT_EQ(with.status, 0) << with.err;
    EXPECT_NE(with.out.find(R"("faces":[{"x":)"), std::string::npos) << with.out;
    EXPECT_EQ(with.err.find("couldn't load"), std::string::npos) << with.err;

    ASSERT_EQ(without.status, 0) << without.err;
    EXPECT_NE(without.out.find(R"("faces":[],"sharpness":)"), std::string::npos) << without.out;
    EXPECT_NE(without.out.find(R"("error":null)"), std::string::npos) << without.out;
    const std::string line = "[face_detect] couldn't load " + lumra::test::kYunet.string() +
                             ": the face engine failed to load: " + (dir / "without").string() + "/" +
                             faces::kEngineModule;
    EXPECT_NE(without.err.find(line), std::string::npos) << without.err;
    fs::remove_all(dir);
}

}  // namespace
