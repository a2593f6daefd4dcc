// TIFF files libvips refuses (subsampled YCbCr straight from some cameras) through libtiff's
// RGBA interface, which converts every photometric kind it knows. libtiff is opened at the
// first such file: linked, it and the seven codec libraries behind it cost every process
// about a millisecond at start, for a fallback most never take.
#include <cstring>

#include <tiffio.h>

#include "core/image/internal.h"
#include "core/system_library.h"

namespace lumra::core::image::detail {

namespace {

// libtiff's ABI name from 4.5 on.
constexpr const char* kTiffLibrary = "libtiff.so.6";

// The members take their types from tiffio.h through decltype, which needs no symbol at link time,
// so calls through the table are type-checked while libtiff stays unlinked.
struct TiffApi {
    decltype(&::TIFFClientOpen) client_open = nullptr;
    decltype(&::TIFFClose) close = nullptr;
    decltype(&::TIFFGetField) get_field = nullptr;
    decltype(&::TIFFRGBAImageOK) rgba_ok = nullptr;
    decltype(&::TIFFReadRGBAImageOriented) read_rgba = nullptr;

    void find_in(LibraryFunctions& find) {
        find(client_open, "TIFFClientOpen");
        find(close, "TIFFClose");
        find(get_field, "TIFFGetField");
        find(rgba_ok, "TIFFRGBAImageOK");
        find(read_rgba, "TIFFReadRGBAImageOriented");
    }
};

// The table, or the reason libtiff could not be opened; looked up once per process.
const std::expected<TiffApi, std::string>& tiff_api() {
    // A failure is kept as well: after it, later calls get the same reason without another try at
    // opening the library.
    static const std::expected<TiffApi, std::string> api = []() -> std::expected<TiffApi, std::string> {
        auto table = open_system_library<TiffApi>(kTiffLibrary);
        if (table) return *table;
        if (!table.error().missing.empty())
            return std::unexpected(std::string("TIFF library lacks a function it should have"));
        return std::unexpected(table.error().message("TIFF library"));
    }();
    return api;
}

// The handle libtiff passes back to the callbacks below, with pos as their shared file position.
// The bytes are borrowed from the caller and must outlive the open TIFF.
struct Memory {
    std::span<const std::uint8_t> data;
    toff_t pos = 0;
};

// With 100 bytes and pos at 96, a request for 10 copies 4 and moves pos to 100; the next returns
// 0, as at the end of a file. The pos test guards the unsigned subtraction, which would wrap for a
// position past the end.
tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t size) {
    auto* m = static_cast<Memory*>(h);
    if (size <= 0 || m->pos >= m->data.size()) return 0;
    const auto n = std::min<toff_t>(static_cast<toff_t>(size), m->data.size() - m->pos);
    std::memcpy(buf, m->data.data() + m->pos, n);
    m->pos += n;
    return static_cast<tsize_t>(n);
}
tsize_t mem_write(thandle_t, tdata_t, tsize_t) { return -1; }
// The position may pass the end, where mem_read returns 0. A backward step arrives as a wrapped
// unsigned offset and the sum wraps back: pos 10 with an offset of -4 gives 6.
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<Memory*>(h);
    const toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->data.size() : 0;
    m->pos = base + off;
    return m->pos;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<Memory*>(h)->data.size(); }
// Zero means no mapping is offered, so libtiff reads through mem_read; the "m" in the open mode
// asks for the same.
int mem_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void mem_unmap(thandle_t, tdata_t, toff_t) {}

struct TiffClose {
    decltype(&::TIFFClose) close;
    void operator()(TIFF* t) const { close(t); }
};

}  // namespace

std::expected<Image, std::string> decode_tiff_rgba(std::span<const std::uint8_t> data,
                                                   bool keep_alpha) {
    const auto& api = tiff_api();
    if (!api) return std::unexpected(api.error());
    // Declared before tif so that it is destroyed after it: closing the TIFF still uses this
    // handle.
    Memory mem{data};
    std::unique_ptr<TIFF, TiffClose> tif(api->client_open("memory", "rm", &mem, mem_read, mem_write,
                                                          mem_seek, mem_close, mem_size, mem_map,
                                                          mem_unmap),
                                         TiffClose{api->close});
    if (!tif) return std::unexpected(std::string("not a readable TIFF file"));
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    if (api->get_field(tif.get(), TIFFTAG_IMAGEWIDTH, &w) != 1 ||
        api->get_field(tif.get(), TIFFTAG_IMAGELENGTH, &h) != 1)
        return std::unexpected(std::string("TIFF file without an image size"));
    // Must come before the raster is allocated, since its size, four bytes a pixel, rests on the
    // header's word alone.
    if (auto size = check_size(w, h); !size) return std::unexpected(size.error());
    std::vector<std::uint32_t> raster(std::size_t{w} * h);
    char msg[1024] = {};
    if (api->rgba_ok(tif.get(), msg) != 1)
        return std::unexpected("TIFF file cannot be converted: " + std::string(msg));
    // ORIENTATION_TOPLEFT puts the top row first in the raster. The final 1 stops at the first
    // error, so a damaged file fails instead of giving a partly filled picture.
    if (api->read_rgba(tif.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 1) != 1)
        return std::unexpected(std::string("TIFF file is damaged"));
    auto img = make_image(w, h, keep_alpha ? 4 : 3);
    if (!img) return img;
    std::uint8_t* out = img->pixels.data();
    // out moves 3 or 4 bytes a pixel, which must match the channel count given to make_image.
    for (const std::uint32_t p : raster) {
        *out++ = static_cast<std::uint8_t>(TIFFGetR(p));
        *out++ = static_cast<std::uint8_t>(TIFFGetG(p));
        *out++ = static_cast<std::uint8_t>(TIFFGetB(p));
        if (keep_alpha) *out++ = static_cast<std::uint8_t>(TIFFGetA(p));
    }
    return img;
}

}  // namespace lumra::core::image::detail
