// Binds prepared JPEG pages into one PDF, each JPEG embedded unchanged as a full-page image,
// and removes the scratch folder the pages were prepared in.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime.h"

namespace lumra::media {

struct PdfPage {
    std::string path;  // a JPEG file
    double width_in = 0;
    double height_in = 0;
};

// What a JPEG's first frame header says; the PDF needs nothing more of the image.
struct JpegFrame {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t components = 0;
};

// Scans the marker segments for the first SOF header. Nothing when there is none or it is
// cut short. The caller has already checked the FF D8 start.
std::optional<JpegFrame> find_jpeg_frame(std::span<const std::uint8_t> jpeg);

// Writes the PDF to output_path. The file appears (replacing an existing one) only once it is
// complete: a failing page leaves no partial PDF behind and an existing file untouched.
// Blocking.
std::expected<void, std::string> write_jpeg_pdf(const std::vector<PdfPage>& pages,
                                                const std::string& output_path);

// write_jpeg_pdf on the blocking pool.
core::rt::Task<std::expected<void, std::string>> build_jpeg_pdf(std::vector<PdfPage> pages,
                                                                std::string output_path);

// Whether the path's own name marks it as an export scratch folder (".lumra-pdf-pages...").
bool is_export_scratch_dir(std::string_view path);

// Deletes a scratch folder and everything in it without following any link; a folder that is
// already gone counts as removed. Blocking.
std::expected<void, std::string> remove_export_scratch_dir(const std::string& path);
core::rt::Task<std::expected<void, std::string>> remove_export_scratch_dir_async(std::string path);

}  // namespace lumra::media
