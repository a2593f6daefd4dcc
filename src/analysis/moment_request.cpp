/*
 * Builds the JSON body that asks a vision model to caption and label one JPEG, and reads both back
 * out of the reply. The record types mirror the nesting of the request, and their json_fields
 * overloads tie JSON names to members. One label table feeds both the prompt and the schema's list
 * of permitted labels, so the two agree. Parsing takes two passes, because the model's answer is
 * JSON text inside a string of the reply.
 */
#include "analysis/moment_request.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <tuple>
#include <vector>

#include "core/base64.h"
#include "core/json.h"
#include "core/text.h"
#include "core/utf8.h"

namespace lumra::analysis {

namespace {

namespace json = core::json;

// The request's records. Each declares its members in ascending order of name, so that the
// body has one exact form, byte for byte.
struct ChatTemplateKwargs {
    bool enable_thinking = false;
};
// The type_identity tag selects the overload by record type, so no object is needed to list the
// fields. The other records follow the same pattern; a member left out of its tuple is not sent.
constexpr auto json_fields(std::type_identity<ChatTemplateKwargs>) {
    return std::tuple{json::field("enable_thinking", &ChatTemplateKwargs::enable_thinking)};
}

struct ImageUrl {
    std::string url;
};
constexpr auto json_fields(std::type_identity<ImageUrl>) {
    return std::tuple{json::field("url", &ImageUrl::url)};
}

// One part of a message: an image or a text, the other member left out.
struct ContentPart {
    std::optional<ImageUrl> image_url;
    std::optional<std::string> text;
    std::string type;
};
// An absent member is dropped rather than written as null, so a text part comes out as
// {"text":"...","type":"text"}.
constexpr auto json_fields(std::type_identity<ContentPart>) {
    return std::tuple{json::field_omit_if_none("image_url", &ContentPart::image_url),
                      json::field_omit_if_none("text", &ContentPart::text),
                      json::field("type", &ContentPart::type)};
}

struct Message {
    std::vector<ContentPart> content;
    std::string role;
};
constexpr auto json_fields(std::type_identity<Message>) {
    return std::tuple{json::field("content", &Message::content), json::field("role", &Message::role)};
}

struct StringProperty {
    std::string type = "string";
};
constexpr auto json_fields(std::type_identity<StringProperty>) {
    return std::tuple{json::field("type", &StringProperty::type)};
}

struct EnumProperty {
    std::vector<std::string> values;
    std::string type = "string";
};
constexpr auto json_fields(std::type_identity<EnumProperty>) {
    // The JSON name is a C++ keyword, hence the member's different name.
    return std::tuple{json::field("enum", &EnumProperty::values), json::field("type", &EnumProperty::type)};
}

// Ascending order puts caption before label, which is also the order the prompt asks for.
struct AnswerProperties {
    StringProperty caption;
    EnumProperty label;
};
constexpr auto json_fields(std::type_identity<AnswerProperties>) {
    return std::tuple{json::field("caption", &AnswerProperties::caption),
                      json::field("label", &AnswerProperties::label)};
}

struct AnswerSchema {
    AnswerProperties properties;
    std::vector<std::string> required;
    std::string type = "object";
};
constexpr auto json_fields(std::type_identity<AnswerSchema>) {
    return std::tuple{json::field("properties", &AnswerSchema::properties),
                      json::field("required", &AnswerSchema::required),
                      json::field("type", &AnswerSchema::type)};
}

struct JsonSchema {
    AnswerSchema schema;
};
constexpr auto json_fields(std::type_identity<JsonSchema>) {
    return std::tuple{json::field("schema", &JsonSchema::schema)};
}

struct ResponseFormat {
    JsonSchema json_schema;
    std::string type = "json_schema";
};
constexpr auto json_fields(std::type_identity<ResponseFormat>) {
    return std::tuple{json::field("json_schema", &ResponseFormat::json_schema),
                      json::field("type", &ResponseFormat::type)};
}

struct ChatRequest {
    ChatTemplateKwargs chat_template_kwargs;
    // Caps the reply's length. A reply cut off inside its JSON fails the second parse in
    // parse_moment_answer, so a longer caption limit in the prompt needs a higher value here.
    std::int64_t max_tokens = 80;
    std::vector<Message> messages;
    ResponseFormat response_format;
    // Zero asks for the likeliest token at each step, which keeps answers for the same photo
    // largely repeatable.
    std::int64_t temperature = 0;
};
constexpr auto json_fields(std::type_identity<ChatRequest>) {
    return std::tuple{json::field("chat_template_kwargs", &ChatRequest::chat_template_kwargs),
                      json::field("max_tokens", &ChatRequest::max_tokens),
                      json::field("messages", &ChatRequest::messages),
                      json::field("response_format", &ChatRequest::response_format),
                      json::field("temperature", &ChatRequest::temperature)};
}

constexpr std::string_view kDataUrlPrefix = "data:image/jpeg;base64,";
constexpr std::string_view kNoAnswer = "No answer from the moment model";

// A member of an object, or null when v is no object or lacks it.
const json::Value* member(const json::Value* v, std::string_view name) {
    // Letting null through allows nested lookups: a missing step anywhere yields null at the end,
    // with no test in between.
    if (v == nullptr || !v->is_object()) return nullptr;
    auto it = v->find(name);
    return it == v->end() ? nullptr : &*it;
}

}  // namespace

const std::string& moment_prompt() {
    static const std::string prompt = [] {
        std::string p =
            "You are sorting photos from a Nigerian wedding into album chapters.\n"
            "Pick the single best label for this photo:\n";
        for (std::size_t i = 0; i < kMomentLabels.size(); ++i) {
            // Line breaks go between entries only, since the text after the loop brings its own.
            // An entry reads "- cake: the couple at or cutting the wedding cake".
            if (i != 0) p += '\n';
            p += "- ";
            p += kMomentLabels[i].name;
            p += ": ";
            p += kMomentLabels[i].description;
        }
        p += "\nFirst write a short caption (max 12 words) describing what is happening, then the "
             "label. Reply as JSON.";
        return p;
    }();
    return prompt;
}

std::string build_moment_request(std::span<const std::uint8_t> preview) {
    // Everything but the preview is the same for every photo: the body is written once with
    // an empty data URL and split there, and each preview's Base64 goes straight between the
    // halves (it needs no escaping), without a second pass over half a megabyte.
    static const auto halves = [] {
        ChatRequest request;
        auto& schema = request.response_format.json_schema.schema;
        for (const auto& l : kMomentLabels) schema.properties.label.values.emplace_back(l.name);
        schema.required = {"caption", "label"};
        Message message;
        message.role = "user";
        message.content.push_back({ImageUrl{std::string(kDataUrlPrefix)}, std::nullopt, "image_url"});
        message.content.push_back({std::nullopt, moment_prompt(), "text"});
        request.messages.push_back(std::move(message));
        std::string body = json::to_json(request);
        // The cut falls just after "base64,", so the second half begins with the quote that closes
        // the URL. This finds the right place only while the prefix is serialised unescaped and
        // appears nowhere earlier in the body; the prompt comes after the image part.
        const std::size_t cut = body.find(kDataUrlPrefix) + kDataUrlPrefix.size();
        return std::pair{body.substr(0, cut), body.substr(cut)};
    }();
    std::string body;
    // Base64 writes 4 characters for every 3 bytes begun: 500,000 bytes become 4 * 166,667 =
    // 666,668 characters. Reserving them up front avoids regrowing and copying a large string.
    body.reserve(halves.first.size() + 4 * ((preview.size() + 2) / 3) + 1 + halves.second.size());
    body = halves.first;
    core::append_base64(body, preview);
    body += halves.second;
    return body;
}

std::expected<MomentAnswer, std::string> parse_moment_answer(std::string_view body) {
    json::Value outer;
    try {
        // Cleaning the bytes first keeps a stray invalid sequence from failing the whole parse.
        outer = json::Value::parse(core::utf8::sanitize(body));
    } catch (const json::Value::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    const json::Value* choices = member(&outer, "choices");
    // The emptiness test must come before the index, as element 0 of an empty array does not
    // exist.
    const json::Value* first = choices != nullptr && choices->is_array() && !choices->empty() ? &(*choices)[0] : nullptr;
    const json::Value* content = member(member(first, "message"), "content");
    if (content == nullptr || !content->is_string()) return std::unexpected(std::string(kNoAnswer));

    json::Value answer;
    try {
        // Content such as {"caption":" Cutting the cake ","label":"cake"} gives label "cake" and
        // caption "Cutting the cake". Plain prose is not JSON and fails with the parser's message.
        answer = json::Value::parse(content->get_ref<const std::string&>());
    } catch (const json::Value::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    // These defaults stand for a member that is missing or not a string. Content that is valid
    // JSON but no object, such as [], therefore succeeds as "other" with no caption.
    MomentAnswer out{"other", ""};
    if (const auto* label = member(&answer, "label"); label != nullptr && label->is_string())
        out.label = label->get<std::string>();
    if (const auto* caption = member(&answer, "caption"); caption != nullptr && caption->is_string())
        out.caption = std::string(core::text::trim_white_space(caption->get_ref<const std::string&>()));
    return out;
}

}  // namespace lumra::analysis
