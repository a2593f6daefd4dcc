// The JPEG-page PDF: its exact bytes, the frame-header scan, failures, and scratch folders.
#include <gtest/gtest.h>

#include <cmath>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <regex>

#include "core/image.h"
#include "media/pdf_export.h"
#include "../support/test_dirs.h"

using lumra::test::file_text;

namespace lumra::media {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Values step by 31 and wrap at 256 (index 8 gives 248, index 9 gives 23), so the picture has
// detail and the encoder produces real scan data. The same arguments give the same pixels, which
// lets a test encode the picture again when it needs the bytes.
Bytes encoded_jpeg(std::uint32_t w, std::uint32_t h, std::uint32_t channels) {
    auto img = core::image::make_image(w, h, channels);
    EXPECT_TRUE(img.has_value());
    for (std::size_t i = 0; i < img->pixels.size(); ++i) img->pixels[i] = static_cast<std::uint8_t>(i * 31);
    auto jpeg = core::image::encode_jpeg(*img, 90);
    EXPECT_TRUE(jpeg.has_value());
    return *jpeg;
}

// SOI, one marker segment of the given type, then a frame header of `sof` with the size and
// component count, then an EOI. Only the header scan looks at these bytes.
Bytes synthetic_jpeg(std::uint8_t first_segment, std::uint8_t sof, std::uint16_t w, std::uint16_t h,
                     std::uint8_t components) {
    // The segment length 5 counts its own two bytes plus the three payload bytes, so a scan that
    // adds the length to the position of the length field lands exactly on the next FF.
    Bytes b = {0xFF, 0xD8, 0xFF, first_segment, 0x00, 0x05, 0x11, 0x22, 0x33};
    b.insert(b.end(), {0xFF, 0xFF});  // a fill byte before the frame marker
    // The header length counts itself (2), the precision (1), height (2), width (2), the component
    // count (1) and three bytes per component: 8 + 9 = 17 for three components. Height comes
    // before width, each with its high byte first.
    b.insert(b.end(), {0xFF, sof, 0x00, static_cast<std::uint8_t>(8 + 3 * components), 0x08,
                       static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h),
                       static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w), components});
    // Each entry holds an id counted from 1, sampling factors of 1 by 1, and quantization table 0.
    for (std::uint8_t c = 0; c < components; ++c) b.insert(b.end(), {static_cast<std::uint8_t>(c + 1), 0x11, 0x00});
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

template <class T>
T run(core::rt::Task<T> task) {
    // Blocks the test thread until the coroutine ends, and get() rethrows an exception that
    // escaped it. The io context has to be running on another thread, so calling this from that
    // context's only thread would wait forever.
    return asio::co_spawn(core::rt::io(), std::move(task), asio::use_future).get();
}

class PdfExport : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = lumra::test::fresh_test_dir("pdf");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string put(const std::string& name, const Bytes& bytes) {
        const fs::path p = dir_ / name;
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before its path is handed to the code under test.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    // Counts direct children only, hidden names included, so a temporary file left beside an
    // output shows up as a higher number.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path dir_;
};

TEST_F(PdfExport, OneLetterPageIsLaidOutByteForByte) {
    // The picture is 34 by 44 pixels while the page is given in inches. The media box must come
    // from the inches at 72 points each: 8.5 * 72 = 612 and 11 * 72 = 792.
    const Bytes jpeg = encoded_jpeg(34, 44, 3);
    const auto page = put("p1.jpg", jpeg);
    // The folder "out" does not exist yet, so the writer has to create it.
    const auto out = (dir_ / "out" / "book.pdf").string();
    ASSERT_TRUE(write_jpeg_pdf({{page, 8.5, 11.0}}, out).has_value());
    const std::string pdf = file_text(out);

    // \x25 is a percent sign, which makes the second line a PDF comment. Its four bytes above 127
    // tell tools that the file is binary. The two lines take 9 + 6 = 15 bytes, which is where
    // object 1 starts.
    std::string expected = "%PDF-1.4\n\x25\xE2\xE3\xCF\xD3\n";
    expected += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    expected += "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n";
    expected += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612.0000 792.0000] /Resources "
                "<< /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>\nendobj\n";
    // The matrix stretches the one-by-one image square over the whole page. The string is 40 bytes
    // long, and /Length must say 40: the newline before endstream does not belong to the stream.
    const std::string draw = "q 612.0000 0 0 792.0000 0 0 cm /Im0 Do Q";
    expected += "4 0 obj\n<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw +
                "\nendstream\nendobj\n";
    // The JPEG goes in byte for byte as a DCTDecode stream, so /Length is the file size and the
    // page loses no quality to a second encoding.
    expected += "5 0 obj\n<< /Type /XObject /Subtype /Image /Width 34 /Height 44 /ColorSpace /DeviceRGB "
                "/BitsPerComponent 8 /Filter /DCTDecode /Length " + std::to_string(jpeg.size()) +
                " >>\nstream\n" + std::string(jpeg.begin(), jpeg.end()) + "\nendstream\nendobj\n";
    // This has to be an ASSERT, since the offsets checked below are only meaningful when
    // everything in front of the table matches.
    ASSERT_TRUE(pdf.starts_with(expected));
    EXPECT_EQ(pdf.find("1 0 obj"), 15u);

    // The cross-reference table: size 6, and each entry lands on its object.
    const auto sx = pdf.rfind("startxref\n");
    ASSERT_NE(sx, std::string::npos);
    // "startxref\n" is 10 characters long, and stoul stops at the newline after the number.
    const std::size_t xref = std::stoul(pdf.substr(sx + 10));
    EXPECT_EQ(xref, expected.size());
    // The 29 bytes are "xref\n" (5), "0 6\n" (4) and the 20-byte entry for object 0, the head of
    // the free list.
    ASSERT_EQ(pdf.substr(xref, 29), "xref\n0 6\n0000000000 65535 f \n");
    for (int obj = 1; obj <= 5; ++obj) {
        // Entries have a fixed width of 20 bytes, which is why a space stands before the newline.
        // Object 3, for example, is read from xref + 29 + 40. A missing space would shift each
        // later entry by one byte.
        const std::string entry = pdf.substr(xref + 29 + 20 * static_cast<std::size_t>(obj - 1), 20);
        ASSERT_TRUE(std::regex_match(entry, std::regex("[0-9]{10} 00000 n \n"))) << entry;
        const std::size_t at = std::stoul(entry.substr(0, 10));
        // "N 0 obj\n" is 8 bytes long only while N has a single digit, which holds for objects 1
        // to 5.
        EXPECT_EQ(pdf.substr(at, 8), std::to_string(obj) + " 0 obj\n") << "object " << obj;
    }
    EXPECT_TRUE(pdf.ends_with(" 00000 n \ntrailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" +
                              std::to_string(xref) + "\n%%EOF\n"));
}

// After the catalog (1) and the page tree (2), each page takes three numbers: the page, its
// contents and its image. The first page has 3, 4 and 5, the second 6, 7 and 8. With the free
// entry 0 that makes a table size of 3 + 3 * 2 = 9.
TEST_F(PdfExport, PagesAreNumberedInThrees) {
    const auto a = put("a.jpg", encoded_jpeg(8, 8, 3));
    const auto b = put("b.jpg", encoded_jpeg(16, 8, 1));
    const auto out = (dir_ / "two.pdf").string();
    // The sizes need fractions of a point: 8.27 * 72 = 595.44 and 11.69 * 72 = 841.68. The second
    // page is a one-channel picture, so the two images must get their colour spaces independently.
    ASSERT_TRUE(write_jpeg_pdf({{a, 1.0, 2.5}, {b, 8.27, 11.69}}, out).has_value());
    const std::string pdf = file_text(out);
    EXPECT_NE(pdf.find("/Kids [3 0 R 6 0 R] /Count 2"), std::string::npos);
    EXPECT_NE(pdf.find("6 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.4400 841.6800] "
                       "/Resources << /XObject << /Im0 8 0 R >> >> /Contents 7 0 R >>"),
              std::string::npos);
    EXPECT_NE(pdf.find("/MediaBox [0 0 72.0000 180.0000]"), std::string::npos);
    EXPECT_NE(pdf.find("8 0 obj\n<< /Type /XObject /Subtype /Image /Width 16 /Height 8 /ColorSpace "
                       "/DeviceGray /BitsPerComponent 8 /Filter /DCTDecode /Length"),
              std::string::npos);
    EXPECT_NE(pdf.find("xref\n0 9\n"), std::string::npos);
    EXPECT_NE(pdf.find("<< /Size 9 /Root 1 0 R >>"), std::string::npos);
}

TEST(JpegFrameHeader, ColourSpacesAndCodingModes) {
    struct Case {
        const char* what;
        std::uint8_t first_segment;
        std::uint8_t sof;
        std::uint8_t components;
        const char* image_dict;
    };
    // The segment in front of the frame varies so that the scan has to skip it by its length, and
    // the frame codes cover C0, C1, C2 and C9. Four components need the inverting /Decode array
    // because such JPEGs commonly store their ink values inverted. The strings that run from
    // /Filter to /Length also prove that no /Decode stands between them.
    const Case cases[] = {
        {"baseline RGB after a DQT", 0xDB, 0xC0, 3,
         "/Width 300 /Height 200 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length"},
        {"progressive after a DHT", 0xC4, 0xC2, 3, "/ColorSpace /DeviceRGB /BitsPerComponent 8"},
        {"arithmetic after a DAC-free APP0", 0xE0, 0xC9, 3, "/ColorSpace /DeviceRGB"},
        {"CMYK", 0xEE, 0xC0, 4,
         "/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /DCTDecode /Decode [1 0 1 0 1 0 1 0] /Length"},
        {"grey", 0xC4, 0xC1, 1, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode /Length"},
        {"two components count as RGB", 0xDB, 0xC0, 2, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length"},
    };
    // The process id keeps test programs running at the same time out of each other's folder.
    const fs::path dir = fs::path(::testing::TempDir()) / ("lumra-pdf-frames-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const auto& c : cases) {
        // 300 is 0x012C and 200 is 0x00C8, so swapped bytes or swapped sides would give visibly
        // different numbers.
        const Bytes jpeg = synthetic_jpeg(c.first_segment, c.sof, 300, 200, c.components);
        const auto frame = find_jpeg_frame(jpeg);
        ASSERT_TRUE(frame.has_value()) << c.what;
        EXPECT_EQ(frame->width, 300) << c.what;
        EXPECT_EQ(frame->height, 200) << c.what;
        EXPECT_EQ(frame->components, c.components) << c.what;

        const fs::path page = dir / "page.jpg";
        std::ofstream(page, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                    static_cast<std::streamsize>(jpeg.size()));
        const fs::path out = dir / "out.pdf";
        // The synthetic file has no scan data, so this succeeds only as long as the writer reads
        // the header and never decodes the pixels. out.pdf is written again in each round and must
        // hold just the current page.
        ASSERT_TRUE(write_jpeg_pdf({{page.string(), 2, 2}}, out.string()).has_value()) << c.what;
        const std::string pdf = file_text(out);
        EXPECT_NE(pdf.find(c.image_dict), std::string::npos) << c.what;
        EXPECT_EQ(pdf.find("/Decode") != std::string::npos, c.components == 4) << c.what;
    }
    fs::remove_all(dir);
}

TEST(JpegFrameHeader, MarkersThatAreNotFrames) {
    // DHT (C4), JPG (C8) and DAC (CC) sit inside the C0-CF range but are not frame headers.
    for (std::uint8_t m : {0xC4, 0xC8, 0xCC}) {
        // The segment is well formed and the data ends right behind it. Taking m for a frame code
        // would read its payload as a size.
        Bytes b = {0xFF, 0xD8, 0xFF, m, 0x00, 0x04, 0x00, 0x00};
        EXPECT_FALSE(find_jpeg_frame(b).has_value()) << int(m);
        // Here a true frame follows the same marker. Finding width 7 shows that the scan steps
        // over the segment and goes on instead of giving up.
        const Bytes real = synthetic_jpeg(m, 0xC0, 7, 9, 3);
        EXPECT_EQ(find_jpeg_frame(real)->width, 7) << int(m);
    }
    // Restart markers and TEM carry no length.
    Bytes rst = {0xFF, 0xD8, 0xFF, 0xD0, 0xFF, 0x01, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x02, 0x00, 0x03, 0x03};
    // If D0 were taken to have a length, the next bytes FF 01 would be read as 65281 and the scan
    // would run off the end. The data stops right after the component count although the frame
    // length says 17, so the scan may ask for no more than the fields it returns.
    ASSERT_TRUE(find_jpeg_frame(rst).has_value());
    EXPECT_EQ(find_jpeg_frame(rst)->width, 3);
    // A segment length running past the end, and a frame header cut short.
    EXPECT_FALSE(find_jpeg_frame(Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 0x00}).has_value());
    // The bytes end after the height, so there is no width to read.
    EXPECT_FALSE(find_jpeg_frame(Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x02}).has_value());
}

TEST_F(PdfExport, FailuresLeaveNoPdfAndKeepAnExistingOne) {
    const auto good = put("good.jpg", encoded_jpeg(8, 8, 3));
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0};
    const auto not_jpeg = put("page2.png", png);
    Bytes truncated;
    {
        const Bytes full = encoded_jpeg(8, 8, 3);
        const std::uint8_t sof0[] = {0xFF, 0xC0};
        // Inside JPEG scan data an FF byte is followed by 00 or a restart code, so FF C0 cannot
        // turn up there by chance.
        const auto at = std::search(full.begin(), full.end(), std::begin(sof0), std::end(sof0));
        ASSERT_NE(at, full.end());
        // Six bytes keep the marker (2), the length (2), the precision (1) and the first half of
        // the height.
        truncated.assign(full.begin(), at + 6);  // stops inside the frame header
    }
    const auto cut_page = put("cut.jpg", truncated);
    const auto tiny = put("tiny.jpg", Bytes{0xFF, 0xD8, 0xFF});
    const auto missing = (dir_ / "missing.jpg").string();

    struct Case {
        std::vector<PdfPage> pages;
        std::string error;
    };
    // Page numbers in the messages count from 1, and good pages stand first in some lists to show
    // that the number is the failing page's own. 1e308 is finite, but times 72 it overflows to
    // infinity. NaN compares false with everything, so a check for "too small or too large" alone
    // would let it through. The missing file with a NaN side must report the size, which proves
    // the order of the checks.
    const std::vector<Case> cases = {
        {{{good, 1, 1}, {not_jpeg, 1, 1}}, "Page 2: Not a JPEG"},
        {{{cut_page, 1, 1}}, "Page 1: JPEG has no frame header"},
        {{{good, 1, 1}, {good, 1, 1}, {tiny, 1, 1}}, "Page 3: Not a JPEG"},
        {{{missing, 1, 1}}, "Failed to read page 1: No such file or directory (os error 2)"},
        {{}, "No pages to export"},
        // Sizes that would make a broken media box, checked before anything is read.
        {{{good, 1, 1}, {good, 1e308, 1}}, "Page 2: page size must be more than 0 and at most 200 inches"},
        {{{good, -4, 6}}, "Page 1: page size must be more than 0 and at most 200 inches"},
        {{{good, 4, 0}}, "Page 1: page size must be more than 0 and at most 200 inches"},
        {{{missing, 4, std::nan("")}}, "Page 1: page size must be more than 0 and at most 200 inches"},
        {{{good, 200.5, 6}}, "Page 1: page size must be more than 0 and at most 200 inches"},
    };
    const fs::path out = dir_ / "new" / "out.pdf";
    const fs::path existing = dir_ / "kept.pdf";
    std::ofstream(existing) << "old";
    // Taken after kept.pdf is made, so the only entry that may be added later is the folder "new".
    const auto before = entries();
    for (const auto& c : cases) {
        auto r = write_jpeg_pdf(c.pages, out.string());
        ASSERT_FALSE(r.has_value()) << c.error;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_FALSE(fs::exists(out)) << c.error;
        // The same pages are written over a file that exists. Its old text must survive, so the
        // writer may not truncate the target before the whole document has been built.
        auto over = write_jpeg_pdf(c.pages, existing.string());
        EXPECT_EQ(over.error(), c.error);
        EXPECT_EQ(file_text(existing), "old") << c.error;
    }
    // No temporary file is left beside the output; the empty list never created the folder.
    EXPECT_EQ(entries(), before + 1);  // "new" is made by the first case, before the pages fail
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "new"), fs::directory_iterator()), 0);

    const fs::path fresh = dir_ / "never" / "out.pdf";
    // An empty list is refused before the output's parent folder is created, unlike the failures
    // above.
    EXPECT_EQ(write_jpeg_pdf({}, fresh.string()).error(), "No pages to export");
    EXPECT_FALSE(fs::exists(fresh.parent_path()));

    // A complete export replaces the existing file.
    ASSERT_TRUE(write_jpeg_pdf({{good, 1, 1}}, existing.string()).has_value());
    EXPECT_TRUE(file_text(existing).starts_with("%PDF-1.4\n"));
    // A folder as the target gives an error and must not be replaced. The message carries the
    // Linux error number, as "No such file or directory (os error 2)" does above.
    EXPECT_EQ(write_jpeg_pdf({{good, 1, 1}}, dir_.string()).error(),
              "Failed to create PDF: Is a directory (os error 21)");
}

TEST_F(PdfExport, BuildRunsOnTheBlockingPool) {
    const auto good = put("good.jpg", encoded_jpeg(8, 8, 3));
    const auto out = (dir_ / "async.pdf").string();
    EXPECT_TRUE(run(build_jpeg_pdf({{good, 3, 4}}, out)).has_value());
    EXPECT_TRUE(fs::exists(out));
    // The error comes back through the coroutine with the same text as from the direct call.
    EXPECT_EQ(run(build_jpeg_pdf({}, out)).error(), "No pages to export");
}

TEST_F(PdfExport, ScratchFolderNames) {
    struct Case {
        std::string path;
        bool scratch;
    };
    // The last path component has to begin with .lumra-pdf-pages, whatever valid text follows; one
    // trailing slash is ignored. A folder inside a scratch folder does not qualify, and neither
    // does a name that is not valid UTF-8. The removal below deletes whole trees on the strength
    // of this name, so loosening the match widens what can be deleted.
    const Case cases[] = {
        {"/tmp/.lumra-pdf-pages", true},
        {"/tmp/.lumra-pdf-pages-1234", true},
        {"/tmp/.lumra-pdf-pages/", true},
        {".lumra-pdf-pages9", true},
        {"/tmp/lumra-pdf-pages", false},
        {"/tmp/.lumra-pdf-page", false},
        {"/tmp/.lumra-pdf-pages/inner", false},
        {"/tmp/x.lumra-pdf-pages", false},
        {"/", false},
        {"", false},
        {"/tmp/.lumra-pdf-pages\xff", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_export_scratch_dir(c.path), c.scratch) << c.path;
}

TEST_F(PdfExport, ScratchFolderRemoval) {
    const fs::path scratch = dir_ / ".lumra-pdf-pages";
    fs::create_directories(scratch / "nested" / "deeper");
    std::ofstream(scratch / "p1.jpg") << "x";
    std::ofstream(scratch / "nested" / "deeper" / "p2.jpg") << "y";
    // Links inside point out of the folder; what they point at must survive.
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "keep";
    // The removal has to unlink these two and not follow them, or keep.txt would be lost with the
    // tree.
    fs::create_directory_symlink(outside, scratch / "link-to-dir");
    fs::create_symlink(outside / "keep.txt", scratch / "nested" / "link-to-file");

    EXPECT_TRUE(run(remove_export_scratch_dir_async(scratch.string())).has_value());
    // symlink_status looks at the entry itself, so even a link with no target would count as still
    // being there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch)));
    EXPECT_EQ(file_text(outside / "keep.txt"), "keep");
    // Already gone is fine.
    EXPECT_TRUE(run(remove_export_scratch_dir_async(scratch.string())).has_value());

    // A scratch-named link to a real folder: the link goes, the folder stays.
    const fs::path link = dir_ / ".lumra-pdf-pages-link";
    fs::create_directory_symlink(outside, link);
    // Here the scratch path itself is the link. Resolving it first would delete the contents of
    // "outside".
    EXPECT_TRUE(remove_export_scratch_dir(link.string()).has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));

    const fs::path plain = dir_ / "lumra-pdf-pages";
    fs::create_directories(plain);
    // The name lacks only the leading dot, and the refusal must come before anything is deleted.
    EXPECT_EQ(remove_export_scratch_dir(plain.string()).error(), "Not an export scratch folder");
    EXPECT_TRUE(fs::exists(plain));
}

}  // namespace
}  // namespace lumra::media
