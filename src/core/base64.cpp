#include "core/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace lumra::core {

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t start = out.size();
    out.resize(start + 4 * ((bytes.size() + 2) / 3) + 1);  // EVP_EncodeBlock adds a NUL
    // EVP_EncodeBlock takes an int length: encode in slices of whole 3-byte groups.
    constexpr std::size_t kSlice = std::size_t{3} << 20;
    std::size_t written = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
        const std::size_t n = std::min(kSlice, bytes.size() - at);
        written += static_cast<std::size_t>(
            ::EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start + written), bytes.data() + at,
                              static_cast<int>(n)));
    }
    out.resize(start + written);
}

}  // namespace lumra::core
