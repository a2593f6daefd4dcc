// JPEG encoding through TurboJPEG.
#include <algorithm>
#include <climits>

#include <turbojpeg.h>

#include "core/image.h"

namespace lumra::core::image {

namespace {

// Compresses a whole in-memory Image to JPEG bytes in one call. encode_jpeg checks the image, uses
// the calling thread's compressor handle, lets TurboJPEG allocate the output and copies that into
// a vector. The two structs tie handle and buffer to a scope, so early returns release them too.
struct TjCompressor {
    tjhandle h = tjInitCompress();
    ~TjCompressor() {
        if (h != nullptr) tjDestroy(h);
    }
};

// Starts null so that tjCompress2 allocates the memory, which then has to go back through tjFree.
struct TjBuffer {
    unsigned char* p = nullptr;
    ~TjBuffer() { tjFree(p); }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const Image& img, int quality,
                                                                  Subsampling subsampling) {
    if (img.empty() || img.pixels.size() != img.row_bytes() * img.height ||
        (img.channels != 1 && img.channels != 3 && img.channels != 4))
        return std::unexpected(std::string("no image to encode"));
    // The JPEG format itself stores sides as 16-bit numbers.
    if (img.width > 65535 || img.height > 65535)
        return std::unexpected("image size " + std::to_string(img.width) + "x" +
                               std::to_string(img.height) + " is too large for JPEG");
    // One handle per thread, kept between calls, so concurrent encodes never share one.
    thread_local TjCompressor tj;
    if (tj.h == nullptr) return std::unexpected(std::string("JPEG encoder failed to start"));
    // RGBX skips the fourth byte: alpha is dropped, not blended.
    const int pf = img.channels == 1 ? TJPF_GRAY : img.channels == 3 ? TJPF_RGB : TJPF_RGBX;
    int samp = subsampling == Subsampling::s444   ? TJSAMP_444
               : subsampling == Subsampling::s422 ? TJSAMP_422
                                                  : TJSAMP_420;
    if (img.channels == 1) samp = TJSAMP_GRAY;
    TjBuffer out;
    unsigned long size = 0;
    // Pitch 0 means rows without padding, which the exact size test above guarantees.
    if (tjCompress2(tj.h, img.pixels.data(), static_cast<int>(img.width), 0,
                    static_cast<int>(img.height), pf, &out.p, &size, samp,
                    std::clamp(quality, 1, 100), 0) != 0)
        return std::unexpected(std::string(tjGetErrorStr2(tj.h)));
    return std::vector<std::uint8_t>(out.p, out.p + size);
}

}  // namespace lumra::core::image
