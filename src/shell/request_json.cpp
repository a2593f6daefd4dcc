/*
 * Parses the JSON text of a request, refusing repeated keys and too deep nesting as well as bad
 * syntax. The library's parser reports what it reads to Builder, which puts each value in place,
 * keeps a stack of the open containers and returns false to stop at the first refusal.
 * parse_request_json then turns the recorded fault into an error text. For a few listed arguments,
 * repeated keys inside the value are allowed and the last one wins.
 */
#include "shell/request_json.h"

#include <vector>

namespace lumra::shell {

namespace {

using Value = core::json::Value;

// Builds the value as the parser reads it and stops the parse at the first refusal.
class Builder {
public:
    enum class Fault { none, invalid, too_deep, duplicate };

    Builder(Value& root, std::string_view command) : root_(root), command_(command) {}

    bool null() { return place(Value(nullptr)); }
    bool boolean(bool v) { return place(Value(v)); }
    bool number_integer(Value::number_integer_t v) { return place(Value(v)); }
    bool number_unsigned(Value::number_unsigned_t v) { return place(Value(v)); }
    bool number_float(Value::number_float_t v, const Value::string_t&) { return place(Value(v)); }
    bool string(Value::string_t& v) { return place(Value(std::move(v))); }
    // JSON text has no binary values; the parser's interface asks for the method all the same.
    bool binary(Value::binary_t& v) { return place(Value::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(Value::object()); }
    bool start_array(std::size_t) { return open(Value::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Value::string_t& k) {
        auto& object = *stack_.back();
        // In a request object, a stack of one means k names an argument of the command. The rule
        // is set anew for each argument and holds for everything nested in it.
        if (stack_.size() == 1) last_wins_ = takes_last_repeated_key(command_, k);
        // For frames_preview, {"spec":{"a":1,"a":2}} is read with a as 2, but a second "spec"
        // beside the first is refused, because the exemption starts one level down.
        if (object.contains(k) && !(last_wins_ && stack_.size() > 1)) {
            fault_ = Fault::duplicate;
            duplicate_ = std::move(k);
            return false;
        }
        slot_ = &object[k];
        return true;
    }
    // Numbers too large for a double, such as 1e999, arrive here as well as syntax errors.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        fault_ = Fault::invalid;
        return false;
    }

    Fault fault() const { return fault_; }
    const std::string& duplicate() const { return duplicate_; }

private:
    // Puts v where the parse stands: the root, the end of the open array, or the slot of the
    // key just read. Open containers never move: their parent grows only after they close.
    Value* put(Value v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        auto& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }
    bool place(Value v) {
        put(std::move(v));
        return true;
    }
    bool open(Value container) {
        // Tested before the push, so kMaxJsonDepth open containers are allowed, the outermost
        // included, and one more is refused.
        if (stack_.size() >= kMaxJsonDepth) {
            fault_ = Fault::too_deep;
            return false;
        }
        // The stack holds the address where the container now lives, so its contents are written
        // straight into the tree.
        stack_.push_back(put(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    Value& root_;
    std::string_view command_;
    bool last_wins_ = false;  // inside an argument whose reader takes a repeated key's last value
    std::vector<Value*> stack_;
    Value* slot_ = nullptr;
    Fault fault_ = Fault::none;
    std::string duplicate_;
};

struct LastValueArgument {
    std::string_view command;
    std::string_view key;
};

constexpr LastValueArgument kLastValueArguments[] = {
    {"frames_preview", "spec"},
    {"frames_render", "spec"},
};

} // namespace

bool takes_last_repeated_key(std::string_view command, std::string_view key) {
    for (const auto& a : kLastValueArguments)
        if (a.command == command && a.key == key) return true;
    return false;
}

std::expected<core::json::Value, std::string> parse_request_json(std::string_view text,
                                                                 std::string_view what,
                                                                 std::string_view command) {
    Value root;
    Builder builder(root, command);
    const bool ok = Value::sax_parse(text.begin(), text.end(), &builder);
    switch (builder.fault()) {
    case Builder::Fault::too_deep:
        return std::unexpected(std::string(what) + " is nested too deeply");
    case Builder::Fault::duplicate:
        return std::unexpected("duplicate field `" + builder.duplicate() + "`");
    case Builder::Fault::invalid:
        return std::unexpected(std::string(what) + " is not valid JSON");
    case Builder::Fault::none:
        break;
    }
    // Keeps a half-built value from being returned if the parse stopped with no fault recorded.
    if (!ok) return std::unexpected(std::string(what) + " is not valid JSON");
    return root;
}

} // namespace lumra::shell
