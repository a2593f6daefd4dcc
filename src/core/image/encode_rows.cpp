// JPEG encoding a band of rows at a time. TurboJPEG, which encode_jpeg uses, takes only whole
// images; libjpeg, the library under it, takes rows. It is opened on the first such encode
// (every process that links us does not pay for it) and set up exactly as TurboJPEG sets it
// up, so that a file written band by band has the bytes encode_jpeg gives for the same image.
#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "core/image.h"
#include "core/system_library.h"

namespace lumra::core::image {

namespace {

// libjpeg-turbo has kept this ABI name for the libjpeg 6b interface since its first release.
constexpr const char* kLibrary = "libjpeg.so.62";

#define LUMRA_JPEG_FUNCTIONS(X) \
    X(jpeg_std_error)           \
    X(jpeg_CreateCompress)      \
    X(jpeg_set_defaults)        \
    X(jpeg_set_quality)         \
    X(jpeg_set_colorspace)      \
    X(jpeg_start_compress)      \
    X(jpeg_write_scanlines)     \
    X(jpeg_finish_compress)     \
    X(jpeg_destroy_compress)

struct JpegLibrary {
    LUMRA_LIBRARY_FUNCTIONS(LUMRA_JPEG_FUNCTIONS)
};

// Null when the library or one of its functions is missing.
const JpegLibrary* jpeg_library() {
    static const auto table = open_system_library<JpegLibrary>(kLibrary);
    return table ? &*table : nullptr;
}

}  // namespace

// libjpeg reports a failure by calling error_exit, which must not return: it jumps back to the
// call that was made, and only plain data lives in the frames it leaves.
struct JpegRowEncoder::State {
    const JpegLibrary* lib = nullptr;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    jpeg_destination_mgr dest{};
    std::jmp_buf on_error{};
    char message[JMSG_LENGTH_MAX] = {};
    bool created = false;
    std::vector<std::uint8_t> out;
    std::uint32_t row_bytes = 0;

    ~State() {
        if (created) lib->jpeg_destroy_compress(&cinfo);
    }

    // Everything libjpeg is told, out of the frame that error_exit jumps back to.
    void configure(std::uint32_t width, std::uint32_t height, std::uint32_t channels, int quality,
                   Subsampling subsampling) {
        // TurboJPEG's choices, which encode_jpeg's files carry: the fast DCT below quality 96.
        const int q = std::clamp(quality, 1, 100);
        const bool grey = channels == 1;
        lib->jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo));
        created = true;
        dest.init_destination = &State::init_destination;
        dest.empty_output_buffer = &State::empty_output_buffer;
        dest.term_destination = &State::term_destination;
        cinfo.dest = &dest;
        cinfo.image_width = width;
        cinfo.image_height = height;
        cinfo.in_color_space = grey ? JCS_GRAYSCALE : channels == 3 ? JCS_EXT_RGB : JCS_EXT_RGBX;
        cinfo.input_components = static_cast<int>(channels);
        lib->jpeg_set_defaults(&cinfo);
        lib->jpeg_set_quality(&cinfo, q, TRUE);
        cinfo.dct_method = q >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
        lib->jpeg_set_colorspace(&cinfo, grey ? JCS_GRAYSCALE : JCS_YCbCr);
        cinfo.comp_info[0].h_samp_factor = grey || subsampling == Subsampling::s444 ? 1 : 2;
        cinfo.comp_info[0].v_samp_factor = grey || subsampling != Subsampling::s420 ? 1 : 2;
        if (!grey) {
            for (int c = 1; c < 3; ++c) {
                cinfo.comp_info[c].h_samp_factor = 1;
                cinfo.comp_info[c].v_samp_factor = 1;
            }
        }
        lib->jpeg_start_compress(&cinfo, TRUE);
    }

    static State& of(j_common_ptr c) { return *static_cast<State*>(c->client_data); }

    static void error_exit(j_common_ptr c) {
        State& s = of(c);
        (*c->err->format_message)(c, s.message);
        std::longjmp(s.on_error, 1);
    }
    // Warnings change nothing in what is written; libjpeg would print them on stderr.
    static void emit_message(j_common_ptr, int) {}

    // The output grows in place: the encoder writes straight into the vector's spare room.
    static void init_destination(j_compress_ptr c) {
        State& s = of(reinterpret_cast<j_common_ptr>(c));
        s.grow(0);
    }
    static boolean empty_output_buffer(j_compress_ptr c) {
        State& s = of(reinterpret_cast<j_common_ptr>(c));
        s.grow(s.out.size());
        return TRUE;
    }
    static void term_destination(j_compress_ptr c) {
        State& s = of(reinterpret_cast<j_common_ptr>(c));
        s.out.resize(s.out.size() - s.dest.free_in_buffer);
    }
    void grow(std::size_t used) {
        bool grown = false;
        try {
            out.resize(std::max<std::size_t>(64 * 1024, out.size() * 2));
            grown = true;
        } catch (const std::bad_alloc&) {
        }
        if (!grown) {
            cinfo.err->msg_code = JERR_OUT_OF_MEMORY;
            (*cinfo.err->error_exit)(reinterpret_cast<j_common_ptr>(&cinfo));
        }
        dest.next_output_byte = out.data() + used;
        dest.free_in_buffer = out.size() - used;
    }
};

std::expected<JpegRowEncoder, std::string> JpegRowEncoder::start(std::uint32_t width, std::uint32_t height,
                                                                 std::uint32_t channels, int quality,
                                                                 Subsampling subsampling) {
    if (width == 0 || height == 0 || (channels != 1 && channels != 3 && channels != 4))
        return std::unexpected(std::string("no image to encode"));
    if (width > 65535 || height > 65535)
        return std::unexpected("image size " + std::to_string(width) + "x" + std::to_string(height) +
                               " is too large for JPEG");
    const JpegLibrary* lib = jpeg_library();
    if (lib == nullptr) return std::unexpected(std::string("JPEG encoder failed to start"));
    JpegRowEncoder enc;
    enc.state_ = std::make_unique<State>();
    State& s = *enc.state_;
    s.lib = lib;
    s.row_bytes = width * channels;
    s.cinfo.err = lib->jpeg_std_error(&s.err);
    s.err.error_exit = &State::error_exit;
    s.err.emit_message = &State::emit_message;
    s.cinfo.client_data = &s;
    if (setjmp(s.on_error) != 0) return std::unexpected(std::string(s.message));
    s.configure(width, height, channels, quality, subsampling);
    return enc;
}

JpegRowEncoder::JpegRowEncoder() = default;
JpegRowEncoder::JpegRowEncoder(JpegRowEncoder&&) noexcept = default;
JpegRowEncoder& JpegRowEncoder::operator=(JpegRowEncoder&&) noexcept = default;
JpegRowEncoder::~JpegRowEncoder() = default;

std::expected<void, std::string> JpegRowEncoder::write(const std::uint8_t* rows, std::uint32_t count) {
    if (!state_) return std::unexpected(std::string("JPEG encoder not started"));
    State& s = *state_;
    if (count > s.cinfo.image_height - s.cinfo.next_scanline)
        return std::unexpected(std::string("more rows than the image has"));
    // The row pointers live in this frame, which the error jump returns to.
    std::vector<JSAMPROW> pointers(count);
    for (std::uint32_t i = 0; i < count; ++i)
        pointers[i] = const_cast<JSAMPROW>(rows + std::size_t{i} * s.row_bytes);
    if (setjmp(s.on_error) != 0) {
        std::string message = s.message;
        state_.reset();
        return std::unexpected(std::move(message));
    }
    JSAMPROW* next = pointers.data();
    JDIMENSION left = count;
    while (left > 0) {
        const JDIMENSION done = s.lib->jpeg_write_scanlines(&s.cinfo, next, left);
        next += done;
        left -= done;
    }
    return {};
}

std::expected<std::vector<std::uint8_t>, std::string> JpegRowEncoder::finish() {
    if (!state_) return std::unexpected(std::string("JPEG encoder not started"));
    State& s = *state_;
    if (s.cinfo.next_scanline != s.cinfo.image_height)
        return std::unexpected(std::string("fewer rows than the image has"));
    if (setjmp(s.on_error) != 0) {
        std::string message = s.message;
        state_.reset();
        return std::unexpected(std::move(message));
    }
    s.lib->jpeg_finish_compress(&s.cinfo);
    std::vector<std::uint8_t> out = std::move(s.out);
    state_.reset();
    return out;
}

}  // namespace lumra::core::image
