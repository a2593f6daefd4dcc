// Prints what the pre-scan makes of every file under a folder: the record build_card_file gives
// for it read as a photo and as a RAW file (twice: with and without its thumbnail cached), a
// digest of the thumbnail it stores, and the head read_file_head gives with its EXIF fields.
// Two runs of builds before and after a change to the head reading, diffed, show that the
// change altered no record, thumbnail or head:
//   bench_card_file_check ../shared/testdata /tmp/check-a > a.txt
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cards/scan.h"
#include "cards/thumbnails.h"
#include "core/files.h"
#include "core/json.h"
#include "core/siphash.h"

namespace {

namespace fs = std::filesystem;
namespace cards = lumra::cards;
namespace exif = lumra::core::exif;

std::string digest(std::span<const std::uint8_t> bytes) {
    lumra::core::SipHasher13 h;
    h.write(bytes);
    return std::to_string(bytes.size()) + ":" + lumra::core::hex16(h.finish());
}

void print_exif(const char* label, const std::optional<exif::Exif>& e) {
    if (!e) {
        std::printf("  %s none\n", label);
        return;
    }
    std::printf("  %s at %zu size %zu clipped %d\n", label, e->tiff_offset(), e->tiff_size(),
                e->clipped() ? 1 : 0);
    for (const exif::Field& f : e->fields())
        std::printf("    %d %04x %u %u %d %s\n", static_cast<int>(f.ifd), f.tag, f.type, f.count,
                    f.big_endian ? 1 : 0, digest(e->value(f)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER SCRATCH\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path scratch = argv[2];
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());

    for (const auto kind : {cards::MediaKind::Photo, cards::MediaKind::Raw}) {
        // A cache folder per kind, so that the RAW pass makes its own thumbnails.
        const fs::path tmp = scratch / (kind == cards::MediaKind::Photo ? "photo" : "raw");
        fs::remove_all(tmp);
        fs::create_directories(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        for (const fs::path& p : files) {
            cards::ScannedItem item{p, fs::file_size(p), 0, kind};
            std::string rel = fs::relative(p, root).string();
            for (int pass = 0; pass < 2; ++pass) {
                std::string json;
                lumra::core::json::Writer w(json);
                lumra::core::json::write(w, cards::build_card_file(root, item));
                std::printf("%s %d %d %s\n", rel.c_str(), static_cast<int>(kind), pass,
                            json.c_str());
            }
            const auto cached = cards::thumb_cache_path(p);
            const auto bytes = cached ? lumra::core::read_whole_file(*cached)
                                      : std::expected<lumra::core::Bytes, std::string>();
            std::printf("  thumb %s\n", bytes && !bytes->empty() ? digest(*bytes).c_str() : "none");
        }
    }
    for (const fs::path& p : files) {
        std::printf("%s head\n", fs::relative(p, root).c_str());
        const auto head = cards::read_file_head(p);
        if (!head) {
            std::printf("  none\n");
            continue;
        }
        std::printf("  bytes %s\n", digest(head->bytes).c_str());
        print_exif("exif", head->exif);
        print_exif("far", head->far_exif);
    }
    return 0;
}
