#include <gtest/gtest.h>

#include "core/siphash.h"

namespace lumra::core {
namespace {

TEST(SipHash13, KnownVectors) {
    // A text is hashed as its UTF-8 bytes followed by 0xFF.
    SipHasher13 h;
    h.write("abc");
    h.write_u8(0xff);
    EXPECT_EQ(hex16(h.finish()), "ef09e0f4895a251d");
    // Feeding the same bytes in pieces gives the same hash.
    std::string long_text(100, 'x');
    SipHasher13 whole, pieces;
    whole.write(long_text);
    for (char c : long_text) pieces.write(std::string_view(&c, 1));
    EXPECT_EQ(whole.finish(), pieces.finish());
}

}  // namespace
}  // namespace lumra::core
