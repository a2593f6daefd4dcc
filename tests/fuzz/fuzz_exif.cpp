// The EXIF reader over arbitrary bytes: whatever it finds must lie within them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace exif = lumra::core::exif;
    const std::span<const std::uint8_t> bytes(data, size);
    auto check = [&](const std::optional<exif::Exif>& e) {
        if (!e) return;
        if (e->tiff_offset() + e->tiff_size() > size) std::abort();
        for (const auto& f : e->fields()) {
            const auto v = e->value(f);
            volatile std::uint8_t sink = 0;
            for (const auto b : v) sink = static_cast<std::uint8_t>(sink ^ b);
            (void)sink;
        }
        (void)e->ascii(exif::Ifd::Ifd0, exif::tag::kMake);
        (void)e->unsigned_value(exif::Ifd::Ifd0, exif::tag::kOrientation);
        (void)e->thumbnail();
    };
    const auto whole = exif::parse(bytes);
    check(whole);
    // The few fields a scan keeps, read from a prefix that stands in for the whole: when the
    // prefix settles the head, a parse of it keeping every field must agree on the block.
    static constexpr std::uint16_t kFew[] = {exif::tag::kMake, exif::tag::kDateTimeOriginal,
                                             exif::tag::kThumbnailOffset,
                                             exif::tag::kThumbnailLength};
    exif::ParseOptions few;
    few.tags = kFew;
    few.budget_size = size;
    const auto prefix = bytes.first(size - size / 3);
    const auto kept = exif::parse(prefix, few);
    check(kept);
    if (exif::settled(prefix, kept, size)) {
        if (kept.has_value() != whole.has_value()) std::abort();
        if (kept && (kept->tiff_offset() != whole->tiff_offset() ||
                     kept->tiff_size() != whole->tiff_size()))
            std::abort();
    } else if (const auto need = exif::jpeg_bytes_wanted(prefix); need != 0 && need <= prefix.size()) {
        std::abort();
    }
    // A TIFF header found anywhere in a head is parsed from there to its end.
    if (size > 1) check(exif::parse_tiff(bytes, data[0] % size));
    // The first half as a head, the rest as the file it points into.
    const auto head = bytes.first(size / 2);
    if (const auto far = exif::far_block(head, size)) {
        if (far->offset < head.size() || far->offset > size || far->length > size - far->offset)
            std::abort();
        const auto window = bytes.subspan(static_cast<std::size_t>(far->offset),
                                          static_cast<std::size_t>(far->length));
        check(exif::parse_far(head, window, *far));
    }
    return 0;
}
