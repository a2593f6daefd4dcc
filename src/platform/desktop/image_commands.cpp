// Images the interface makes: from RGBA pixels, from encoded bytes or from a file (any format
// the desktop's image loaders read), with their size and pixels read back.
#include "platform/desktop/resource_helpers.h"

#include "core/files.h"
#include "platform/services/resource_ids.h"

namespace lumra::platform::page_resources {

namespace {

std::expected<Image, std::string> decode_image(std::span<const std::uint8_t> bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // Dimensions are known before any pixels are allocated; a picture too large to be an
    // icon is shrunk to nothing there and refused below.
    bool too_large = false;
    g_signal_connect(loader, "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader* l, gint w, gint h, gpointer flag) {
                         if (w <= 0 || h <= 0 || static_cast<std::uint32_t>(w) > kMaxImageSide ||
                             static_cast<std::uint32_t>(h) > kMaxImageSide ||
                             std::uint64_t(w) * std::uint64_t(h) > kMaxImagePixels) {
                             *static_cast<bool*>(flag) = true;
                             gdk_pixbuf_loader_set_size(l, 1, 1);
                         }
                     }),
                     &too_large);
    GError* error = nullptr;
    const bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
                    gdk_pixbuf_loader_close(loader, error == nullptr ? &error : nullptr);
    std::string problem;
    if (!ok) {
        problem = error != nullptr ? error->message : "not an image";
        g_clear_error(&error);
        // A loader must be closed before it goes, also after a failed write.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    Image out;
    if (ok && too_large) problem = "the image is larger than 16384 pixels a side or 64 megapixels";
    if (ok && !too_large && pixbuf == nullptr) problem = "not an image";
    if (problem.empty()) {
        GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
        out.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
        out.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
        const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba));
        const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
        const std::size_t row = std::size_t{out.width} * 4;
        out.rgba.resize(row * out.height);
        for (std::uint32_t y = 0; y < out.height; ++y)
            std::copy_n(pixels + y * stride, row, out.rgba.data() + y * row);
        g_object_unref(rgba);
    }
    g_object_unref(loader);
    if (!problem.empty()) return std::unexpected("Could not decode the image: " + problem);
    return out;
}

} // namespace

GdkPixbuf* pixbuf_of(const Image& image) {
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* p = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    return p;
}

std::expected<std::optional<Image>, std::string> image_arg(const Json& v) {
    if (v.is_null()) return std::optional<Image>{};
    if (v.is_number_unsigned()) {
        auto& all = resources().images;
        auto it = all.find(v.get<std::uint64_t>());
        if (it == all.end()) return std::unexpected(std::string("The image resource is not open"));
        return std::optional<Image>{it->second};
    }
    if (v.is_array()) {
        auto bytes = bytes_of(v);
        if (!bytes) return std::unexpected(bytes.error());
        auto image = decode_image(*bytes);
        if (!image) return std::unexpected(image.error());
        return std::optional<Image>{std::move(*image)};
    }
    if (v.is_string()) {
        const auto& text = v.get_ref<const std::string&>();
        // The text names the file as every path reaches the interface: bytes of a name that
        // are not UTF-8 come back escaped.
        const auto path = core::path_from_text(text);
        if (!path) return std::unexpected(std::string("The path holds a NUL byte"));
        // An image file larger than this is no icon; it is not read into memory at all.
        constexpr std::uintmax_t kMaxImageFile = std::uintmax_t{64} << 20;
        std::error_code ec;
        if (const auto size = std::filesystem::file_size(*path, ec); !ec && size > kMaxImageFile)
            return std::unexpected("Could not read the image '" + text +
                                   "': the file is larger than 64 MiB");
        auto bytes = core::read_whole_file(*path);
        if (!bytes)
            return std::unexpected("Could not read the image '" + text + "': " + bytes.error());
        auto image = decode_image(*bytes);
        if (!image) return std::unexpected(image.error());
        return std::optional<Image>{std::move(*image)};
    }
    return std::unexpected(std::string("expected an image: a resource id, bytes or a path"));
}

std::uint64_t add_image(Image image) {
    const auto rid = services::next_resource_id();
    resources().images.emplace(rid, std::move(image));
    return rid;
}

namespace {

CommandAnswer image_new(GtkShell&, CommandRequest& req) {
    const Json& a = args_of(req);
    auto rgba = bytes_of(arg_or_null(a, "rgba"));
    if (!rgba) return error_answer(bad(req, "rgba", rgba.error()));
    auto side = [&](const char* key) -> std::optional<std::uint32_t> {
        if (!a.contains(key) || !a[key].is_number_unsigned()) return std::nullopt;
        const auto v = a[key].get<std::uint64_t>();
        if (v == 0 || v > kMaxImageSide) return std::nullopt;
        return static_cast<std::uint32_t>(v);
    };
    auto width = side("width");
    if (!width) return error_answer(bad(req, "width", "expected a width from 1 to 16384"));
    auto height = side("height");
    if (!height) return error_answer(bad(req, "height", "expected a height from 1 to 16384"));
    if (rgba->size() != std::size_t{*width} * *height * 4)
        return error_answer("The pixels do not fill the image: " + std::to_string(rgba->size()) +
                            " bytes for " + std::to_string(*width) + " x " +
                            std::to_string(*height) + " RGBA pixels");
    return json_answer(add_image(Image{std::move(*rgba), *width, *height}));
}

CommandAnswer image_from(GtkShell&, CommandRequest& req, const char* key) {
    const Json& a = args_of(req);
    if (!a.contains(key))
        return error_answer(bad(req, key, std::string("missing required key ") + key));
    const Json& v = a[key];
    if (std::string_view(key) == "path" ? !v.is_string() : !v.is_array())
        return error_answer(bad(req, key,
                                std::string_view(key) == "path" ? "expected a string"
                                                                : "expected an array of bytes"));
    auto image = image_arg(v);
    if (!image) return error_answer(std::move(image.error()));
    return json_answer(add_image(std::move(**image)));
}

CommandAnswer image_from_bytes(GtkShell& s, CommandRequest& req) {
    return image_from(s, req, "bytes");
}
CommandAnswer image_from_path(GtkShell& s, CommandRequest& req) {
    return image_from(s, req, "path");
}

std::expected<Image*, CommandAnswer> image_of(CommandRequest& req) {
    return resource_arg(req, resources().images, "The image resource is not open");
}

CommandAnswer image_rgba(GtkShell&, CommandRequest& req) {
    auto image = image_of(req);
    if (!image) return image.error();
    return shell::RawAnswer{core::Bytes((*image)->rgba.begin(), (*image)->rgba.end())};
}

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
constexpr auto json_fields(std::type_identity<ImageSize>) {
    return std::tuple{core::json::field("width", &ImageSize::width),
                      core::json::field("height", &ImageSize::height)};
}

CommandAnswer image_size(GtkShell&, CommandRequest& req) {
    auto image = image_of(req);
    if (!image) return image.error();
    return json_answer(ImageSize{(*image)->width, (*image)->height});
}

} // namespace

const CommandTable& image_commands() {
    static const CommandTable table{
        {"plugin:image|from_bytes", image_from_bytes},
        {"plugin:image|from_path", image_from_path},
        {"plugin:image|new", image_new},
        {"plugin:image|rgba", image_rgba},
        {"plugin:image|size", image_size},
    };
    return table;
}

} // namespace lumra::platform::page_resources
