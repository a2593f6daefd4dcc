// The mount table and the media-roots setting, and the card mounts picked from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "platform/volumes/linux_volumes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace volumes = lumra::platform::volumes;
    const auto text = lumra::fuzz::as_text(data, size);
    const auto table = volumes::parse_mountinfo(text);
    if (table.size() > size) std::abort();
    auto roots = volumes::parse_media_roots(text);
    roots.emplace_back("/media");
    (void)volumes::card_mounts(table, roots);
    if (volumes::decode_mount_escapes(text).size() > size) std::abort();
    return 0;
}
