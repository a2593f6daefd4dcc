/*
 * Does the work around a culling job: reads when and with which camera photos were taken, cuts
 * square face thumbnails, and saves the chosen pictures as JPEGs, cropped to a portrait frame if
 * asked. cull_shot_times spreads shot_time over several blocking jobs and puts the answers back in
 * path order. face_square and portrait_frame turn fractions of a picture into pixel rectangles for
 * face_thumbnails and save_picks. The first two kinds of work leave an empty entry for a photo
 * that fails, whereas saving stops at the first error.
 */
#include "analysis/cull_side.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>

#include "cards/copy.h"
#include "cards/photo_metadata.h"
#include "cards/scan.h"
#include "core/base64.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/numeric.h"

namespace lumra::analysis {

namespace fs = std::filesystem;
namespace img = core::image;

namespace {

// The most jobs one request is split into.
constexpr std::size_t kShotTimeRuns = 8;

// Rounds half away from zero into 0..4294967295.
std::uint32_t to_u32(double v) { return core::round_saturate<std::uint32_t>(v); }

}  // namespace

ShotTime shot_time(const fs::path& path) {
    const auto head = cards::read_file_head(path);
    // Points into head, which must stay alive while exif is used.
    const core::exif::Exif* exif = head && head->exif ? &*head->exif : nullptr;
    ShotTime t;
    if (exif != nullptr) {
        t.capturedAt = cards::exif_capture_time(*exif);
        t.cameraId = cards::camera_id_from_exif(*exif);
    }
    // Only the time falls back to the file; without EXIF the camera stays unknown.
    if (!t.capturedAt) t.capturedAt = cards::file_time_capture(path);
    return t;
}

// Takes the paths by value, so they live in the coroutine across its waits.
core::rt::Task<std::vector<ShotTime>> cull_shot_times(std::vector<std::string> paths) {
    const std::size_t n = paths.size();
    // Rounded up so that no more than eight runs arise: 20 paths give chunks of 3, six full runs
    // and one of 2. With no paths the chunk is 0, but the loop below is never entered.
    const std::size_t chunk = (n + kShotTimeRuns - 1) / kShotTimeRuns;
    using Run = core::rt::Task<core::rt::Joined<std::vector<ShotTime>>>;
    std::vector<Run> runs;
    for (std::size_t start = 0; start < n; start += chunk) {
        const std::size_t end = std::min(n, start + chunk);
        // Each job owns a copy of its paths and shares nothing with the other runs.
        auto job = [run = std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(start),
                                                  paths.begin() + static_cast<std::ptrdiff_t>(end))] {
            std::vector<ShotTime> out;
            out.reserve(run.size());
            for (const auto& p : run) out.push_back(shot_time(p));
            return out;
        };
        runs.push_back(core::rt::blocking(std::move(job)));
    }
    // The blocking jobs start only when awaited; start them all before waiting for any.
    auto ex = co_await asio::this_coro::executor;
    std::vector<ShotTime> answer;
    answer.reserve(n);
    // Sized before any run starts and not resized after, because each run holds a reference to its
    // own slot.
    std::vector<core::rt::Joined<std::vector<ShotTime>>> results(runs.size());
    core::rt::Semaphore finished(0);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // The run, slot and semaphore are parameters, not captures: parameters live in the
        // coroutine's frame, while captures would go with the temporary lambda.
        asio::co_spawn(ex, [](Run run, core::rt::Joined<std::vector<ShotTime>>& slot,
                              core::rt::Semaphore& done) -> core::rt::Task<void> {
            slot = co_await std::move(run);
            done.release();
        }(std::move(runs[i]), results[i], finished), asio::detached);
    }
    // One acquire per run, in whatever order they finish. Only after the last may results be read,
    // and results and finished must outlive the runs that refer to them.
    for (std::size_t i = 0; i < runs.size(); ++i) (co_await finished.acquire()).forget();
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The last run may be shorter: for 20 paths in chunks of 3, run 6 has 20 - 18 = 2.
        const std::size_t size = std::min(chunk, n - i * chunk);
        // A run that failed keeps its places, so no time lands on another photo.
        if (results[i] && results[i]->size() == size) {
            for (auto& t : *results[i]) answer.push_back(std::move(t));
        } else {
            answer.resize(answer.size() + size);
        }
    }
    co_return answer;
}

Square face_square(std::uint32_t W, std::uint32_t H, double x, double y, double w, double h) {
    const double Wd = W, Hd = H;
    double side = std::max(w * Wd, h * Hd) * 1.8;
    side = std::max(std::min(side, std::min(Wd, Hd)), 1.0);
    const double half = side / 2;
    const double cx = x * Wd + 0.5 * (w * Wd);
    const double cy = y * Hd + 0.45 * (h * Hd);
    Square s;
    s.left = to_u32(std::min(std::max(cx, half), Wd - half) - half);
    s.top = to_u32(std::min(std::max(cy, half), Hd - half) - half);
    s.side = to_u32(side);
    // Corner and side are rounded separately and can pass the edge together: at the right end of a
    // width of 10, a side of 2.5 gives left 8 and side 3, cut here to 2. The inner min keeps the
    // subtraction from wrapping.
    s.side = std::min({s.side, W - std::min(W, s.left), H - std::min(H, s.top)});
    return s;
}

std::vector<std::optional<std::string>> face_thumbnails(const std::vector<FaceThumbItem>& items) {
    std::vector<std::optional<std::string>> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        // A lambda, so that any failed step ends only this item; its empty entry keeps the later
        // thumbnails at their own index.
        auto thumb = [&item]() -> std::optional<std::string> {
            // The system would stop the path at a NUL, at another file.
            if (item.preview.find('\0') != std::string::npos) return std::nullopt;
            auto image = img::decode_file(item.preview);
            if (!image) return std::nullopt;
            const Square s = face_square(image->width, image->height, item.x, item.y, item.w, item.h);
            // Happens for a picture without width or height.
            if (s.side == 0) return std::nullopt;
            auto square = img::crop(*image, s.left, s.top, s.side, s.side);
            if (!square) return std::nullopt;
            auto small = img::resize(*square, 160, 160, img::Filter::lanczos3);
            if (!small) return std::nullopt;
            auto jpeg = img::encode_jpeg(img::to_rgb(*small), 82);
            if (!jpeg) return std::nullopt;
            return core::base64(*jpeg);
        };
        out.push_back(thumb());
    }
    return out;
}

Rect portrait_frame(std::uint32_t W, std::uint32_t H, double cropX, double cropY) {
    const double Wd = W, Hd = H;
    double cw = Wd, ch = Wd / 0.8;
    // Wider than 4:5, so the height limits the frame: 1600 by 1000 gives 800 by 1000.
    if (Wd / Hd > 0.8) {
        cw = 0.8 * Hd;
        ch = Hd;
    }
    // The inner max keeps the upper limit from falling below 0, which std::clamp does not allow,
    // should rounding make the frame slightly larger than the picture.
    const double left = std::clamp(cropX * Wd - 0.5 * cw, 0.0, std::max(0.0, Wd - cw));
    const double top = std::clamp(cropY * Hd - 0.4 * ch, 0.0, std::max(0.0, Hd - ch));
    // Fractions dropped; negatives (and NaN) become 0.
    auto trunc = [](double v) { return core::saturate_cast<std::uint32_t>(v); };
    return {trunc(left), trunc(top), trunc(cw), trunc(ch)};
}

// Returns how many pictures were saved. An error ends the work at once, and pictures already saved
// stay in dest.
std::expected<std::uint64_t, std::string> save_picks(const fs::path& dest, const std::vector<SaveItem>& items) {
    // A NUL would end the path early for the system, which would then read or write another
    // file: such an item is refused before anything is written.
    const std::string invalid = core::system_error_text(EINVAL);
    for (const auto& item : items) {
        if (item.preview.find('\0') != std::string::npos)
            return std::unexpected("Couldn't read " + item.name + ": " + invalid);
        if (item.name.find('\0') != std::string::npos)
            return std::unexpected("Couldn't save " + item.name + ": " + invalid);
    }
    std::error_code ec;
    // A folder that already exists is not an error.
    fs::create_directories(dest, ec);
    if (ec) return std::unexpected("Couldn't make the folder: " + core::system_error_text(ec));
    std::uint64_t count = 0;
    for (const auto& item : items) {
        auto image = img::decode_file(item.preview);
        if (!image) return std::unexpected("Couldn't read " + item.name + ": " + image.error());
        img::Image picture = img::to_rgb(*image);
        // Both values are needed for a crop; with only one, the whole picture is saved.
        if (item.cropX && item.cropY) {
            const Rect r = portrait_frame(picture.width, picture.height, *item.cropX, *item.cropY);
            // A frame that rounds to nothing or runs past the edge keeps the whole picture.
            const std::uint32_t w = std::min(r.width, picture.width - std::min(picture.width, r.left));
            const std::uint32_t h = std::min(r.height, picture.height - std::min(picture.height, r.top));
            if (w > 0 && h > 0) {
                auto cropped = img::crop(picture, r.left, r.top, w, h);
                if (!cropped) return std::unexpected(cropped.error());
                picture = std::move(*cropped);
            }
        }
        auto jpeg = img::encode_jpeg(picture, 92);
        if (!jpeg) return std::unexpected(jpeg.error());

        // Only the last component of the name, so every picture lands in dest itself.
        std::string name = fs::path(item.name).filename().string();
        // A name ending in a slash has an empty last component, and the dot names mean folders.
        // The extension below is added, not exchanged, so "trip/a.png" is saved as "a.png.jpg".
        if (name.empty() || name == "." || name == "..") name = "picture";
        fs::path target = dest / (name + ".jpg");
        // Each round writes a fresh file in full and only then publishes it under the name. The
        // loop ends on success or on any error other than a taken name.
        while (true) {
            target = cards::free_destination_path(target);
            auto file = core::NewFile::create(target);
            if (!file) return std::unexpected(core::system_error_text(file.error()));
            if (!core::write_all(file->fd(), jpeg->data(), jpeg->size()))
                return std::unexpected(core::system_error_text(errno));
            const int err = file->publish();
            if (err == 0) break;
            // Someone took the name between the look and the write: take the next one.
            if (err != EEXIST) return std::unexpected(core::system_error_text(err));
        }
        ++count;
    }
    return count;
}

}  // namespace lumra::analysis
