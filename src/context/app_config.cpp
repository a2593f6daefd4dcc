/*
 * Turns JSON window definitions, version strings and URLs into typed values, and assembles the
 * application's configuration from built-in settings. A window definition passes through a
 * duplicate-key scan, then a parse, then a table that maps each JSON key to a reader filling one
 * member of WindowDefinition. Readers report failure as text, and each layer puts its own context
 * in front, so the final message names the field that failed. Versions are split into parts,
 * checked and given a total order; URLs are taken apart by libcurl. The only state kept between
 * calls is the reader table, built on first use and not changed afterwards.
 */
#include "context/app_config.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <memory>
#include <unordered_set>

#include <curl/curl.h>

#include "context/build_settings.h"
#include "core/json.h"
#include "core/text.h"

namespace lumra::context {

namespace {

using Json = nlohmann::json;
using Result = std::expected<void, std::string>;
using FieldReader = std::function<Result(const Json&, WindowDefinition&)>;

namespace cj = core::json;

Result fail(std::string text) { return std::unexpected(std::move(text)); }

// Members whose JSON form the shared reader already knows (booleans, numbers, texts and
// optionals of them).
template <class M>
FieldReader member(M WindowDefinition::*m) {
    // The pointer to member is captured by value, so the reader is tied to no particular window
    // and one table entry serves any WindowDefinition passed to it.
    return [m](const Json& v, WindowDefinition& w) { return cj::read(v, w.*m); };
}

// An optional member read by `one` unless the value is null.
template <class T, class F>
FieldReader optional_of(std::optional<T> WindowDefinition::*m, F one) {
    return [m, one](const Json& v, WindowDefinition& w) -> Result {
        // Null clears the member, so an explicit null in the JSON ends up the same as a member
        // that was never set.
        if (v.is_null()) {
            (w.*m).reset();
            return {};
        }
        // The value is read into a local first: if `one` fails halfway, the window's member keeps
        // what it had instead of a half-filled value.
        T value{};
        if (auto r = one(v, value); !r) return r;
        w.*m = std::move(value);
        return {};
    };
}

// A text that must be one of `names`, matched exactly.
template <class E>
auto one_of(std::initializer_list<std::pair<std::string_view, E>> names, std::string expected) {
    // The pairs are copied because the array behind an initializer_list dies with the calling
    // expression, while the returned reader lives on inside the field table. The names stay views,
    // so they must point at text that outlives the reader, such as string literals.
    std::vector<std::pair<std::string_view, E>> table(names);
    // `expected` ends both error messages, so callers pass it already worded and quoted, as in
    // "`light` or `dark`". `out` is written only on a match.
    return [table, expected](const Json& v, E& out) -> Result {
        if (!v.is_string()) return fail(cj::invalid_type(v, expected));
        const auto& s = v.get_ref<const std::string&>();
        for (const auto& [name, value] : table) {
            if (s == name) {
                out = value;
                return {};
            }
        }
        return fail("unknown variant `" + s + "`, expected " + expected);
    };
}

Result read_u8(const Json& v, std::uint8_t& out) { return cj::read(v, out); }

// A colour as [r, g, b], [r, g, b, a] or "#rrggbb" / "#rrggbbaa".
Result read_rgba(const Json& v, Rgba& out) {
    if (v.is_array()) {
        if (v.size() != 3 && v.size() != 4)
            return fail("invalid length " + std::to_string(v.size()) + ", expected 3 or 4 channels");
        // Alpha starts at 255, so a three-channel colour is opaque: [10, 20, 30] gives {10, 20,
        // 30, 255}. `out` is assigned only after every channel has been read.
        std::uint8_t c[4] = {0, 0, 0, 255};
        for (std::size_t i = 0; i < v.size(); ++i)
            if (auto r = read_u8(v[i], c[i]); !r) return r;
        out = {c[0], c[1], c[2], c[3]};
        return {};
    }
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if ((s.size() == 7 || s.size() == 9) && s[0] == '#') {
            std::uint8_t c[4] = {0, 0, 0, 255};
            bool ok = true;
            // Steps over two hex digits at a time, `i + 1` skipping the '#'. For "#ff8000", i
            // takes 0, 2 and 4, filling c[0] to c[2] with 255, 128 and 0 and leaving alpha at 255;
            // a nine-character text adds i = 6 for c[3].
            for (std::size_t i = 0; ok && i + 1 < s.size(); i += 2) {
                auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 3, c[i / 2], 16);
                // from_chars stops quietly at the first character that is not a hex digit, so "1g"
                // would pass as 1 without the check that both characters were consumed.
                ok = ec == std::errc{} && p == s.data() + i + 3;
            }
            if (ok) {
                out = {c[0], c[1], c[2], c[3]};
                return {};
            }
        }
        // Reached by a text of the wrong length, one without '#', and one with a bad digit alike.
        return fail("invalid value: string `" + s + "`, expected a colour");
    }
    return fail(cj::invalid_type(v, "a colour"));
}

// Runs the reader of each listed field that is present in the object. Absent fields are skipped
// and leave their target untouched, and keys not in the list are ignored, so a caller with
// required fields has to check for them first. A present null still goes to the reader, which
// decides whether to accept it.
Result read_object_fields(const Json& v, std::string_view what,
                          std::initializer_list<std::pair<std::string_view, std::function<Result(const Json&)>>> fields) {
    if (!v.is_object()) return fail(cj::invalid_type(v, std::string(what)));
    for (const auto& [name, read] : fields) {
        auto it = v.find(name);
        if (it == v.end()) continue;
        if (auto r = read(*it); !r) return fail("`" + std::string(name) + "`: " + r.error());
    }
    return {};
}

// Both sides are required. The check comes first because read_object_fields passes over a missing
// key in silence, and {"width": 10} would otherwise succeed with the height never read.
Result read_size(const Json& v, LogicalSize& out) {
    if (!v.is_object()) return fail(cj::invalid_type(v, "a size"));
    for (auto key : {"width", "height"})
        if (!v.contains(key)) return fail("missing field `" + std::string(key) + "`");
    return read_object_fields(v, "a size",
                              {{"width", [&](const Json& x) { return cj::read(x, out.width); }},
                               {"height", [&](const Json& x) { return cj::read(x, out.height); }}});
}

// As with read_size, both coordinates must be present, and this is checked before either is read.
Result read_position(const Json& v, LogicalPosition& out) {
    if (!v.is_object()) return fail(cj::invalid_type(v, "a position"));
    for (auto key : {"x", "y"})
        if (!v.contains(key)) return fail("missing field `" + std::string(key) + "`");
    return read_object_fields(v, "a position",
                              {{"x", [&](const Json& x) { return cj::read(x, out.x); }},
                               {"y", [&](const Json& x) { return cj::read(x, out.y); }}});
}

// Accepts true or false, or an object with a margin's width and height. Null does not get this far
// from the field table, since optional_of handles it before calling here.
Result read_prevent_overflow(const Json& v, PreventOverflow& out) {
    if (v.is_boolean()) {
        out = v.get<bool>();
        return {};
    }
    if (v.is_object()) {
        LogicalSize margin;
        if (auto r = read_size(v, margin); !r) return r;
        out = margin;
        return {};
    }
    return fail(cj::invalid_type(v, "a boolean or a margin"));
}

// Every field is optional here, so an empty object is valid and leaves `out` as it was. A null
// colour clears it; any other value has to satisfy read_rgba.
Result read_effects(const Json& v, WindowEffects& out) {
    return read_object_fields(
        v, "window effects",
        {{"effects", [&](const Json& x) { return cj::read(x, out.effects); }},
         {"state", [&](const Json& x) { return cj::read(x, out.state); }},
         {"radius", [&](const Json& x) { return cj::read(x, out.radius); }},
         {"color", [&](const Json& x) -> Result {
              if (x.is_null()) {
                  out.color.reset();
                  return {};
              }
              Rgba c;
              if (auto r = read_rgba(x, c); !r) return r;
              out.color = c;
              return {};
          }}});
}

// Bytes go straight into `out`, so a bad element leaves the earlier ones already written. That
// does no harm through optional_of, which passes a local and drops it on failure.
Result read_store_id(const Json& v, std::array<std::uint8_t, 16>& out) {
    if (!v.is_array()) return fail(cj::invalid_type(v, "an array of 16 bytes"));
    if (v.size() != 16)
        return fail("invalid length " + std::to_string(v.size()) + ", expected an array of 16 bytes");
    for (std::size_t i = 0; i < 16; ++i)
        if (auto r = read_u8(v[i], out[i]); !r) return r;
    return {};
}

bool has_url_scheme(std::string_view s) {
    const auto colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!is_alpha(s[0])) return false;
    return std::all_of(s.begin() + 1, s.begin() + static_cast<std::ptrdiff_t>(colon), [&](char c) {
        return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

// Maps the JSON key of each window field to its reader. A new field needs an entry here, because
// read_window_definition skips keys it cannot find.
const std::map<std::string, FieldReader, std::less<>>& window_fields() {
    using W = WindowDefinition;
    // Built once, on the first call, and deliberately never deleted, so it stays usable while
    // other static objects are being destroyed at exit.
    static const auto* table = new std::map<std::string, FieldReader, std::less<>>{
        {"label", member(&W::label)},
        {"create", member(&W::create)},
        {"url", [](const Json& v, W& w) -> Result {
             if (!v.is_string()) return fail(cj::invalid_type(v, "a URL or an app path"));
             const auto& s = v.get_ref<const std::string&>();
             w.url = {has_url_scheme(s) ? WindowUrl::Kind::External : WindowUrl::Kind::App, s};
             return {};
         }},
        {"userAgent", member(&W::user_agent)},
        {"dragDropEnabled", member(&W::drag_drop_enabled)},
        {"center", member(&W::center)},
        {"x", member(&W::x)},
        {"y", member(&W::y)},
        {"width", member(&W::width)},
        {"height", member(&W::height)},
        {"minWidth", member(&W::min_width)},
        {"minHeight", member(&W::min_height)},
        {"maxWidth", member(&W::max_width)},
        {"maxHeight", member(&W::max_height)},
        {"preventOverflow", optional_of(&W::prevent_overflow, read_prevent_overflow)},
        {"resizable", member(&W::resizable)},
        {"maximizable", member(&W::maximizable)},
        {"minimizable", member(&W::minimizable)},
        {"closable", member(&W::closable)},
        {"title", member(&W::title)},
        {"fullscreen", member(&W::fullscreen)},
        {"focus", member(&W::focus)},
        {"focusable", member(&W::focusable)},
        {"transparent", member(&W::transparent)},
        {"maximized", member(&W::maximized)},
        {"visible", member(&W::visible)},
        {"decorations", member(&W::decorations)},
        {"alwaysOnBottom", member(&W::always_on_bottom)},
        {"alwaysOnTop", member(&W::always_on_top)},
        {"visibleOnAllWorkspaces", member(&W::visible_on_all_workspaces)},
        {"contentProtected", member(&W::content_protected)},
        {"skipTaskbar", member(&W::skip_taskbar)},
        {"windowClassname", member(&W::window_classname)},
        {"theme", optional_of(&W::theme, one_of<Theme>({{"light", Theme::Light},
                                                        {"dark", Theme::Dark}},
                                                       "`light` or `dark`"))},
        {"titleBarStyle", [](const Json& v, W& w) -> Result {
             if (!v.is_string()) return fail(cj::invalid_type(v, "a title bar style"));
             const auto s = core::text::ascii_lower(v.get_ref<const std::string&>());
             // Matching ignores ASCII case, and a text that is neither "transparent" nor "overlay"
             // means Visible. This is looser than `theme`, where an unknown name is an error.
             w.title_bar_style = s == "transparent" ? TitleBarStyle::Transparent
                                 : s == "overlay"   ? TitleBarStyle::Overlay
                                                    : TitleBarStyle::Visible;
             return {};
         }},
        {"trafficLightPosition", optional_of(&W::traffic_light_position, read_position)},
        {"hiddenTitle", member(&W::hidden_title)},
        {"acceptFirstMouse", member(&W::accept_first_mouse)},
        {"tabbingIdentifier", member(&W::tabbing_identifier)},
        {"additionalBrowserArgs", member(&W::additional_browser_args)},
        {"shadow", member(&W::shadow)},
        {"windowEffects", optional_of(&W::window_effects, read_effects)},
        {"incognito", member(&W::incognito)},
        {"parent", member(&W::parent)},
        {"proxyUrl", member(&W::proxy_url)},
        {"zoomHotkeysEnabled", member(&W::zoom_hotkeys_enabled)},
        {"browserExtensionsEnabled", member(&W::browser_extensions_enabled)},
        {"useHttpsScheme", member(&W::use_https_scheme)},
        {"devtools", member(&W::devtools)},
        {"backgroundColor", optional_of(&W::background_color, read_rgba)},
        {"backgroundThrottling",
         optional_of(&W::background_throttling,
                     one_of<BackgroundThrottling>({{"disabled", BackgroundThrottling::Disabled},
                                                   {"suspend", BackgroundThrottling::Suspend},
                                                   {"throttle", BackgroundThrottling::Throttle}},
                                                  "`disabled`, `suspend` or `throttle`"))},
        {"javascriptDisabled", member(&W::javascript_disabled)},
        {"allowLinkPreview", member(&W::allow_link_preview)},
        {"disableInputAccessoryView", member(&W::disable_input_accessory_view)},
        {"dataDirectory", member(&W::data_directory)},
        {"dataStoreIdentifier", optional_of(&W::data_store_identifier, read_store_id)},
        {"scrollBarStyle", [](const Json& v, W& w) -> Result {
             // The member is not optional, so the one_of reader is called directly on it and null
             // is refused as a wrong type.
             return one_of<ScrollBarStyle>({{"default", ScrollBarStyle::Default},
                                            {"fluentOverlay", ScrollBarStyle::FluentOverlay}},
                                           "`default` or `fluentOverlay`")(v, w.scroll_bar_style);
         }},
        {"activityName", member(&W::activity_name)},
        {"createdByActivityName", member(&W::created_by_activity_name)},
        {"requestedBySceneIdentifier", member(&W::requested_by_scene_identifier)},
        {"generalAutofillEnabled", member(&W::general_autofill_enabled)},
    };
    return *table;
}

// ---- semantic versions ----

bool all_digits(std::string_view s) {
    // The test for emptiness matters: all_of is true for an empty range, and "1..3" would
    // otherwise count as having a numeric middle part.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads one of the three version numbers. "0" is valid but "01" is refused, and a value above
// 18446744073709551615 is reported as too large instead of wrapping. `what` names the part in the
// message.
std::expected<std::uint64_t, std::string> parse_number(std::string_view s, std::string_view what) {
    if (!all_digits(s)) return std::unexpected("invalid " + std::string(what) + " `" + std::string(s) + "`");
    if (s.size() > 1 && s[0] == '0')
        return std::unexpected("invalid leading zero in " + std::string(what) + " `" + std::string(s) + "`");
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size())
        return std::unexpected("value of " + std::string(what) + " `" + std::string(s) + "` is too large");
    return v;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part.
// Callers rely on this to refuse stray dots. The parts are views into `s`, which must outlive
// them.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? s.npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

bool identifier_chars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Orders two pre-release texts identifier by identifier, following SemVer precedence. It expects
// texts that passed parse_semver_parts, since the numeric comparison relies on there being no
// leading zeros.
std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
    // A version without pre-release ranks above the same version with one.
    if (a.empty() || b.empty()) return a.empty() <=> b.empty();
    // Both texts are non-empty from here on, because the line above has settled every case with an
    // empty one.
    const auto pa = split_dots(a), pb = split_dots(b);
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        const bool na = all_digits(pa[i]), nb = all_digits(pb[i]);
        if (na && nb) {
            // Numeric identifiers carry no leading zeros, so length orders them first.
            if (auto c = pa[i].size() <=> pb[i].size(); c != 0) return c;
            // With equal lengths, text order is numeric order. So "alpha.2" ranks below "alpha.10"
            // by length and "alpha.10" below "alpha.12" by digits, with no conversion that could
            // overflow.
            if (auto c = pa[i].compare(pb[i]) <=> 0; c != 0) return c;
        } else if (na != nb) {
            // A numeric identifier ranks below one with letters, so "1.0.0-1" comes before
            // "1.0.0-alpha".
            return na ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = pa[i].compare(pb[i]) <=> 0; c != 0) {
            return c;
        }
    }
    // All shared identifiers are equal, so the longer list ranks higher: "alpha" comes before
    // "alpha.1".
    return pa.size() <=> pb.size();
}

}  // namespace

// ---- windows ----

WindowDefinition main_window_definition() {
    // Whatever is not set below keeps the default of WindowDefinition, the label included. A
    // page's JSON without a label gets that same default in window_definition_from_interface.
    WindowDefinition w;
    w.title = std::string(kProductName);
    w.width = 1100;
    w.height = 720;
    w.min_width = 720;
    w.min_height = 480;
    w.transparent = true;
    w.maximized = true;
    w.hidden_title = true;
    w.title_bar_style = TitleBarStyle::Overlay;
    return w;
}

// Finds the first key that occurs twice within one object, at any depth. It is needed because the
// parsed JSON object holds one value per key and no longer shows that a key was repeated.
std::optional<std::string> first_duplicate_key(std::string_view json_text) {
    // Used as a stack, so a key repeated at different levels is no duplicate: {"a": {"b": 1}, "b":
    // 2} passes, while {"a": 1, "a": 2} yields "a".
    std::vector<std::unordered_set<std::string>> open; // keys seen, per object being read
    std::optional<std::string> duplicate;
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            open.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!open.empty()) open.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!duplicate && !open.empty() && parsed.is_string()) {
                const auto& k = parsed.get_ref<const std::string&>();
                // insert reports false in `second` when the key is already in the innermost open
                // object's set.
                if (!open.back().insert(k).second) duplicate = k;
            }
            break;
        default:
            break;
        }
        // Returning false would make the parser discard the element; the callback only observes.
        return true;
    };
    // The final `false` turns exceptions off. Malformed text just ends the scan, and a duplicate
    // seen before the error is still returned.
    [[maybe_unused]] const auto parsed = Json::parse(json_text, callback, false);
    return duplicate;
}

// Starts from the defaults and overwrites the fields that are present, stopping at the first
// failure. It works on parsed JSON, so repeated keys can no longer be seen here; text goes through
// parse_window_definition for that.
std::expected<WindowDefinition, std::string> read_window_definition(const Json& value) {
    if (!value.is_object()) return std::unexpected(cj::invalid_type(value, "a window definition"));
    WindowDefinition w;
    const auto& fields = window_fields();
    for (const auto& [key, v] : value.items()) {
        auto it = fields.find(key);
        // Unknown keys are ignored, so a misspelt field name gives no error and its default
        // stands.
        if (it == fields.end()) continue;
        if (auto r = it->second(v, w); !r)
            return std::unexpected("invalid window field `" + key + "`: " + r.error());
    }
    return w;
}

std::expected<WindowDefinition, std::string> parse_window_definition(std::string_view json_text) {
    // Runs before the real parse, so a text that both repeats a key and is malformed further on is
    // reported as a duplicate field.
    if (auto dup = first_duplicate_key(json_text)) return std::unexpected("duplicate field `" + *dup + "`");
    auto v = Json::parse(json_text, nullptr, false);
    if (v.is_discarded()) return std::unexpected(std::string("window definition is not valid JSON"));
    return read_window_definition(v);
}

// Reads a window definition that a page supplied. The label must not match any in `open_labels`,
// compared exactly, and three browser settings are cleared whatever the page sent. They are
// dropped without an error, so the page is not told.
std::expected<WindowDefinition, std::string> window_definition_from_interface(
    std::string_view json_text, std::span<const std::string> open_labels) {
    auto w = parse_window_definition(json_text);
    if (!w) return w;
    if (std::ranges::find(open_labels, w->label) != open_labels.end())
        return std::unexpected("a window with the label `" + w->label + "` already exists");
    // A page must not pick the browser's command line, its proxy or where its profile lives.
    w->additional_browser_args.reset();
    w->proxy_url.reset();
    w->data_directory.reset();
    return w;
}

// ---- semantic versions ----

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    // Each step returns only when the parts differ, so a later part counts only between versions
    // equal so far: 1.2.0 ranks above 1.1.9 without the patch being looked at.
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (auto c = compare_pre(a.pre, b.pre); c != 0) return c;
    // SemVer precedence ignores build metadata, but here it breaks the tie as plain text, so two
    // versions compare equal only when all five parts match.
    return a.build.compare(b.build) <=> 0;
}

// Writes the form that parse_semver reads; the '-' and '+' appear only with a non-empty part after
// them, since the parser refuses an empty one.
std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) out += "-" + pre;
    if (!build.empty()) out += "+" + build;
    return out;
}

namespace {

std::expected<SemVer, std::string> parse_semver_parts(std::string_view text) {
    SemVer v;
    std::string_view rest = text;
    // The '+' has to be split off first because build metadata may contain '-'. In "1.2.3+a-b" a
    // search for the dash first would take "b" for a pre-release.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        v.build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
        // A trailing '+' leaves an empty text, which split_dots returns as one empty identifier
        // and so is refused. A second '+' ends up inside the metadata and fails the character
        // test.
        for (auto id : split_dots(v.build))
            if (!identifier_chars(id))
                return std::unexpected(std::string("invalid build metadata"));
    }
    // Only the first dash separates; later ones belong to the pre-release, so "1.2.3-rc-1.2" has
    // the pre-release "rc-1.2".
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
        for (auto id : split_dots(v.pre)) {
            // Leading zeros are refused only in purely numeric identifiers: "01" fails and "0a"
            // passes. compare_pre depends on this when it orders numbers by length.
            if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id[0] == '0'))
                return std::unexpected(std::string("invalid pre-release"));
        }
    }
    const auto parts = split_dots(rest);
    if (parts.size() != 3)
        return std::unexpected(std::string("expected major.minor.patch"));
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    static constexpr std::string_view kNames[] = {"major version", "minor version", "patch version"};
    for (std::size_t i = 0; i < 3; ++i) {
        auto n = parse_number(parts[i], kNames[i]);
        if (!n) return std::unexpected(std::move(n.error()));
        *fields[i] = *n;
    }
    return v;
}

}  // namespace

// Adds the whole input to the message, since the errors from the parts name at most the piece that
// failed.
std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    auto v = parse_semver_parts(text);
    if (!v) return std::unexpected("invalid version `" + std::string(text) + "`: " + v.error());
    return v;
}

// ---- URLs ----

std::expected<ParsedUrl, std::string> parse_url(std::string_view text) {
    // The handle is freed on every return path. curl_url gives null when it runs out of memory,
    // which the next line turns into an error.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) return std::unexpected(std::string("out of memory"));
    // libcurl needs a null-terminated string, which a string_view does not promise.
    const std::string owned(text);
    // With no flags set, libcurl refuses a text without a scheme, such as "example.com", and
    // schemes it does not support.
    if (auto rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0); rc != CURLUE_OK)
        return std::unexpected("invalid URL `" + owned + "`: " + curl_url_strerror(rc));
    // Copies one part out of the handle and releases libcurl's own string, which the caller of
    // curl_url_get has to free. A part that the URL lacks comes back as nullopt.
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* out = nullptr;
        if (curl_url_get(url.get(), which, &out, 0) != CURLUE_OK || !out) return std::nullopt;
        std::string s(out);
        curl_free(out);
        return s;
    };
    ParsedUrl p;
    // This is the URL as libcurl puts it together again, so it can differ from the input in
    // details such as the case of the scheme.
    p.text = part(CURLUPART_URL).value_or(owned);
    p.scheme = part(CURLUPART_SCHEME).value_or("");
    p.host = part(CURLUPART_HOST).value_or("");
    p.path = part(CURLUPART_PATH).value_or("/");
    if (auto port = part(CURLUPART_PORT)) {
        std::uint16_t n = 0;
        auto [ptr, ec] = std::from_chars(port->data(), port->data() + port->size(), n);
        if (ec == std::errc{} && ptr == port->data() + port->size()) p.port = n;
    }
    return p;
}

// ---- the configuration ----

std::string_view package_version_text() { return LUMRA_PACKAGE_VERSION; }

// Only the development URL varies; the frontend location is a constant. The URL is taken by value
// and moved, already parsed.
BuildSettings build_settings(ParsedUrl dev_url) {
    return BuildSettings{std::string(kFrontendDist), std::move(dev_url)};
}

BundleSettings bundle_settings() {
    BundleSettings b;
    b.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
               "icons/icon.ico"};
    b.external_bin = {"binaries/yt-dlp"};
    return b;
}

// Combines the caller's build settings with the fixed ones. The main window is the only one
// listed, and the version is copied as text without being parsed.
AppConfig app_config(BuildSettings build) {
    AppConfig c;
    c.product_name = std::string(kProductName);
    c.version = std::string(package_version_text());
    c.identifier = std::string(kIdentifier);
    c.app.windows = {main_window_definition()};
    c.app.security = security_settings();
    c.build = std::move(build);
    c.bundle = bundle_settings();
    c.plugins = plugin_settings();
    return c;
}

// Takes a version that is already parsed, so a failure of parse_semver has to be dealt with before
// this is called.
PackageInfo package_info(SemVer version) {
    return PackageInfo{std::string(kProductName), std::move(version), "you", "Lumra desktop app",
                       "lumra-desktop"};
}

}  // namespace lumra::context
