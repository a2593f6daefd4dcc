// lumra-asset-pack UI_FOLDER OUTPUT_CPP: packs the interface folder into the C++ source of
// the embedded asset table.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "context/asset_pack.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lumra-asset-pack UI_FOLDER OUTPUT_CPP\n");
        return 2;
    }
    auto packed = lumra::context::pack_folder(argv[1]);
    if (!packed) {
        std::fprintf(stderr, "lumra-asset-pack: %s\n", packed.error().c_str());
        return 1;
    }
    if (packed->files.empty()) {
        std::fprintf(stderr, "lumra-asset-pack: `%s` holds no files\n", argv[1]);
        return 1;
    }
    const auto source = lumra::context::generated_source(*packed);
    // Written beside the output and renamed, so an interrupted build leaves no half file.
    const std::filesystem::path out = argv[2];
    const auto tmp = out.string() + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(source.data(), static_cast<std::streamsize>(source.size()));
        if (!f) {
            std::fprintf(stderr, "lumra-asset-pack: cannot write `%s`\n", tmp.c_str());
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, out, ec);
    if (ec) {
        std::fprintf(stderr, "lumra-asset-pack: cannot rename onto `%s`: %s\n", out.c_str(),
                     ec.message().c_str());
        return 1;
    }
    return 0;
}
