// The content security policy of the interface's pages and its completion per HTML response:
// nonce markers in the page get fresh random values, and "script-src" / "style-src" gain
// 'self', those nonces and the page's hashes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::context {

// The policy every interface page runs under.
inline constexpr std::string_view kContentPolicy =
    "default-src 'self'; img-src 'self' asset: https: data: blob:; media-src 'self' asset: "
    "https: blob: data: http://127.0.0.1:*; connect-src 'self' http: https:; style-src 'self' "
    "'unsafe-inline'";

// Markers a page writes where a nonce belongs, e.g. <script nonce="__LUMRA_SCRIPT_NONCE__">.
// Each occurrence is replaced by its own fresh value.
inline constexpr std::string_view kScriptNonceMarker = "__LUMRA_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNonceMarker = "__LUMRA_STYLE_NONCE__";

// A content-policy hash: its kind and its source text "'sha256-<44 Base64 chars>'".
struct CspHash {
    enum class Kind : std::uint8_t { Script, Style };
    Kind kind = Kind::Script;
    std::string_view source;
    friend bool operator==(const CspHash&, const CspHash&) = default;
};

// "'sha256-…'" for a script or style text.
std::string csp_hash_source(std::string_view text);

// Either off (complete every directive) or the directives the shell must leave as they are.
struct PolicyCompletionLock {
    bool all = false;
    std::vector<std::string> directives;
};

struct AssetProtocol {
    std::vector<std::string> scope;  // glob patterns of local paths the asset scheme may serve
    bool enabled = false;            // stored only; the shell registers the scheme regardless
};

enum class SecurityPattern : std::uint8_t { Plain };

struct SecuritySettings {
    std::optional<std::string> content_policy;
    std::optional<std::string> dev_content_policy;
    bool freeze_prototype = false;
    PolicyCompletionLock completion_lock;
    AssetProtocol asset_protocol;
    SecurityPattern pattern = SecurityPattern::Plain;
};

SecuritySettings security_settings();

// One HTML response: the header value, the page with its markers replaced, and the nonces
// handed out (in page order).
struct CompletedPage {
    std::string content_security_policy;
    std::string html;
    std::vector<std::string> script_nonces;
    std::vector<std::string> style_nonces;
};

// Completes `policy` for one response of `html`. Hashes of each kind go to their directive,
// which is created when missing. A directive that holds 'unsafe-inline' gets nothing added,
// because any nonce or hash in it would make browsers ignore 'unsafe-inline'. Directives named
// by `lock` are left alone. With no markers and no hashes the policy comes back unchanged.
// Fails only when the system's secure random source does.
std::expected<CompletedPage, std::string> complete_content_policy(
    std::string_view policy, std::string_view html, std::span<const CspHash> hashes,
    const PolicyCompletionLock& lock = {});

}  // namespace lumra::context
