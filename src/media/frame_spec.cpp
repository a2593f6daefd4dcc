/*
 * Reads a JSON value into a RenderSpec, or explains what is wrong and where. The overloads of
 * read_value call each other down the tree: a record hands its table of fields to read_record,
 * which calls each field's reader, and that picks the overload for the member's type. The first
 * failure stops the reading, and each level adds its own step to the path on the way out.
 * read_render_spec joins reason and path into one text.
 */
#include "media/frame_spec.h"

#include <limits>
#include <string_view>

namespace lumra::media {

namespace {

using core::json::Value;

// A failure and where it happened, the innermost step first until it reaches the top.
struct Failure {
    std::string reason;
    std::string where;

    // Puts an outer step in front of the path, with a dot unless the path is empty or starts with
    // an index. The steps "[2]", "rect", "[0]", "panes" build "[2]", "rect[2]", "[0].rect[2]" and
    // at last "panes[0].rect[2]".
    Failure& in(std::string_view step) {
        if (where.empty() || where.front() == '[')
            where = std::string(step) + where;
        else
            where = std::string(step) + "." + where;
        return *this;
    }
};

using Result = std::expected<void, Failure>;

std::unexpected<Failure> fail(std::string reason) { return std::unexpected(Failure{std::move(reason), {}}); }

// The final branch names every other type "u32", so an integer of another width needs a branch of
// its own.
template <class I>
std::string integer_name() {
    if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    else return "u32";
}

// Only JSON integers: a number written with a fraction or an exponent is refused even when
// its value is whole, because the interface always sends these as integers.
template <class I>
Result read_value(const Value& v, I& out)
    requires std::is_unsigned_v<I>
{
    constexpr auto max = std::numeric_limits<I>::max();
    // The range is checked before the cast, which would otherwise wrap: 256 read as u8 would
    // become 0, but here gives "invalid value: integer `256`, expected u8".
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > max)
            return fail("invalid value: integer `" + std::to_string(u) + "`, expected " + integer_name<I>());
        out = static_cast<I>(u);
        return {};
    }
    if (v.is_number_integer()) {  // only negative values arrive here
        return fail("invalid value: integer `" + std::to_string(v.get<std::int64_t>()) + "`, expected " +
                    integer_name<I>());
    }
    return fail(core::json::invalid_type(v, integer_name<I>()));
}

// Unlike the integer reader, this takes any JSON number, so 1 and 1.0 read the same.
Result read_value(const Value& v, double& out) {
    if (!v.is_number()) return fail(core::json::invalid_type(v, "f64"));
    out = v.get<double>();
    return {};
}

Result read_value(const Value& v, float& out) {
    if (!v.is_number()) return fail(core::json::invalid_type(v, "f32"));
    out = static_cast<float>(v.get<double>());
    return {};
}

Result read_value(const Value& v, std::string& out) {
    // The type is checked first because get_ref throws when the value is not a string.
    if (!v.is_string()) return fail(core::json::invalid_type(v, "a string"));
    out = v.get_ref<const std::string&>();
    return {};
}

// The length must match exactly: 3 elements for an array of 4 give "invalid length 3, expected an
// array of 4". Elements are read straight into out, so a failure can leave the earlier ones
// changed.
template <class T, std::size_t N>
Result read_value(const Value& v, std::array<T, N>& out) {
    if (!v.is_array()) return fail(core::json::invalid_type(v, "an array of " + std::to_string(N)));
    if (v.size() != N)
        return fail("invalid length " + std::to_string(v.size()) + ", expected an array of " + std::to_string(N));
    for (std::size_t i = 0; i < N; ++i)
        if (auto r = read_value(v[i], out[i]); !r) return std::unexpected(std::move(r.error().in("[" + std::to_string(i) + "]")));
    return {};
}

// Declared ahead because Into::read, a template, finds by ordinary lookup only the overloads
// declared before it. A new record type used directly as a field needs its declaration here.
template <class T>
Result read_value(const Value& v, std::vector<T>& out);
template <class T>
Result read_value(const Value& v, std::optional<T>& out);
Result read_value(const Value& v, KeylineSpec& out);
Result read_value(const Value& v, PaneSpec& out);
Result read_value(const Value& v, OverlaySpec& out);
Result read_value(const Value& v, LookSpec& out);
Result read_value(const Value& v, EffectSpec& out);

// One field of a record: its key, whether it must be given, and how to read it.
template <class R>
struct Field {
    std::string_view name;
    bool required;
    Result (*read)(const Value&, R&);
};

// Turns a pointer to member into a plain function that fits Field::read. The specialization
// deduces the record and the member's type, so overload resolution picks the right read_value at
// compile time.
template <auto Member>
struct Into;
template <class R, class M, M R::*Member>
struct Into<Member> {
    static Result read(const Value& v, R& r) { return read_value(v, r.*Member); }
};

template <class R, std::size_t N>
Result read_record(const Value& v, R& out, std::string_view record, const std::array<Field<R>, N>& fields) {
    if (v.is_object()) {
        // Absent optional fields keep the defaults the record starts with.
        for (const auto& f : fields) {
            // Only keys in the table are looked up, so unknown keys are ignored. A key that is
            // present with null still goes to its reader.
            auto it = v.find(f.name);
            if (it == v.end()) continue;
            if (auto r = f.read(*it, out); !r) return std::unexpected(std::move(r.error().in(f.name)));
        }
        // Checked after the values, so a bad value is reported before a missing field. The failure
        // adds no step for the field: a missing crop in the first pane reads "missing field `crop`
        // at `panes[0]`".
        for (const auto& f : fields)
            if (f.required && !v.contains(f.name)) return fail("missing field `" + std::string(f.name) + "`");
        return {};
    }
    if (v.is_array()) {
        // Required fields lead in every record, so the shortest array holds just them.
        std::size_t required = 0;
        for (const auto& f : fields) required += f.required ? 1 : 0;
        // PaneSpec has 3 required fields of 5, so 2 elements give "invalid length 2, expected
        // struct PaneSpec with 3 to 5 elements".
        if (v.size() < required || v.size() > N) {
            std::string expected = required == N ? std::to_string(N)
                                                 : std::to_string(required) + " to " + std::to_string(N);
            return fail("invalid length " + std::to_string(v.size()) + ", expected struct " + std::string(record) +
                        " with " + expected + (N == 1 ? " element" : " elements"));
        }
        // Elements are matched by position, so the order of a field table is part of the accepted
        // format: reordering it changes what arrays mean but not objects.
        for (std::size_t i = 0; i < v.size(); ++i)
            if (auto r = fields[i].read(v[i], out); !r) return std::unexpected(std::move(r.error().in(fields[i].name)));
        return {};
    }
    return fail(core::json::invalid_type(v, "struct " + std::string(record)));
}

Result read_value(const Value& v, KeylineSpec& out) {
    static constexpr std::array<Field<KeylineSpec>, 2> fields{{
        {"width", true, Into<&KeylineSpec::width>::read},
        {"color", true, Into<&KeylineSpec::color>::read},
    }};
    return read_record(v, out, "KeylineSpec", fields);
}

// In array form a fourth element is the keyline and a fifth the rotation; a shorter array leaves
// them at their defaults.
Result read_value(const Value& v, PaneSpec& out) {
    static constexpr std::array<Field<PaneSpec>, 5> fields{{
        {"source", true, Into<&PaneSpec::source>::read},
        {"crop", true, Into<&PaneSpec::crop>::read},
        {"rect", true, Into<&PaneSpec::rect>::read},
        {"keyline", false, Into<&PaneSpec::keyline>::read},
        {"rotate", false, Into<&PaneSpec::rotate>::read},
    }};
    return read_record(v, out, "PaneSpec", fields);
}

Result read_value(const Value& v, OverlaySpec& out) {
    static constexpr std::array<Field<OverlaySpec>, 2> fields{{
        {"png", true, Into<&OverlaySpec::png>::read},
        {"rect", true, Into<&OverlaySpec::rect>::read},
    }};
    return read_record(v, out, "OverlaySpec", fields);
}

Result read_value(const Value& v, LookSpec& out) {
    static constexpr std::array<Field<LookSpec>, 3> fields{{
        {"matrix", true, Into<&LookSpec::matrix>::read},
        {"contrast", true, Into<&LookSpec::contrast>::read},
        {"grain", true, Into<&LookSpec::grain>::read},
    }};
    return read_record(v, out, "LookSpec", fields);
}

Result read_value(const Value& v, EffectSpec& out) {
    static constexpr std::array<Field<EffectSpec>, 1> fields{{
        {"kind", true, Into<&EffectSpec::kind>::read},
    }};
    return read_record(v, out, "EffectSpec", fields);
}

// The five required fields come first, so the array form takes 5 to 7 elements.
Result read_value(const Value& v, RenderSpec& out) {
    static constexpr std::array<Field<RenderSpec>, 7> fields{{
        {"width", true, Into<&RenderSpec::width>::read},
        {"height", true, Into<&RenderSpec::height>::read},
        {"background", true, Into<&RenderSpec::background>::read},
        {"panes", true, Into<&RenderSpec::panes>::read},
        {"look", true, Into<&RenderSpec::look>::read},
        {"overlays", false, Into<&RenderSpec::overlays>::read},
        {"effect", false, Into<&RenderSpec::effect>::read},
    }};
    return read_record(v, out, "RenderSpec", fields);
}

// Only the optional records (keyline, effect) take null for none; a null list is refused.
template <class T>
Result read_value(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    // Read into a fresh value, so out changes only when the whole record was read. No step is
    // added to the path, since the field's name already marks the place.
    T inner{};
    if (auto r = read_value(v, inner); !r) return r;
    out = std::move(inner);
    return {};
}

template <class T>
Result read_value(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) return fail(core::json::invalid_type(v, "a sequence"));
    // The list replaces what out held, defaults included, rather than adding to it.
    out.clear();
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        T item{};
        if (auto r = read_value(v[i], item); !r) return std::unexpected(std::move(r.error().in("[" + std::to_string(i) + "]")));
        out.push_back(std::move(item));
    }
    return {};
}

}  // namespace

std::expected<RenderSpec, std::string> read_render_spec(const Value& value) {
    RenderSpec spec;
    // A failure at the top level has an empty path and gets no " at" part. The partly filled spec
    // is dropped, so a caller receives either a complete one or the text.
    if (auto r = read_value(value, spec); !r) {
        std::string text = std::move(r.error().reason);
        if (!r.error().where.empty()) text += " at `" + r.error().where + "`";
        return std::unexpected(std::move(text));
    }
    return spec;
}

}  // namespace lumra::media
