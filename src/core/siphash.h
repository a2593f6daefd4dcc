// SipHash-1-3 with both keys zero: the stable 64-bit hash behind cache file names.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumra::core {

class SipHasher13 {
public:
    void write(std::span<const std::uint8_t> bytes);
    void write(std::string_view bytes) {
        write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
    void write_u8(std::uint8_t b) { write(std::span<const std::uint8_t>(&b, 1)); }
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t m);

    std::uint64_t v0_ = 0x736f6d6570736575ULL;
    std::uint64_t v1_ = 0x646f72616e646f6dULL;
    std::uint64_t v2_ = 0x6c7967656e657261ULL;
    std::uint64_t v3_ = 0x7465646279746573ULL;
    std::uint64_t tail_ = 0;
    std::size_t ntail_ = 0;
    std::uint64_t length_ = 0;
};

std::uint64_t siphash13(std::span<const std::uint8_t> bytes);

// 16 lower-case hexadecimal digits.
std::string hex16(std::uint64_t v);
// The same digits written into `out`, for a name built on a hot path without an allocation
// (16 characters are past the string's inline room).
void hex16_into(std::uint64_t v, std::span<char, 16> out);

}  // namespace lumra::core
