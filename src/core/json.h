// Compact JSON out, records both ways.
//
// The writer puts members in declared order, numbers in their shortest round-trip decimal
// form without exponent (NaN and infinities as null), and replaces invalid UTF-8 by U+FFFD.
// A record is declared once, next to its struct:
//
//     constexpr auto json_fields(std::type_identity<CardFile>) {
//         return std::tuple{json::field("path", &CardFile::path), ...};
//     }
//
// and then `json::write` and `json::read` both work on it. A record that readers name in
// their reasons ("expected struct CardFile") also declares
//
//     constexpr std::string_view json_name(std::type_identity<CardFile>) { return "CardFile"; }
//
// Reading type-checks every known member present and skips unknown ones, then requires every
// non-optional member not seen (in both steps the first in declared order is reported);
// it takes null or absence as none, accepts any JSON number for a floating field, and accepts
// an array of the values in declared order in place of the object (all of them, optional ones
// included).
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumra::core::json {

using Value = nlohmann::json;

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void null();
    void boolean(bool v);
    void number(double v);
    void number(float v);  // single precision: shortest form that reads back as that float
    void number(std::int64_t v);
    void number(std::uint64_t v);
    void string(std::string_view v);
    void raw(std::string_view json_text);  // an already-encoded JSON value
    void byte_array(std::span<const std::uint8_t> bytes);  // [0,127,255]

    void begin_object();
    void key(std::string_view k);
    void end_object();
    void begin_array();
    void end_array();

private:
    void separate();

    std::string& out_;
    bool need_comma_ = false;
};

// Appends s as a JSON string literal (quotes included).
void append_quoted(std::string& out, std::string_view s);

template <class C, class M>
struct Field {
    std::string_view name;
    M C::*member;
    bool omit_if_none = false;  // an absent optional member is left out instead of null
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member) {
    return {name, member, false};
}

template <class C, class M>
constexpr Field<C, M> field_omit_if_none(std::string_view name, M C::*member) {
    return {name, member, true};
}

template <class T>
concept Record = requires { json_fields(std::type_identity<T>{}); };

template <class T>
concept NamedRecord = Record<T> && requires {
    { json_name(std::type_identity<T>{}) } -> std::convertible_to<std::string_view>;
};

// An enumeration written as one of its names: declare
// `constexpr std::array<std::string_view, N> json_enum_names(std::type_identity<E>)`, the
// names in the order of the enumerators' values 0..N-1.
template <class T>
concept NamedEnum = std::is_enum_v<T> && requires { json_enum_names(std::type_identity<T>{}); };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
// Byte vectors of any allocator are written as one array of numbers in one go.
template <class T> struct is_byte_vector : std::false_type {};
template <class A> struct is_byte_vector<std::vector<std::uint8_t, A>> : std::true_type {};

// ---- writing ----

template <class T>
void write(Writer& w, const T& v);

// Paths travel as reversible text (core::path_to_text / path_from_text); reading one refuses
// a NUL byte, so every path argument is checked where it is decoded.
void write_path(Writer& w, const std::filesystem::path& p);
std::expected<void, std::string> read_path(const Value& v, std::filesystem::path& out);

template <class T>
void write(Writer& w, const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        w.boolean(v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        w.number(static_cast<std::int64_t>(v));
    } else if constexpr (std::is_integral_v<T>) {
        w.number(static_cast<std::uint64_t>(v));
    } else if constexpr (std::is_same_v<T, float>) {
        w.number(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        w.number(static_cast<double>(v));
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        write_path(w, v);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        w.string(std::string_view(v));
    } else if constexpr (std::is_same_v<T, Value>) {
        w.raw(v.dump(-1, ' ', false, Value::error_handler_t::replace));
    } else if constexpr (std::is_same_v<T, std::nullopt_t>) {
        w.null();
    } else if constexpr (is_optional<T>::value) {
        if (v) {
            write(w, *v);
        } else {
            w.null();
        }
    } else if constexpr (is_byte_vector<T>::value) {
        w.byte_array(std::span<const std::uint8_t>(v.data(), v.size()));
    } else if constexpr (is_vector<T>::value) {
        w.begin_array();
        for (const auto& e : v) write<typename T::value_type>(w, e);
        w.end_array();
    } else if constexpr (NamedEnum<T>) {
        const auto names = json_enum_names(std::type_identity<T>{});
        const auto i = static_cast<std::size_t>(v);
        if (i < names.size()) {
            w.string(names[i]);
        } else {
            w.null();
        }
    } else if constexpr (Record<T>) {
        w.begin_object();
        std::apply(
            [&](const auto&... f) {
                auto one = [&](const auto& fd) {
                    const auto& m = v.*(fd.member);
                    if constexpr (is_optional<std::remove_cvref_t<decltype(m)>>::value) {
                        if (fd.omit_if_none && !m) return;
                    }
                    w.key(fd.name);
                    write(w, m);
                };
                (one(f), ...);
            },
            json_fields(std::type_identity<T>{}));
        w.end_object();
    } else {
        static_assert(sizeof(T) == 0, "no JSON form for this type");
    }
}

template <class T>
std::string to_json(const T& v) {
    std::string out;
    Writer w(out);
    write(w, v);
    return out;
}

// ---- reading ----

// What a type is called in a reader's reason ("a string", "u32", ...).
template <class T>
std::string type_name();

// The JSON kind of v as a reason text names it ("null", "string `x`", "integer `3`").
std::string describe(const Value& v);

std::string invalid_type(const Value& v, std::string_view expected);

template <class T>
std::expected<void, std::string> read(const Value& v, T& out);

namespace detail {

template <class I>
std::expected<void, std::string> read_integer(const Value& v, I& out) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, type_name<I>()));
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
            return std::unexpected("invalid value: integer `" + std::to_string(u) + "`, expected " +
                                   type_name<I>());
        out = static_cast<I>(u);
        return {};
    }
    if (v.is_number_integer()) {
        const auto s = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<I>) {
            if (s < 0)
                return std::unexpected("invalid value: integer `" + std::to_string(s) +
                                       "`, expected " + type_name<I>());
            if (static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                return std::unexpected("invalid value: integer `" + std::to_string(s) +
                                       "`, expected " + type_name<I>());
        } else {
            if (s < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
                s > static_cast<std::int64_t>(std::numeric_limits<I>::max()))
                return std::unexpected("invalid value: integer `" + std::to_string(s) +
                                       "`, expected " + type_name<I>());
        }
        out = static_cast<I>(s);
        return {};
    }
    // A float is taken when it is a whole number in range.
    const double d = v.get<double>();
    const long double ld = d;
    if (!std::isfinite(d) || std::trunc(d) != d ||
        ld < static_cast<long double>(std::numeric_limits<I>::min()) ||
        ld > static_cast<long double>(std::numeric_limits<I>::max()))
        return std::unexpected(invalid_type(v, type_name<I>()));
    out = static_cast<I>(d);
    return {};
}

}  // namespace detail

template <class T>
std::expected<void, std::string> read(const Value& v, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
        out = v.get<bool>();
        return {};
    } else if constexpr (std::is_integral_v<T>) {
        return detail::read_integer(v, out);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!v.is_number()) return std::unexpected(invalid_type(v, type_name<T>()));
        out = static_cast<T>(v.get<double>());
        return {};
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
        out = v.get_ref<const std::string&>();
        return {};
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        return read_path(v, out);
    } else if constexpr (std::is_same_v<T, Value>) {
        out = v;
        return {};
    } else if constexpr (is_optional<T>::value) {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        typename T::value_type inner{};
        auto r = read(v, inner);
        if (!r) return r;
        out = std::move(inner);
        return {};
    } else if constexpr (is_vector<T>::value) {
        if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
        out.clear();
        out.reserve(v.size());
        for (const auto& e : v) {
            typename T::value_type item{};
            auto r = read(e, item);
            if (!r) return r;
            out.push_back(std::move(item));
        }
        return {};
    } else if constexpr (NamedEnum<T>) {
        // Exact names only, as the writer gives them.
        if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
        const auto& s = v.get_ref<const std::string&>();
        const auto names = json_enum_names(std::type_identity<T>{});
        std::string expected;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (s == names[i]) {
                out = static_cast<T>(i);
                return {};
            }
            expected += (i == 0 ? "`" : ", `") + std::string(names[i]) + "`";
        }
        return std::unexpected("unknown variant `" + s + "`, expected one of " + expected);
    } else if constexpr (Record<T>) {
        const auto fields = json_fields(std::type_identity<T>{});
        constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
        std::expected<void, std::string> result;
        if (v.is_object()) {
            // Every member present is checked first, then the missing ones are reported. The
            // parsed object keeps no member order, so both passes go in declared order.
            std::array<bool, n> seen{};
            {
                std::size_t i = 0;
                std::apply(
                    [&](const auto&... f) {
                        auto one = [&](const auto& fd) {
                            const std::size_t at = i++;
                            if (!result) return;
                            auto it = v.find(fd.name);
                            if (it == v.end()) return;
                            seen[at] = true;
                            result = read(*it, out.*(fd.member));
                        };
                        (one(f), ...);
                    },
                    fields);
                if (!result) return result;
            }
            std::size_t i = 0;
            std::apply(
                [&](const auto&... f) {
                    auto one = [&](const auto& fd) {
                        const std::size_t at = i++;
                        if (!result || seen[at]) return;
                        auto& m = out.*(fd.member);
                        if constexpr (is_optional<std::remove_cvref_t<decltype(m)>>::value) {
                            m.reset();
                        } else {
                            result =
                                std::unexpected("missing field `" + std::string(fd.name) + "`");
                        }
                    };
                    (one(f), ...);
                },
                fields);
            return result;
        }
        if (v.is_array()) {
            // The array form holds every field, optional ones included, in declared order.
            if (v.size() != n) {
                if constexpr (NamedRecord<T>)
                    return std::unexpected(
                        "invalid length " + std::to_string(v.size()) + ", expected struct " +
                        std::string(json_name(std::type_identity<T>{})) + " with " +
                        std::to_string(n) + (n == 1 ? " element" : " elements"));
                return std::unexpected("invalid length " + std::to_string(v.size()) +
                                       ", expected a record of " + std::to_string(n) + " fields");
            }
            std::size_t i = 0;
            std::apply(
                [&](const auto&... f) {
                    auto one = [&](const auto& fd) {
                        const std::size_t at = i++;
                        if (result) result = read(v[at], out.*(fd.member));
                    };
                    (one(f), ...);
                },
                fields);
            return result;
        }
        return std::unexpected(invalid_type(v, type_name<T>()));
    } else {
        static_assert(sizeof(T) == 0, "no JSON reader for this type");
    }
}

template <class T>
std::expected<T, std::string> read_as(const Value& v) {
    T out{};
    auto r = read(v, out);
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

// Parses text into a record; a syntax error is a reason like any other.
template <class T>
std::expected<T, std::string> parse_as(std::string_view text) {
    auto v = Value::parse(text, nullptr, false);
    if (v.is_discarded()) return std::unexpected(std::string("not valid JSON"));
    return read_as<T>(v);
}

template <class T>
std::string type_name() {
    if constexpr (std::is_same_v<T, bool>) return "a boolean";
    else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
    else if constexpr (std::is_same_v<T, float>) return "f32";
    else if constexpr (std::is_same_v<T, double>) return "f64";
    else if constexpr (std::is_same_v<T, std::string>) return "a string";
    else if constexpr (std::is_same_v<T, std::filesystem::path>)
        return "a string";
    else if constexpr (is_vector<T>::value) return "a sequence";
    else if constexpr (NamedRecord<T>)
        return "struct " + std::string(json_name(std::type_identity<T>{}));
    else return "a record";
}

}  // namespace lumra::core::json
