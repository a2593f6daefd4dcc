// The copy and JPEG jobs over many items in one process, for bench/memory_flat.sh to take the
// peak memory of (more items than one command-line argument can carry):
//   bench_card_memory copy COUNT CARD_DIR OUT_DIR   copies CARD_DIR/IMG_<i>.CR3, i = 1..COUNT
//   bench_card_memory jpegs COUNT RAW_DIR OUT_DIR   makes JPEGs of the RAW files <i>-* in RAW_DIR
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <asio/use_future.hpp>

#include "cards/copy.h"
#include "cards/make_jpegs.h"

namespace fs = std::filesystem;
namespace cards = lumra::cards;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_card_memory copy|jpegs COUNT IN_DIR OUT_DIR\n");
        return 2;
    }
    const std::string mode = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    const fs::path in = argv[3], out = argv[4];
    std::vector<cards::CopyItem> items;
    if (mode == "copy") {
        for (long i = 1; i <= count; ++i) {
            const std::string name = "IMG_" + std::to_string(i) + ".CR3";
            items.push_back({(in / name).string(), (out / name).string()});
        }
        auto task = cards::copy_items(std::move(items), [](const cards::CopyProgress&) {});
        auto copied = asio::co_spawn(lumra::core::rt::io(), std::move(task), asio::use_future).get();
        if (!copied) {
            std::fprintf(stderr, "%s\n", copied.error().c_str());
            return 1;
        }
        std::printf("%zu copied\n", copied->size());
    } else if (mode == "jpegs") {
        std::map<long, fs::path> numbered;
        for (const auto& e : fs::directory_iterator(in)) {
            const std::string name = e.path().filename().string();
            const long n = std::strtol(name.c_str(), nullptr, 10);
            if (n >= 1 && n <= count && name.find('-') != std::string::npos) numbered[n] = e.path();
        }
        for (const auto& [n, p] : numbered)
            items.push_back({p.string(), (out / (std::to_string(n) + ".jpg")).string()});
        auto task = cards::make_jpegs(std::move(items), [](const cards::JpegProgress&) {});
        const auto made = asio::co_spawn(lumra::core::rt::io(), std::move(task), asio::use_future).get();
        std::printf("%zu made\n", made.size());
    } else {
        return 2;
    }
    std::fflush(stdout);
    std::_Exit(0);
}
