// The camera RAW decoder behind the RAW-to-JPEG routine and the photo loaders. LibRaw runs in
// worker processes of ours (lumra-raw-worker, beside the program), each call under a time
// limit: a file that makes it loop or crash ends that worker, which a fresh one replaces, and
// costs only the call that met it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/image.h"

namespace lumra::cards {

// Sensor images larger than this are refused before LibRaw unpacks them.
inline constexpr std::uint64_t kMaxSensorPixels = core::image::kMaxPixels;

// What the decoder tells from the file's metadata, without decoding the sensor data.
struct RawDecoderInfo {
    bool metadata = false;  // the fields below the sensor size were read
    std::optional<std::string> make, model, body_serial, date_time_original;
    std::uint16_t orientation = 1;  // EXIF code
    std::uint32_t raw_width = 0, raw_height = 0;
};

// The error of every call below when the decoder gave no answer: it overran its time limit or
// crashed (and was ended), or could not be started.
using DecoderStopped = std::string;

// None when LibRaw does not open the file (no source or no decoder for it).
std::expected<std::optional<RawDecoderInfo>, DecoderStopped> read_raw_info(
    const std::filesystem::path& path);

// LibRaw's own preview (thumbnail) image, as stored (no orientation applied). None when the
// file cannot be opened, has no preview or the preview cannot be decoded.
std::expected<std::optional<core::image::Image>, DecoderStopped> raw_preview(
    const std::filesystem::path& path);

struct RawDevelopOptions {
    bool camera_white_balance = false;  // the camera's as-shot multipliers, else LibRaw's default
    bool apply_orientation = false;     // let LibRaw turn the image upright
    bool half_size = false;             // develop at half size (fast, for a small target)
    // Not 0: the image comes back exactly as wide as limit_width gives for the full development
    // and this width, developed at half size when that is wide enough for it.
    std::uint32_t max_width = 0;
};

// not_raw: LibRaw does not open the file; short_buffer: the developed image holds fewer bytes
// than its stated size; stopped: the decoder gave no answer (see DecoderStopped).
enum class RawFailure : std::uint8_t { not_raw, failed, short_buffer, stopped };
struct RawError {
    RawFailure kind = RawFailure::failed;
    std::string message;
};

// The sensor data developed with LibRaw's settings into 8-bit RGB.
std::expected<core::image::Image, RawError> develop_raw(const std::filesystem::path& path,
                                                        const RawDevelopOptions& options);

// Decoder calls made on this thread while one lives also end, with kDecodingCancelled, soon
// after `flag` is set: a cancel does not wait for a file that keeps the decoder busy.
class CancelDecodingWhen {
public:
    explicit CancelDecodingWhen(const std::atomic<bool>& flag);
    ~CancelDecodingWhen();
    CancelDecodingWhen(const CancelDecodingWhen&) = delete;
    CancelDecodingWhen& operator=(const CancelDecodingWhen&) = delete;

private:
    const std::atomic<bool>* previous_;
};
inline constexpr std::string_view kDecodingCancelled = "Cancelled";

struct RawWorkerSettings {
    std::filesystem::path program;  // empty: lumra-raw-worker beside the running program
    std::size_t workers = 4;        // at most this many run at once; more calls wait for one
    std::chrono::milliseconds metadata_limit{15'000};  // metadata and preview
    std::chrono::milliseconds develop_limit{180'000};  // a full development
    std::chrono::milliseconds idle_limit{60'000};      // an idle worker is ended after this
};

// Replaces the settings; idle workers are ended, calls under way finish with theirs.
void configure_raw_workers(const RawWorkerSettings& settings);
RawWorkerSettings raw_worker_settings();

}  // namespace lumra::cards
