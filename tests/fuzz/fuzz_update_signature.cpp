// An update's minisign key and signature texts: the key reader over the whole input, and the
// check of a signature text (the input up to its first NUL) over the bytes after it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz_support.h"
#include "platform/services/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace services = lumra::platform::services;
    const auto text = lumra::fuzz::as_text(data, size);
    (void)services::base64_decode(text);
    (void)services::parse_minisign_key(text);
    static const auto key = services::parse_minisign_key(
        "untrusted comment: minisign public key 9A04E02E32C6E45F\n"
        "RWRf5MYyLuAEmuTMkbZuGVS+hn86QWAJxu1DrPFdD6DGYnrijE2k+C9I\n");
    if (!key) std::abort();
    const auto* nul = std::find(data, data + size, std::uint8_t{0});
    const std::string_view signature = lumra::fuzz::as_text(data, static_cast<std::size_t>(nul - data));
    const std::span<const std::uint8_t> signed_bytes(nul == data + size ? nul : nul + 1, data + size);
    (void)services::verify_minisign(*key, signature, signed_bytes);
    return 0;
}
