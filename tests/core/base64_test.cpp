/*
 * Holds the Base64 encoder to fixed vectors and to libcrypto's output, and the strict decoder to a
 * table of texts it must take or refuse. Accepted text is also encoded again, which ties the two
 * directions together.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "core/base64.h"

namespace lumra::core {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, KnownVectors) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        // Every bit set: the last two letters of the alphabet.
        {"\xff\xff\xff", "////"},
        {"\xfb\xef\xbe", "++++"},
    };
    for (const auto& c : cases) EXPECT_EQ(base64(bytes_of(c.in)), c.out) << c.in;
}

// Appends after what the text already holds, and agrees with libcrypto's encoder on every
// length and byte value.
TEST(Base64, AppendsAndMatchesLibcryptoOnAnyBytes) {
    std::vector<std::uint8_t> data;
    std::uint32_t x = 12345;
    for (int i = 0; i < 1000; ++i) {
        // The seed is fixed and unsigned arithmetic wraps modulo 2^32, so each run sees the same
        // bytes and a failing length fails again.
        x = x * 1103515245u + 12345u;
        data.push_back(static_cast<std::uint8_t>(x >> 16));
    }
    // Lengths 0 to 20 go one by one; after that the step of 37, which is 1 modulo 3, keeps cycling
    // through the three padding cases.
    for (std::size_t n = 0; n <= data.size(); n += (n < 20 ? 1 : 37)) {
        // EVP_EncodeBlock also writes a closing NUL that its result does not count: for n = 4 the
        // buffer is 9 bytes and the resize leaves 8.
        std::string reference(4 * ((n + 2) / 3) + 1, '\0');
        reference.resize(static_cast<std::size_t>(::EVP_EncodeBlock(
            reinterpret_cast<unsigned char*>(reference.data()), data.data(), static_cast<int>(n))));
        std::string out = "data:";
        append_base64(out, std::span(data.data(), n));
        EXPECT_EQ(out, "data:" + reference) << n;
    }
}

TEST(Base64, StrictDecodingTakesOnlyCanonicalStandardText) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> bytes;
    } cases[] = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"+/+/", "\xfb\xff\xbf"},
        {"TWE", std::nullopt},      // padding missing
        {"TQ=", std::nullopt},
        {"TWF u", std::nullopt},    // white space
        {"TWFu\n", std::nullopt},
        {"TR==", std::nullopt},     // stray bits in the last symbol
        {"T===", std::nullopt},
        {"=TWF", std::nullopt},
        {"TW=u", std::nullopt},
        {"TWE=TWFu", std::nullopt}, // padding inside
        {"-_-_", std::nullopt},     // the URL-safe alphabet
    };
    for (const auto& c : cases) {
        auto got = decode_base64_strict(c.text);
        if (c.bytes) {
            ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
            EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes);
            // A lax decoder would read TR== as M, which encodes back to TQ==; the round trip holds
            // only for canonical text.
            EXPECT_EQ(base64(*got), c.text);
        } else {
            EXPECT_FALSE(got.has_value()) << c.text;
        }
    }
}

}  // namespace
}  // namespace lumra::core
