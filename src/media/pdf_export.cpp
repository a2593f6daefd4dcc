/*
 * Writes a PDF that shows one JPEG per page, and deletes the scratch folders of an export.
 * write_jpeg_pdf checks the page sizes, prepares the target, lets write_objects stream through
 * PdfOut into a replacement file and commits only if that succeeded. PdfOut's byte count supplies
 * the cross-reference offsets, so every byte of the PDF has to pass through it. Removal is a
 * separate path, which starts from the folder's name and then looks at what stands there. Each of
 * the two jobs has a coroutine that runs it on the blocking pool.
 */
#include "media/pdf_export.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

#include "core/errors.h"
#include "core/files.h"
#include "core/folder_tree.h"
#include "core/utf8.h"

namespace lumra::media {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;
constexpr std::string_view kScratchPrefix = ".lumra-pdf-pages";

// Buffered output that counts every byte, so the count before an object is its offset.
class PdfOut {
public:
    // The descriptor is borrowed and never closed here. There is no flush on destruction, so the
    // user must call flush() before the last error check.
    explicit PdfOut(int fd) : fd_(fd) { buffer_.reserve(kWriteBuffer); }

    // Includes bytes still in the buffer, so it is the position in the finished file and not what
    // has reached the disk.
    std::uint64_t offset() const { return written_; }
    // 0 or the errno of the first failed write; later writes are dropped.
    int error() const { return error_; }

    void put(std::string_view s) { put({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}); }
    void put(std::span<const std::uint8_t> bytes) {
        written_ += bytes.size();
        if (error_ != 0) return;
        // Flushing first keeps the order: buffered bytes must reach the file before a large block
        // that bypasses the buffer.
        if (buffer_.size() + bytes.size() > kWriteBuffer) flush();
        if (bytes.size() >= kWriteBuffer) {
            // A page larger than the buffer goes straight out instead of through it.
            if (error_ == 0 && !core::write_all(fd_, bytes.data(), bytes.size())) error_ = errno;
            return;
        }
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }
    void flush() {
        if (error_ == 0 && !buffer_.empty() && !core::write_all(fd_, buffer_.data(), buffer_.size()))
            error_ = errno;
        // Cleared after a failure too, so the buffer does not keep growing with data that will be
        // dropped.
        buffer_.clear();
    }

private:
    int fd_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t written_ = 0;
    int error_ = 0;
};

constexpr double kMaxPageInches = 200;

// PDF measures in points, 72 to the inch: 8.5 inches becomes "612.0000". snprintf returns the
// length it wanted, so the count is capped at the 63 characters the buffer can hold.
std::string points(double inches) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.4f", inches * 72.0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(std::min(n, 63))) : std::string("0.0000");
}

// Concatenates texts and numbers.
void add(std::string& s, std::string_view t) { s += t; }
void add(std::string& s, const std::string& t) { s += t; }
// Without this overload a literal would convert equally well to string_view and to std::string,
// and the call would be ambiguous.
void add(std::string& s, const char* t) { s += t; }
template <class N>
    requires std::is_integral_v<N>
void add(std::string& s, N n) {
    s += std::to_string(n);
}
template <class... A>
std::string cat(const A&... parts) {
    std::string s;
    (add(s, parts), ...);
    return s;
}

// Big-endian, as JPEG stores its numbers: 01 02 gives 258. The caller must make sure that at + 1
// is inside the span.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// Writes every object, the cross-reference table and the trailer; the error is the text the
// interface shows.
std::expected<void, std::string> write_objects(PdfOut& out, const std::vector<PdfPage>& pages) {
    // Entry k holds the offset of object k + 1. Each offset is pushed just before its object is
    // written, and objects go out in number order; breaking either would make the table point at
    // the wrong objects.
    std::vector<std::uint64_t> offsets;
    offsets.reserve(pages.size() * 3 + 2);
    const std::size_t n = pages.size();

    out.put("%PDF-1.4\n");
    // Bytes above 127 in a comment near the top are the PDF convention that marks a file as
    // binary, so that tools do not treat it as text.
    static constexpr std::uint8_t kBinaryComment[] = {0x25, 0xE2, 0xE3, 0xCF, 0xD3, '\n'};
    out.put(kBinaryComment);

    offsets.push_back(out.offset());
    out.put("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");

    offsets.push_back(out.offset());
    std::string kids;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) kids += ' ';
        // The page objects are named before they exist, which works because their numbers are
        // fixed: 3, 6, 9 and so on.
        kids += cat(3 * i + 3, " 0 R");
    }
    out.put(cat("2 0 obj\n<< /Type /Pages /Kids [", kids, "] /Count ", n, " >>\nendobj\n"));

    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t page_no = i + 1;
        // Page, content stream and image take three numbers in a row after the catalog and page
        // tree: 3, 4, 5 for the first page and 6, 7, 8 for the second.
        const std::size_t p = 3 * i + 3, c = 3 * i + 4, im = 3 * i + 5;
        const std::string w = points(pages[i].width_in);
        const std::string h = points(pages[i].height_in);

        // Read inside the loop, so only one page's JPEG is held in memory at a time.
        auto jpeg = core::read_whole_file(pages[i].path);
        if (!jpeg) return std::unexpected(cat("Failed to read page ", page_no, ": ", jpeg.error()));
        // The size test comes first to keep the indexing in bounds. find_jpeg_frame starts behind
        // these two bytes and does not check them.
        if (jpeg->size() < 4 || (*jpeg)[0] != 0xFF || (*jpeg)[1] != 0xD8)
            return std::unexpected(cat("Page ", page_no, ": Not a JPEG"));
        const auto frame = find_jpeg_frame(*jpeg);
        if (!frame) return std::unexpected(cat("Page ", page_no, ": JPEG has no frame header"));

        std::string_view colour = "/DeviceRGB";
        std::string_view decode;
        if (frame->components == 4) {
            // Adobe writes CMYK JPEGs inverted; the decode array turns them back.
            colour = "/DeviceCMYK";
            decode = " /Decode [1 0 1 0 1 0 1 0]";
        } else if (frame->components == 1) {
            colour = "/DeviceGray";
        }

        offsets.push_back(out.offset());
        out.put(cat(p, " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ", w, " ", h,
                    "] /Resources << /XObject << /Im0 ", im, " 0 R >> >> /Contents ", c,
                    " 0 R >>\nendobj\n"));

        // An image is drawn into a unit square, which this matrix scales to the page: 8.5 by 11
        // inches gives "q 612.0000 0 0 792.0000 0 0 cm /Im0 Do Q". The picture is stretched to the
        // page size whatever its pixel proportions are.
        const std::string draw = cat("q ", w, " 0 0 ", h, " 0 0 cm /Im0 Do Q");
        offsets.push_back(out.offset());
        out.put(cat(c, " 0 obj\n<< /Length ", draw.size(), " >>\nstream\n", draw, "\nendstream\nendobj\n"));

        offsets.push_back(out.offset());
        // DCTDecode takes the JPEG bytes as they are. Width, height and colour space come from the
        // frame header because they have to agree with the embedded data.
        out.put(cat(im, " 0 obj\n<< /Type /XObject /Subtype /Image /Width ", frame->width,
                    " /Height ", frame->height, " /ColorSpace ", colour,
                    " /BitsPerComponent 8 /Filter /DCTDecode", decode, " /Length ", jpeg->size(),
                    " >>\nstream\n"));
        out.put(*jpeg);
        out.put("\nendstream\nendobj\n");
        // Stops reading further pages; the check after the final flush reports the error.
        if (out.error() != 0) break;
    }

    const std::uint64_t xref = out.offset();
    // One more than the objects, for the free entry 0: two pages make 8 objects and a size of 9.
    const std::size_t size = offsets.size() + 1;
    std::string table = cat("xref\n0 ", size, "\n0000000000 65535 f \n");
    table.reserve(table.size() + offsets.size() * 20);
    for (const auto off : offsets) {
        char entry[32];
        // Each entry must be exactly 20 bytes, because readers find an entry by multiplying its
        // number. The space before the line end is part of that; object 1, behind the 15 header
        // bytes, gets "0000000015 00000 n ".
        std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(off));
        table += entry;
    }
    out.put(table);
    out.put(cat("trailer\n<< /Size ", size, " /Root 1 0 R >>\nstartxref\n", xref, "\n%%EOF\n"));
    // The tail of the file is still buffered here, and its write error shows only after this call.
    out.flush();
    if (out.error() != 0) return std::unexpected("Failed to write PDF: " + core::system_error_text(out.error()));
    return {};
}

}  // namespace

std::optional<JpegFrame> find_jpeg_frame(std::span<const std::uint8_t> b) {
    std::size_t pos = 2;
    // Four bytes are the marker and the length field that the last branch reads.
    while (pos + 4 <= b.size()) {
        // A byte outside any segment is stepped over one at a time until the next FF.
        if (b[pos] != 0xFF) {
            ++pos;
            continue;
        }
        const std::uint8_t marker = b[pos + 1];
        // These markers stand alone with no length field, so reading one would jump by unrelated
        // bytes.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
        } else if (marker == 0xFF) {
            // FF may be repeated as padding; moving by one lets the second FF begin the marker.
            ++pos;
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                   marker != 0xCC) {
            // Counted from the marker, height is at 5, width at 7 and the component count at 9, so
            // ten bytes are needed. C4, C8 and CC lie in the same range but are not frame headers.
            if (pos + 10 > b.size()) return std::nullopt;
            return JpegFrame{be16(b, pos + 7), be16(b, pos + 5), b[pos + 9]};
        } else {
            // The length counts its own two bytes but not the marker: 00 10 moves on by 18.
            // Jumping whole segments also skips a thumbnail's frame header inside metadata. A
            // length past the end finishes the loop with nothing found.
            pos += 2 + std::size_t{be16(b, pos + 2)};
        }
    }
    return std::nullopt;
}

std::expected<void, std::string> write_jpeg_pdf(const std::vector<PdfPage>& pages,
                                                const std::string& output_path) {
    if (pages.empty()) return std::unexpected(std::string("No pages to export"));
    // A PDF page is at most 200 inches (14,400 points) a side, and a size that is not a
    // positive number would be written as a broken media box: refused before any writing.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto fits = [](double in) {
            return std::isfinite(in) && in > 0 && in <= kMaxPageInches;
        };
        if (!fits(pages[i].width_in) || !fits(pages[i].height_in))
            return std::unexpected(
                cat("Page ", i + 1, ": page size must be more than 0 and at most 200 inches"));
    }
    const fs::path target(output_path);
    // A bare file name has no parent, and there is no folder to create.
    if (const fs::path parent = target.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected("Failed to create folder: " + core::system_error_text(ec));
    }
    // A FIFO or device node standing at the output is refused, never replaced.
    if (const int err = core::check_write_target(target); err != 0)
        return std::unexpected("Failed to create PDF: " + core::file_error_text(err));

    // The PDF is written into an unnamed file: an export killed half-way leaves nothing.
    auto file = core::ReplacementFile::create(target);
    if (!file)
        return std::unexpected("Failed to create PDF: " + core::system_error_text(file.error()));

    std::expected<void, std::string> result;
    {
        PdfOut out(file->fd());
        result = write_objects(out, pages);
    }
    if (result) {
        if (const int err = file->commit(); err != 0)
            result = std::unexpected("Failed to write PDF: " + core::system_error_text(err));
    }
    return result;
}

core::rt::Task<std::expected<void, std::string>> build_jpeg_pdf(std::vector<PdfPage> pages,
                                                                std::string output_path) {
    // The job owns the pages and the path, as it runs on another thread.
    auto job = [pages = std::move(pages), output_path = std::move(output_path)] {
        return write_jpeg_pdf(pages, output_path);
    };
    auto joined = co_await core::rt::blocking(std::move(job));
    if (!joined) co_return std::unexpected("PDF build failed: " + joined.error());
    co_return std::move(*joined);
}

bool is_export_scratch_dir(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Only the last component counts: "/t/.lumra-pdf-pages-1/" passes once its slash is cut, while
    // "/t/.lumra-pdf-pages/x" is refused.
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.starts_with(kScratchPrefix) && core::utf8::is_valid(name);
}

std::expected<void, std::string> remove_export_scratch_dir(const std::string& path) {
    if (!is_export_scratch_dir(path)) return std::unexpected(std::string("Not an export scratch folder"));
    const std::string prefix = "Failed to remove scratch folder: ";
    // The slashes must go before lstat: with one at the end, the system would resolve a link and
    // report the folder behind it.
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    const fs::path p{std::string(trimmed)};

    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(prefix + core::system_error_text(errno));
    }
    // A link carrying the name is removed itself; what it points at is left alone.
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(p.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(prefix + core::system_error_text(errno));
        return {};
    }
    // O_NOFOLLOW and O_DIRECTORY make the open fail if the folder was swapped for a link or a file
    // after lstat.
    const int dir = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(prefix + core::system_error_text(errno));
    }
    // The contents go first because rmdir takes only an empty folder.
    if (const int err = core::empty_folder(dir); err != 0)
        return std::unexpected(prefix + core::system_error_text(err));
    if (::rmdir(p.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(prefix + core::system_error_text(errno));
    return {};
}

core::rt::Task<std::expected<void, std::string>> remove_export_scratch_dir_async(std::string path) {
    auto job = [path = std::move(path)] { return remove_export_scratch_dir(path); };
    auto joined = co_await core::rt::blocking(std::move(job));
    if (!joined) co_return std::unexpected("Failed to remove scratch folder: " + joined.error());
    co_return std::move(*joined);
}

}  // namespace lumra::media
