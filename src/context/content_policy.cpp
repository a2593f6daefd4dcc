/*
 * Builds the security policy for one HTML response. Nonce markers in a copy of the page are
 * replaced first, because the nonces collected there are what the policy must then list. Only if a
 * directive has something to gain is the policy text split into directives, extended and joined
 * again; otherwise it is passed through untouched. The order of directives and of their sources is
 * kept, and new ones go to the end.
 */
#include "context/content_policy.h"

#include <algorithm>
#include <array>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace lumra::context {

namespace {

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        std::size_t j = i;
        while (j < text.size() && !is_space(text[j])) ++j;
        if (j > i) words.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return words;
}

std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> out;
    std::size_t start = 0;
    // `<=` lets an empty policy or one ending in ';' take a last pass over an empty piece, which
    // yields no words and is dropped. With no further ';', `end` is the text's size, so `start`
    // becomes size + 1 and the loop stops.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        auto words = split_words(policy.substr(start, end - start));
        if (!words.empty()) {
            Directive d{std::move(words.front()), {}};
            d.sources.assign(std::make_move_iterator(words.begin() + 1),
                             std::make_move_iterator(words.end()));
            out.push_back(std::move(d));
        }
        start = end + 1;
    }
    return out;
}

// Spacing is normalised on the way: "a  b ;; c" parses to two directives and comes back as "a b;
// c".
std::string join_policy(const std::vector<Directive>& directives) {
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

// 128 bits from the system's secure source, as 32 hex digits (valid nonce text that needs no
// escaping inside an HTML attribute).
std::expected<std::string, std::string> fresh_nonce() {
    std::array<unsigned char, 16> raw{};
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
        return std::unexpected(std::string("the secure random source failed"));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char b : raw) {
        // High half first, so the byte 0xAF becomes "af" and 16 bytes give the 32 digits reserved
        // above.
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

bool locked(const PolicyCompletionLock& lock, std::string_view directive) {
    return lock.all || std::ranges::find(lock.directives, directive) != lock.directives.end();
}

// Adds 'self', the nonces and the hashes to one directive, creating it when missing.
void complete_directive(std::vector<Directive>& directives, std::string_view name,
                        const std::vector<std::string>& nonces,
                        const std::vector<std::string_view>& hashes) {
    // Returning before the search keeps an empty directive from being created, which would forbid
    // every source of its kind.
    if (nonces.empty() && hashes.empty()) return;
    // Names are compared exactly, case included, and if a directive is repeated only the first one
    // is extended.
    auto it = std::ranges::find_if(directives, [&](const Directive& d) { return d.name == name; });
    if (it == directives.end()) {
        directives.push_back(Directive{std::string(name), {}});
        it = directives.end() - 1;
    }
    auto& sources = it->sources;
    if (std::ranges::find(sources, "'unsafe-inline'") != sources.end()) return;
    auto add = [&](std::string source) {
        // Skips sources already present, so a hash that is both global and listed for the page
        // appears once.
        if (std::ranges::find(sources, source) == sources.end()) sources.push_back(std::move(source));
    };
    // A newly created script-src replaces default-src as the rule for scripts, so without 'self'
    // the page's own script files would stop loading. An existing directive gains it as well.
    add("'self'");
    for (const auto& n : nonces) add("'nonce-" + n + "'");
    for (auto h : hashes) add(std::string(h));
}

// Replaces every occurrence of `marker` with its own nonce, collecting them in page order.
std::expected<void, std::string> replace_markers(std::string& html, std::string_view marker,
                                                 std::vector<std::string>& nonces) {
    std::size_t at = 0;
    while ((at = html.find(marker, at)) != std::string::npos) {
        auto nonce = fresh_nonce();
        if (!nonce) return std::unexpected(std::move(nonce.error()));
        html.replace(at, marker.size(), *nonce);
        // Continues behind the inserted nonce, so replaced text is not searched again.
        at += nonce->size();
        nonces.push_back(std::move(*nonce));
    }
    return {};
}

}  // namespace

std::string csp_hash_source(std::string_view text) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    // Base64 turns each started group of 3 bytes into 4 characters: 32 digest bytes make 11
    // groups, hence 44. EVP_EncodeBlock also writes a terminating zero but leaves it out of the
    // count it returns.
    std::array<unsigned char, 45> b64{};  // 44 characters and the terminator
    const int n = EVP_EncodeBlock(b64.data(), digest.data(), static_cast<int>(digest.size()));
    std::string out = "'sha256-";
    out.append(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n));
    out += '\'';
    return out;
}

SecuritySettings security_settings() {
    SecuritySettings s;
    s.content_policy = std::string(kContentPolicy);
    s.asset_protocol.scope = {"**/*"};
    s.asset_protocol.enabled = false;
    return s;
}

std::expected<CompletedPage, std::string> complete_content_policy(
    std::string_view policy, std::string_view html, std::span<const CspHash> hashes,
    const PolicyCompletionLock& lock) {
    CompletedPage page;
    page.html = std::string(html);
    // Markers are replaced whatever `lock` says; the lock only decides whether the nonces also
    // enter the policy.
    if (auto r = replace_markers(page.html, kScriptNonceMarker, page.script_nonces); !r)
        return std::unexpected(std::move(r.error()));
    if (auto r = replace_markers(page.html, kStyleNonceMarker, page.style_nonces); !r)
        return std::unexpected(std::move(r.error()));

    // These views point into the caller's hash data, which must stay alive during the call;
    // complete_directive() copies the texts into the policy.
    std::vector<std::string_view> script_hashes, style_hashes;
    for (const auto& h : hashes)
        (h.kind == CspHash::Kind::Script ? script_hashes : style_hashes).push_back(h.source);

    const bool script_work =
        !locked(lock, "script-src") && (!page.script_nonces.empty() || !script_hashes.empty());
    const bool style_work =
        !locked(lock, "style-src") && (!page.style_nonces.empty() || !style_hashes.empty());
    // Returns the caller's text byte for byte, since parsing and joining could change its spacing.
    if (!script_work && !style_work) {
        page.content_security_policy = std::string(policy);
        return page;
    }
    auto directives = parse_policy(policy);
    if (script_work) complete_directive(directives, "script-src", page.script_nonces, script_hashes);
    if (style_work) complete_directive(directives, "style-src", page.style_nonces, style_hashes);
    page.content_security_policy = join_policy(directives);
    return page;
}

}  // namespace lumra::context
