/*
 * Decodes minisign public keys and signature files and checks data against them with OpenSSL. Both
 * parsers run their input through file_text and lines_of, then read fixed byte offsets from the
 * decoded Base64 lines. verify_minisign needs a key from parse_minisign_key and succeeds only if
 * two Ed25519 checks pass: one over the data or its digest, one over the first signature plus the
 * trusted comment.
 */
#include "platform/services/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace lumra::platform::services {

namespace {

// The views point into text, so its owner must outlive them. A final newline adds no empty line,
// but blank lines in between are kept: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    }
    return out;
}

// The file's text itself when it already has a comment line, else the decoded Base64.
std::expected<std::string, std::string> file_text(std::string_view text) {
    if (text.starts_with("untrusted comment:")) return std::string(text);
    auto bytes = base64_decode(text);
    if (!bytes) return std::unexpected(bytes.error());
    return std::string(bytes->begin(), bytes->end());
}

// False covers a wrong signature as well as any OpenSSL failure, so callers can only treat it as
// not verified.
bool ed25519_verify(const MinisignKey& key, std::span<const std::uint8_t> sig,
                    std::span<const std::uint8_t> message) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so the digest argument has to stay null, and the message must
    // be passed whole in one call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // The result can be 0 or negative on failure, so only exactly 1 counts as a match.
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

std::expected<std::vector<std::uint8_t>, std::string> blake2b512(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_blake2b512(), nullptr) != 1)
        return std::unexpected(std::string("Could not hash the update"));
    out.resize(n);
    return out;
}

}  // namespace

// Whitespace is dropped first, so wrapped Base64 decodes too. The length must then be a multiple
// of four, padding included.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    std::string clean;
    for (char c : text)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean += c;
    if (clean.size() % 4 != 0) return std::unexpected(std::string("not valid Base64"));
    std::vector<std::uint8_t> out(clean.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    if (n < 0) return std::unexpected(std::string("not valid Base64"));
    // "QQ==" decodes to three bytes, of which two stand for padding, so size goes from 3 to 1 and
    // only 'A' is left.
    std::size_t size = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (clean.ends_with("==")) size -= 2;
    else if (clean.ends_with("=")) size -= 1;
    out.resize(size);
    return out;
}

std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view text) {
    auto file = file_text(text);
    if (!file) return std::unexpected("The update public key is not valid: " + file.error());
    auto lines = lines_of(*file);
    if (lines.size() < 2) return std::unexpected(std::string("The update public key is not valid"));
    auto raw = base64_decode(lines[1]);
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The size is tested
    // before the bytes are indexed, and the fixed offsets of the copies below rely on it.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected(std::string("The update public key is not valid"));
    MinisignKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<void, std::string> verify_minisign(const MinisignKey& key, std::string_view signature,
                                                 std::span<const std::uint8_t> data) {
    const std::string bad = "The update's signature is not valid";
    auto file = file_text(signature);
    if (!file) return std::unexpected(bad);
    auto lines = lines_of(*file);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature. The count is checked before any line is indexed.
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:")) return std::unexpected(bad);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (!lines[2].starts_with(kTrusted)) return std::unexpected(bad);
    auto sig = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // The signature line holds 2 algorithm bytes, 8 of key id and 64 of signature, 74 in all; the
    // global signature is a bare 64 bytes.
    if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::unexpected(bad);
    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    const bool plain = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!prehashed && !plain) return std::unexpected(bad);
    // Comparing ids first gives a wrong key its own message. A matching id proves nothing by
    // itself; the signature checks below decide.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2))
        return std::unexpected(std::string("The update was signed with a different key"));
    const std::span<const std::uint8_t> sig_bytes(sig->data() + 10, 64);
    // Declared outside the branch because message may point into it until the verification is
    // done.
    std::vector<std::uint8_t> digest;
    std::span<const std::uint8_t> message = data;
    if (prehashed) {
        auto d = blake2b512(data);
        if (!d) return std::unexpected(d.error());
        digest = std::move(*d);
        message = digest;
    }
    if (!ed25519_verify(key, sig_bytes, message)) return std::unexpected(bad);
    // The global signature covers the 64 signature bytes followed by the comment text without its
    // prefix. The algorithm bytes and key id are left out, and lines_of has already removed the
    // line ending; any other byte would make the check fail.
    std::vector<std::uint8_t> signed_comment(sig_bytes.begin(), sig_bytes.end());
    const auto comment = lines[2].substr(kTrusted.size());
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (!ed25519_verify(key, *global, signed_comment)) return std::unexpected(bad);
    return {};
}

}  // namespace lumra::platform::services
