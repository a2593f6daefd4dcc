// minisign signatures over Ed25519, checked with OpenSSL: the public key file and the
// signature file as the update manifest carries them (each Base64 of the file's text).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::platform::services {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

// The key from a key file's text ("untrusted comment: …" then the Base64 key line), or from
// the Base64 of that text.
std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view text);

// Checks `data` against a signature file's text (or the Base64 of it): the key id, the
// signature over the data (over its BLAKE2b-512 digest for the "ED" form), and the global
// signature over the signature and the trusted comment.
std::expected<void, std::string> verify_minisign(const MinisignKey& key, std::string_view signature,
                                                 std::span<const std::uint8_t> data);

}  // namespace lumra::platform::services
