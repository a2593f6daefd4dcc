// What the moment labeller says to the local model server and what it takes from the answer:
// the chat-completions body for one preview, and the label and caption in a response.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace lumra::analysis {

struct MomentLabel {
    std::string_view name;
    std::string_view description;
};

// The album chapters, in the order the prompt and the answer schema list them.
inline constexpr std::array<MomentLabel, 11> kMomentLabels{{
    {"getting_ready", "bride or groom being dressed, makeup or hair being done"},
    {"details", "close-up of objects: dress on a hanger, jewellery, shoes, decor, rings, fabric"},
    {"bride_portrait", "posed portrait of the bride alone"},
    {"couple", "only the bride and groom together, posing, walking in or seated, no cake and not dancing"},
    {"group_photo", "posed group photo of the couple with family or friends, everyone facing the camera"},
    {"guests", "guests at tables or standing, or guests posing together without the couple"},
    {"toast_greeting", "raising glasses, or guests greeting/hugging/congratulating the couple"},
    {"cake", "the couple at or cutting the wedding cake"},
    {"dance", "the couple dancing, or guests dancing / spraying money on the dance floor"},
    {"entertainment", "DJ, MC, speech or band performing"},
    {"other", "anything else (crew, empty room, unclear)"},
}};

// The instruction sent with every preview.
const std::string& moment_prompt();

// The compact JSON body of a chat-completions request for one preview, members of every
// object in ascending order of name. The preview goes inline as a Base64 data URL, always
// typed image/jpeg.
std::string build_moment_request(std::span<const std::uint8_t> preview);

struct MomentAnswer {
    std::string label;
    std::string caption;
};

// The label and caption in a response body (not UTF-8 where it is invalid). The label is
// passed on as the model gave it, "other" when it gave none; the caption is trimmed of white
// space. Fails with the JSON parser's message, or with "No answer from the moment model" when
// the body holds no message content.
std::expected<MomentAnswer, std::string> parse_moment_answer(std::string_view body);

}  // namespace lumra::analysis
