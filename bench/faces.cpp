// Face detection: our whole detect_faces (scale, blob, run, decode, suppression) against a bare
// Net::forward of the same model on the same blob, so the difference is our pre- and
// post-processing; and all photos of the corpus's faces folder end to end (decode, detect,
// align and embed with a small stand-in embedder when LUMRA_BENCH_EMBEDDER names one).
// Photos per second are the items rate; peak_rss_mib is the process's high-water mark.
// Run: build/default/bench/bench_faces [--benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true]
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "analysis/faces.h"
#include "analysis/faces/detect.h"
#include "core/image.h"

namespace fs = std::filesystem;
namespace img = lumra::core::image;
using lumra::analysis::FaceModel;

namespace {

const fs::path kFaces = fs::path(LUMRA_TESTDATA) / "faces";
const fs::path kYunet = fs::path(LUMRA_TESTDATA) / "models/face_detection_yunet_2023mar.onnx";

img::Image photo(const char* name) {
    auto i = img::decode_file(kFaces / name, {.apply_orientation = true});
    return i ? std::move(*i) : img::Image{};
}

// The photo sizes a detection meets: one already at the network's input size, a corpus photo
// as it is (enlarged), and the 1600-pixel analysis preview culling hands over (shrunk).
img::Image sized(int which) {
    const auto base = photo("2008_002079.jpg");  // 500 x 375
    if (which == 0) return *img::resize(base, 640, 640, img::Filter::lanczos3);
    if (which == 1) return base;
    return *img::resize(base, 1600, 1200, img::Filter::lanczos3);
}

// The detector's input for a photo, built as detect_faces builds it.
cv::Mat blob_of(const img::Image& rgb) {
    const double s = 640.0 / std::max(rgb.width, rgb.height);
    const auto nw = static_cast<std::uint32_t>(std::lround(rgb.width * s));
    const auto nh = static_cast<std::uint32_t>(std::lround(rgb.height * s));
    const auto scaled = lumra::analysis::faces::triangle_resize(rgb, nw, nh);
    const int shape[] = {1, 3, 640, 640};
    cv::Mat blob(4, shape, CV_32F, cv::Scalar(0));
    float* d = blob.ptr<float>();
    for (std::uint32_t y = 0; y < nh; ++y)
        for (std::uint32_t x = 0; x < nw; ++x)
            for (int c = 0; c < 3; ++c)
                d[(std::size_t(2 - c) * 640 + y) * 640 + x] =
                    scaled.pixels[(std::size_t(y) * nw + x) * 3 + c];
    return blob;
}

void peak_rss(benchmark::State& state) {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_mib"] = double(ru.ru_maxrss) / 1024.0;
}

void BM_BareForward(benchmark::State& state) {
    cv::dnn::Net net = cv::dnn::readNetFromONNX(kYunet.string());
    const std::vector<cv::String> names = {"cls_8",   "cls_16", "cls_32", "obj_8",
                                           "obj_16",  "obj_32", "bbox_8", "bbox_16",
                                           "bbox_32", "kps_8",  "kps_16", "kps_32"};
    const cv::Mat blob = blob_of(sized(int(state.range(0))));
    std::vector<cv::Mat> outs;
    net.setInput(blob);
    net.forward(outs, names);
    for (auto _ : state) {
        net.setInput(blob);
        net.forward(outs, names);
        benchmark::DoNotOptimize(outs.data());
    }
}

void BM_DetectFaces(benchmark::State& state) {
    auto net = lumra::analysis::load_face_net(kYunet, FaceModel::detector);
    if (!net) {
        state.SkipWithError(net.error().c_str());
        return;
    }
    const auto rgb = sized(int(state.range(0)));
    std::size_t faces = 0;
    for (auto _ : state)
        faces = lumra::analysis::detect_faces(**net, rgb).size();
    state.counters["faces"] = double(faces);
}

void BM_FacesFolder(benchmark::State& state) {
    auto net = lumra::analysis::load_face_net(kYunet, FaceModel::detector);
    if (!net) {
        state.SkipWithError(net.error().c_str());
        return;
    }
    std::shared_ptr<const lumra::analysis::FaceNet> embedder;
    if (const char* e = std::getenv("LUMRA_BENCH_EMBEDDER"))
        if (auto loaded = lumra::analysis::load_face_net(e, FaceModel::embedder))
            embedder = *loaded;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(kFaces))
        if (e.path().extension() == ".jpg") files.push_back(e.path());
    std::size_t faces = 0;
    for (auto _ : state) {
        faces = 0;
        for (const auto& f : files) {
            auto rgb = img::decode_file(f, {.apply_orientation = true});
            if (!rgb) continue;
            const auto found = lumra::analysis::detect_faces(**net, *rgb);
            faces += found.size();
            if (embedder)
                benchmark::DoNotOptimize(
                    lumra::analysis::embed_faces(embedder.get(), *rgb, found, rgb->width));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
    state.counters["faces"] = double(faces);
    peak_rss(state);
}

}  // namespace

// Argument: 0 = 640 x 640 photo, 1 = 500 x 375, 2 = 1600 x 1200.
BENCHMARK(BM_BareForward)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_DetectFaces)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_FacesFolder)->Unit(benchmark::kMillisecond)->MinTime(3);
// LUMRA_BENCH_CV_THREADS=1 runs the network on the calling thread alone, so that the CPU
// column holds all the work and stays comparable on a loaded machine.
int main(int argc, char** argv) {
    if (const char* n = std::getenv("LUMRA_BENCH_CV_THREADS")) cv::setNumThreads(std::atoi(n));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
