/*
 * Hashes a byte stream to 64 bits and spells such values as hexadecimal text. Writing feeds full
 * little-endian 8-byte words to the mixing step and keeps up to seven leftover bytes in the tail
 * for the next call, so the hash does not depend on how the input was split.
 */
#include "core/siphash.h"

#include <bit>

namespace lumra::core {

namespace {

inline void sipround(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

}  // namespace

void SipHasher13::compress(std::uint64_t m) {
    v3_ ^= m;
    sipround(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

void SipHasher13::write(std::span<const std::uint8_t> bytes) {
    length_ += bytes.size();
    std::size_t i = 0;
    while (ntail_ != 0 && i < bytes.size()) {
        tail_ |= static_cast<std::uint64_t>(bytes[i++]) << (8 * ntail_);
        if (++ntail_ == 8) {
            compress(tail_);
            tail_ = 0;
            ntail_ = 0;
        }
    }
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t m = 0;
        for (int k = 7; k >= 0; --k) m = (m << 8) | bytes[i + static_cast<std::size_t>(k)];
        compress(m);
    }
    for (; i < bytes.size(); ++i) tail_ |= static_cast<std::uint64_t>(bytes[i]) << (8 * ntail_++);
}

std::uint64_t SipHasher13::finish() const {
    // Works on copies, so more bytes can be written after a finish.
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // The tail holds at most seven bytes here, which leaves the top byte free for the length
    // modulo 256: after 10 bytes, two sit in the tail and the top byte is 0x0a.
    const std::uint64_t b = ((length_ & 0xff) << 56) | tail_;
    v3 ^= b;
    sipround(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    sipround(v0, v1, v2, v3);
    sipround(v0, v1, v2, v3);
    sipround(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::span<const std::uint8_t> bytes) {
    SipHasher13 h;
    h.write(bytes);
    return h.finish();
}

void hex16_into(std::uint64_t v, std::span<char, 16> out) {
    static constexpr char digits[] = "0123456789abcdef";
    // Fills from the last digit back and keeps leading zeros: 0x2f gives fourteen zeros, then 2f.
    for (int i = 15; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[v & 15];
        v >>= 4;
    }
}

std::string hex16(std::uint64_t v) {
    std::string s(16, '0');
    hex16_into(v, std::span<char, 16>(s.data(), 16));
    return s;
}

}  // namespace lumra::core
