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
    check(exif::parse(bytes));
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
