/*
 * Turns one photo into a small JPEG preview, its exposure and sharpness measures and its faces,
 * keeping them as files that share one key in the cache folder. analyze_shot derives the key from
 * the path, size and modification second and returns a cache hit if there is one. Otherwise it
 * decodes, reduces and saves the preview, then takes the measures and faces from that preview
 * rather than from the full picture. The preview must be saved for the photo to succeed, while
 * failures to write the other cache files are ignored and only cost a new analysis later.
 */
#include "analysis/cull_shot.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#include "analysis/cull_cache_files.h"
#include "cards/raw_jpeg.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json.h"
#include "core/numeric.h"
#include "core/siphash.h"

namespace lumra::analysis {

namespace fs = std::filesystem;
namespace img = core::image;

namespace {

using Embeddings = std::vector<std::optional<FaceEmbedding>>;

constexpr std::uint32_t kPreviewEdge = 1600;
constexpr int kPreviewQuality = 85;
// Part of every cache key: with another number here, entries written under the old one are no
// longer found.
constexpr std::uint32_t kCacheVersion = 2;

// Entries must be lower case and three letters long, because is_raw_name lowers the name's
// extension and refuses other lengths before it searches here.
constexpr std::array<std::string_view, 21> kRawExtensions = {
    "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "raf", "orf", "rw2",
    "dng", "pef", "srw", "3fr", "iiq", "x3f", "erf", "mrw", "raw", "rwl"};

// Appends to the last component without a separator, where the / operator would start a new one.
fs::path with_suffix(const fs::path& stem, std::string_view suffix) {
    fs::path p = stem;
    p += suffix;
    return p;
}

// The preview's failure reaches the user, so unlike the other cache files its reason is kept.
// The bytes take the name only when whole, and each write has a file of its own: two jobs
// analysing one photo at once never truncate each other's preview.
std::expected<void, std::string> write_preview(const fs::path& target,
                                               std::span<const std::uint8_t> bytes) {
    auto file = core::ReplacementFile::create(target, 0600);
    if (!file) return std::unexpected(core::system_error_text(file.error()));
    if (!core::write_all(file->fd(), bytes.data(), bytes.size()))
        return std::unexpected(core::system_error_text(errno));
    // A preview lost with the machine is made again from the photo.
    if (const int err = file->commit(/*sync_data=*/false); err != 0)
        return std::unexpected(core::system_error_text(err));
    return {};
}

std::optional<std::string> read_text(const fs::path& p) {
    auto bytes = core::read_whole_file(p);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::optional<std::vector<float>> read_fingerprint(const fs::path& p) {
    auto bytes = core::read_whole_file(p);
    if (!bytes) return std::nullopt;
    return fingerprint_from_bytes(*bytes);
}

// A hit needs the preview, a readable analysis and, when an embedder is available, the face
// vectors; lacking one of these, analyze_shot does the work again. The preview is only checked for
// presence, not opened.
std::optional<ShotOutcome> cache_lookup(const fs::path& stem, const ShotTools& tools) {
    const fs::path jpg = with_suffix(stem, ".jpg");
    struct stat st {};
    if (::stat(jpg.c_str(), &st) != 0) return std::nullopt;
    auto json = read_text(with_suffix(stem, ".json"));
    if (!json) return std::nullopt;
    auto analysis = read_shot_analysis(*json);
    if (!analysis) return std::nullopt;
    // A missing fingerprint does not spoil the hit; it just stays empty.
    ShotOutcome hit{jpg, std::move(*analysis), {}, read_fingerprint(with_suffix(stem, ".fp"))};
    const std::size_t n = hit.analysis.faces.size();
    std::optional<Embeddings> embeddings;
    if (auto faces = read_text(with_suffix(stem, ".faces")))
        embeddings = read_face_vectors(*faces, n);
    if (!embeddings) {
        // Vectors the embedder could give now are worth a new analysis; without one, none.
        if (tools.embedder && tools.embedder() != nullptr) return std::nullopt;
        // One empty entry per face keeps embeddings and faces matched by index.
        embeddings = Embeddings(n);
    }
    hit.embeddings = std::move(*embeddings);
    return hit;
}

// Negative values become 0 and fractions are dropped. The upper end is left to laplacian_variance,
// which limits it to the image.
std::uint32_t to_pixel(double v) {
    return core::saturate_cast<std::uint32_t>(std::max(v, 0.0));
}

} // namespace

// Passes the two functions on without calling them, so no network is asked for until an analysis
// needs it.
ShotTools process_shot_tools() {
    return {face_detector, face_embedder};
}

std::expected<fs::path, std::string> cull_cache_dir() {
    return core::private_temp_dir("lumra-cull");
}

// A photo whose size or modification second changes gets a new key, so its old entry is simply not
// looked up.
std::string cull_cache_key(const fs::path& path, std::uint64_t size, std::uint64_t mtime_seconds) {
    core::SipHasher13 h;
    h.write(std::string_view(path.native()));
    std::array<std::uint8_t, 20> tail{};
    // Bytes 0 to 7 hold the size, 8 to 15 the time and 16 to 19 the version, lowest byte first.
    // Shifting instead of copying memory keeps the key the same whatever the machine's byte order;
    // a size of 258 starts with 2, 1, 0.
    for (int i = 0; i < 8; ++i) {
        tail[i] = static_cast<std::uint8_t>(size >> (8 * i));
        tail[8 + i] = static_cast<std::uint8_t>(mtime_seconds >> (8 * i));
    }
    for (int i = 0; i < 4; ++i)
        tail[16 + i] = static_cast<std::uint8_t>(kCacheVersion >> (8 * i));
    h.write(tail);
    return core::hex16(h.finish());
}

bool is_raw_name(const fs::path& path) {
    const std::string ext = path.extension().string();
    // The extension includes its dot, so three letters make four characters: ".CR2" goes on,
    // ".jpeg" stops here. A file named just ".cr2" has no extension and is not RAW.
    if (ext.size() != 4) return false;
    std::string lower;
    for (char c : ext.substr(1))
        lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return std::find(kRawExtensions.begin(), kRawExtensions.end(), lower) != kRawExtensions.end();
}

// Expects one byte per pixel. The variance is the mean of the squares less the square of the mean,
// collected in a single pass.
double laplacian_variance(const img::Image& g, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                          std::uint32_t y1) {
    const std::uint32_t W = g.width, H = g.height;
    // Each pixel is compared with its left, right, upper and lower neighbours, so the outermost
    // rows and columns cannot be centres. A full width of 400 becomes 1 to 399.
    x0 = std::max(x0, 1u);
    y0 = std::max(y0, 1u);
    // The test for 0 keeps W - 1 from wrapping to a huge bound on an empty image.
    x1 = std::min(x1, W == 0 ? 0 : W - 1);
    y1 = std::min(y1, H == 0 ? 0 : H - 1);
    // Written as subtractions so corners near 2^32 cannot wrap.
    if (x1 <= x0 || x1 - x0 <= 2 || y1 <= y0 || y1 - y0 <= 2) return 0;
    const std::size_t stride = g.row_bytes();
    const std::uint8_t* p = g.pixels.data();
    double n = 0, sum = 0, sum2 = 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
        const std::uint8_t* row = p + std::size_t{y} * stride;
        for (std::uint32_t x = x0; x < x1; ++x) {
            // A flat area gives 0. One white pixel on black gives 1020 at itself and -255 at each
            // of its four neighbours.
            const double k =
                4.0 * row[x] - row[x - 1] - row[x + 1] - row[x - stride] - row[x + stride];
            sum += k;
            sum2 += k * k;
        }
        n += x1 - x0;
    }
    // At least 3 by 3 centres got this far, so n is 9 or more. For a 5 by 5 black image with a
    // white middle pixel, sum is 0 and sum2 is 1300500, giving a variance of 144500.
    const double mean = sum / n;
    return sum2 / n - mean * mean;
}

ShotAnalysis measure_preview(const img::Image& rgb, const img::Image& grey) {
    ShotAnalysis a;
    a.width = rgb.width;
    a.height = rgb.height;
    const std::uint32_t W = grey.width, H = grey.height;
    std::uint64_t total = 0, high = 0, low = 0;
    for (std::uint8_t v : grey.pixels) {
        total += v;
        // Counts 250 to 255 as clipped high and, on the next line, 0 to 5 as clipped low.
        high += v > 249;
        low += v < 6;
    }
    // The product is taken in 64 bits so large sizes cannot overflow, and the floor of 1 makes the
    // shares 0 for an empty image instead of dividing by zero.
    const double n = std::max(static_cast<double>(std::uint64_t{W} * H), 1.0);
    a.brightness = (static_cast<double>(total) / n) / 255.0;
    a.clippedHigh = static_cast<double>(high) / n;
    a.clippedLow = static_cast<double>(low) / n;
    // Whole-number division leaves up to three columns and rows at the right and bottom out of the
    // grid: a width of 1066 gives cells of 266 and skips the last two columns.
    const std::uint32_t qw = W / 4, qh = H / 4;
    double best = 0;
    for (std::uint32_t r = 0; r < 4; ++r)
        for (std::uint32_t c = 0; c < 4; ++c) {
            // Taking the best cell rather than an average lets a small sharp subject count fully
            // against a blurred background.
            const double v = laplacian_variance(grey, c * qw, r * qh, (c + 1) * qw, (r + 1) * qh);
            if (!std::isnan(v)) best = std::max(best, v);
        }
    a.sharpness = best;
    return a;
}

std::expected<ShotOutcome, std::string>
analyze_shot(const fs::path& path, const std::expected<fs::path, std::string>& cache_dir,
             const ShotTools& tools) {
    const std::string shown = core::path_to_text(path);
    struct stat st {};
    // A NUL inside the text would make the system see a shorter path: another file.
    if (path.native().find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 ||
        st.st_mtim.tv_sec < 0)
        return std::unexpected("Couldn't read " + shown);
    const std::string key = cull_cache_key(path, static_cast<std::uint64_t>(st.st_size),
                                           static_cast<std::uint64_t>(st.st_mtim.tv_sec));
    // When the cache folder failed, stem stays empty and the photo is still read and decoded, so a
    // photo that cannot be read reports that error first. The folder's own error is returned
    // before anything is written.
    const fs::path stem = cache_dir ? *cache_dir / key : fs::path();
    if (cache_dir) {
        if (auto hit = cache_lookup(stem, tools)) return std::move(*hit);
    }

    std::vector<std::uint8_t> raw_bytes;
    core::Bytes file_bytes;
    // A view into whichever vector gets filled below; that vector must keep its contents until
    // decoding and probing are done.
    std::span<const std::uint8_t> bytes;
    if (is_raw_name(path)) {
        auto jpeg = cards::raw_to_jpeg(path);
        if (!jpeg) return std::unexpected(std::move(jpeg.error()));
        raw_bytes = std::move(jpeg->jpeg);
        bytes = raw_bytes;
    } else {
        auto read = core::read_whole_file(path);
        if (!read) return std::unexpected("Couldn't read " + shown + ": " + read.error());
        file_bytes = std::move(*read);
        bytes = file_bytes;
    }

    img::Image preview;
    {
        // A JPEG may decode at a DCT scale that still covers the preview; the size is then
        // taken from its header, and the reduction below gives the exact size either way.
        const bool jpeg = img::sniff_format(bytes) == img::Format::jpeg;
        img::DecodeOptions options{.apply_orientation = true};
        if (jpeg) options.fit_width = options.fit_height = kPreviewEdge;
        auto decoded = img::decode(bytes, options);
        if (!decoded) return std::unexpected("Couldn't read " + shown + ": " + decoded.error());
        std::uint32_t w = decoded->width, h = decoded->height;
        if (auto head = jpeg ? img::probe(bytes)
                             : std::expected<img::Info, std::string>(std::unexpected(""))) {
            // Orientations 5 to 8 turn the picture by a quarter, and the header gives the size
            // before turning while the decoded image is already turned. A 6000 by 4000 header with
            // orientation 6 therefore counts as 4000 by 6000.
            const bool turned = head->orientation >= 5 && head->orientation <= 8;
            w = turned ? head->height : head->width;
            h = turned ? head->width : head->height;
        }
        // The pixels are decoded and the header read, so the source bytes can go. The bytes view
        // must not be used from here on.
        raw_bytes = {};
        file_bytes = {};
        const img::Size size = img::fit_within(w, h, kPreviewEdge, kPreviewEdge, true);
        if (decoded->width == size.width && decoded->height == size.height) {
            preview = img::to_rgb(*decoded);
        } else {
            auto reduced = img::resize(*decoded, size.width, size.height, img::Filter::box);
            if (!reduced) return std::unexpected("Couldn't read " + shown + ": " + reduced.error());
            preview = img::to_rgb(*reduced);
        }
    }
    if (!cache_dir) return std::unexpected("Couldn't save the preview: " + cache_dir.error());
    auto jpeg = img::encode_jpeg(preview, kPreviewQuality);
    if (!jpeg) return std::unexpected("Couldn't save the preview: " + jpeg.error());
    const fs::path jpg = with_suffix(stem, ".jpg");
    // Saved before the analysis: a run that stops in between leaves no .json, which cache_lookup
    // treats as a miss.
    if (auto written = write_preview(jpg, *jpeg); !written)
        return std::unexpected("Couldn't save the preview: " + written.error());

    const img::Image grey = img::to_grey(preview);
    ShotAnalysis analysis = measure_preview(preview, grey);
    const FaceNet* detector = tools.detector ? tools.detector() : nullptr;
    const std::vector<DetectedFace> found =
        detector != nullptr ? detect_faces(*detector, preview) : std::vector<DetectedFace>{};
    const FaceNet* embedder = tools.embedder ? tools.embedder() : nullptr;
    Embeddings embeddings =
        found.empty() ? Embeddings{} : embed_faces(embedder, preview, found, preview.width);
    // Keeps one entry per face even if fewer vectors came back.
    embeddings.resize(found.size());
    const double W = grey.width, H = grey.height;
    for (const auto& f : found) {
        CullFace face{.x = f.x, .y = f.y, .w = f.w, .h = f.h};
        // Face boxes are fractions of the picture. The measured area adds a tenth of the face on
        // each side, held inside the picture: x 0.5 and w 0.25 at a width of 1600 cover about 760
        // to 1240.
        face.sharpness = laplacian_variance(grey, to_pixel(std::max(f.x - 0.1 * f.w, 0.0) * W),
                                            to_pixel(std::max(f.y - 0.1 * f.h, 0.0) * H),
                                            to_pixel(std::min(f.x + 1.1 * f.w, 1.0) * W),
                                            to_pixel(std::min(f.y + 1.1 * f.h, 1.0) * H));
        analysis.faces.push_back(face);
    }

    (void)core::write_cache_file(with_suffix(stem, ".json"), core::json::to_json(analysis));
    // Without an embedder no .faces file is written, so a later run that has one finds the vectors
    // missing and analyses the photo again.
    if (embedder != nullptr)
        (void)core::write_cache_file(with_suffix(stem, ".faces"), core::json::to_json(embeddings));
    // A fingerprint put beside the entry belongs to this photo version whether or not the
    // analysis itself was cached.
    return ShotOutcome{jpg, std::move(analysis), std::move(embeddings),
                       read_fingerprint(with_suffix(stem, ".fp"))};
}

std::expected<ShotOutcome, std::string> analyze_shot(const fs::path& path) {
    // Built once for the process, on the first call; the cache folder is asked for on every call.
    static const ShotTools tools = process_shot_tools();
    return analyze_shot(path, cull_cache_dir(), tools);
}

} // namespace lumra::analysis
