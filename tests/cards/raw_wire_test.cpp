// What the program and a RAW worker say to each other: every answer reads back as written, and
// anything else (a worker gone wrong) is refused rather than trusted.
#include "cards/raw_wire.h"

#include <gtest/gtest.h>

namespace lumra::cards::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills the info part of an answer and leaves body_serial unset, so the round trip has to carry an
// absent field as well as present ones.
Answer info_answer() {
    RawDecoderInfo info;
    info.metadata = true;
    info.make = "Acme";
    // The explicit length 3 keeps the NUL and the Y. Built from the bare literal, the string would
    // end at the NUL as "X", and a text cut there on the wire would go unnoticed.
    info.model = std::string("X\0Y", 3);
    info.date_time_original = "2024:03:31 02:30:00";
    info.orientation = 6;
    info.raw_width = 6000;
    info.raw_height = 4000;
    return Answer{info, std::nullopt, std::nullopt};
}

Answer image_answer(std::uint32_t w, std::uint32_t h, std::uint32_t channels) {
    core::image::Image image;
    image.width = w;
    image.height = h;
    image.channels = channels;
    // Widening w first makes the whole product a size_t, so it can't wrap at 32 bits.
    image.pixels.assign(std::size_t{w} * h * channels, 7);
    return Answer{std::nullopt, image, std::nullopt};
}

TEST(RawWire, RequestsAndAnswersReadBackAsWritten) {
    const Request request{Op::develop, {.camera_white_balance = true, .max_width = 1600}, "/card/a b.cr3"};
    const auto back = decode_request(encode_request(request));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->op, Op::develop);
    EXPECT_TRUE(back->options.camera_white_balance);
    EXPECT_FALSE(back->options.apply_orientation);
    EXPECT_EQ(back->options.max_width, 1600u);
    EXPECT_EQ(back->path, "/card/a b.cr3");

    const auto info = decode_answer_header(Op::info, encode_answer_header(Op::info, info_answer()));
    ASSERT_TRUE(info && info->info);
    EXPECT_EQ(info->info->model, std::string("X\0Y", 3));
    EXPECT_EQ(info->info->date_time_original, "2024:03:31 02:30:00");
    EXPECT_FALSE(info->info->body_serial);
    EXPECT_EQ(info->info->orientation, 6);
    EXPECT_EQ(info->info->raw_height, 4000u);

    // An answer with no part set still reads: the outer optional is filled and info is empty. That
    // keeps "nothing found" apart from a message that can't be read.
    const auto none = decode_answer_header(Op::info, encode_answer_header(Op::info, {}));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->info);

    // An image's header gives its size; the pixels come as their own part.
    const auto image = decode_answer_header(Op::preview, encode_answer_header(Op::preview, image_answer(3, 2, 1)));
    ASSERT_TRUE(image && image->image);
    EXPECT_EQ(image->image->pixels.size(), 6u);

    const Answer failed{std::nullopt, std::nullopt, RawError{RawFailure::not_raw, "Unsupported file format"}};
    const auto error = decode_answer_header(Op::develop, encode_answer_header(Op::develop, failed));
    ASSERT_TRUE(error && error->error);
    EXPECT_EQ(error->error->kind, RawFailure::not_raw);
    EXPECT_EQ(error->error->message, "Unsupported file format");
}

TEST(RawWire, MalformedMessagesAreRefused) {
    const Bytes info = encode_answer_header(Op::info, info_answer());
    const Bytes image = encode_answer_header(Op::develop, image_answer(4, 4, 3));
    // Cut anywhere, or with a byte too many, nothing reads.
    for (std::size_t n = 0; n < info.size(); ++n)
        EXPECT_FALSE(decode_answer_header(Op::info, Bytes(info.begin(), info.begin() + n))) << n;
    Bytes longer = info;
    longer.push_back(0);
    EXPECT_FALSE(decode_answer_header(Op::info, longer));
    // An answer for another operation does not read as this one's.
    EXPECT_FALSE(decode_answer_header(Op::info, image));

    // Builds an image header by hand, so sizes can be tried without allocating their pixels: a
    // flag byte of 1, then three 32-bit numbers, lowest byte first. A width of 10 becomes 0A 00 00
    // 00, and the header is 13 bytes long.
    auto with_image = [](std::uint32_t w, std::uint32_t h, std::uint32_t c) {
        Bytes b{1};
        for (std::uint32_t v : {w, h, c})
            for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
        return b;
    };
    // These are read as answers to develop. In the 65536 x 65536 x 3 row the byte count is 3 *
    // 2^32, which is 0 in 32-bit arithmetic, so a limit checked at that width would let it pass.
    const std::vector<std::pair<const char*, Bytes>> refused = {
        {"flag other than 0 or 1", Bytes{2}},
        {"empty image", with_image(0, 10, 3)},
        {"two channels", with_image(10, 10, 2)},
        {"more pixels than any photo", with_image(65536, 65536, 3)},
        {"unknown failure kind", Bytes{0, 9, 0, 0, 0, 0}},
        {"the decoder's own stop kind", Bytes{0, static_cast<std::uint8_t>(RawFailure::stopped), 0, 0, 0, 0}},
    };
    for (const auto& [name, bytes] : refused) EXPECT_FALSE(decode_answer_header(Op::develop, bytes)) << name;

    // encode_request writes this path without complaint; the refusal comes from the reading side.
    // A C file call would stop at the NUL and open "/a".
    Request request{Op::info, {}, std::string("/a\0/b", 5)};
    EXPECT_FALSE(decode_request(encode_request(request))) << "a path with a NUL names another file";
    request.path = "";
    EXPECT_FALSE(decode_request(encode_request(request)));
    Bytes bad_op = encode_request({Op::info, {}, "/a"});
    // The operation is the first byte of a request, so this changes nothing else in a message that
    // was well formed.
    bad_op[0] = 4;
    EXPECT_FALSE(decode_request(bad_op));
}

}  // namespace
}  // namespace lumra::cards::wire
