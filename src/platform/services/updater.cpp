/*
 * Looks for a newer version in manifests fetched from the configured endpoints, and downloads its
 * package on request. A successful check stores the package's address and signature under a new
 * resource id; download takes that id, fetches the package and keeps the bytes once the signature
 * verifies. The found updates sit in one table shared by all callers behind a mutex, which is not
 * held during network transfers. Network access goes through the Fetch passed in, so the logic
 * does not depend on a particular transport.
 */
#include "platform/services/updater.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <span>

#include "context/app_config.h"
#include "core/errors.h"
#include "platform/services/minisign.h"
#include "platform/services/resource_ids.h"

namespace lumra::platform::services {

namespace {

using Json = core::json::Value;

// Body limits in bytes: 1u << 20 is 1,048,576 (1 MiB) for a manifest, and 1 << 30 is 1 GiB for a
// package. update_request() chooses between them.
constexpr std::uint64_t kMaxManifest = 1u << 20;
constexpr std::uint64_t kMaxPackage = std::uint64_t{1} << 30;
constexpr std::chrono::minutes kManifestTimeLimit{2};
constexpr std::chrono::minutes kPackageTimeLimit{60};

// Created by check() with empty bytes; download() fills them in later. The entry lives until
// close_update() erases it.
struct Update {
    std::string version;
    std::string url;
    std::string signature;
    std::string bytes; // only after the signature verified
};

// The mutex guards the map and its entries. Code that needs an entry across a transfer copies the
// fields it wants and looks the id up again afterwards.
struct Updates {
    std::mutex mutex;
    std::map<std::uint64_t, Update> by_rid;
};
Updates& updates() {
    static Updates u;
    return u;
}

bool is_https(std::string_view url) {
    if (url.size() < 8) return false;
    std::string scheme(url.substr(0, 8));
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "https://";
}

// Chosen when compiling, from the processor the program is built for; the result must match a key
// under `platforms` in the manifest.
std::string target_name() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#else
    return "linux-unknown";
#endif
}

// Drops one leading `v`, so `v1.2.3` and `1.2.3` parse alike.
std::string version_text(const std::string& v) { return v.starts_with('v') ? v.substr(1) : v; }

// Tries the endpoints in order. A failed fetch or an unusable manifest moves on to the next one,
// and the first usable manifest settles the answer.
std::expected<std::string, std::string> check(const UpdaterConfig& config, const Fetch& fetch) {
    if (config.endpoints.empty()) return std::unexpected(std::string("No update endpoint is configured"));
    auto current = context::parse_semver(version_text(config.current_version));
    if (!current) return std::unexpected("This build's version is not valid: " + current.error());
    std::string last_error;
    for (const auto& endpoint : config.endpoints) {
        if (!is_https(endpoint)) {
            last_error = "The update endpoint must use https: " + endpoint;
            continue;
        }
        auto response = fetch(endpoint);
        if (!response) {
            last_error = "Could not check for updates: " + response.error();
            continue;
        }
        if (response->status != 200) {
            last_error = "Could not check for updates: " + core::http::status_text(response->status);
            continue;
        }
        auto manifest = Json::parse(response->body, nullptr, false);
        if (manifest.is_discarded() || !manifest.is_object() || !manifest.contains("version") ||
            !manifest["version"].is_string()) {
            last_error = "The update manifest is not valid";
            continue;
        }
        const auto raw_version = manifest["version"].get<std::string>();
        auto version = context::parse_semver(version_text(raw_version));
        if (!version) {
            last_error = "The update manifest's version is not valid";
            continue;
        }
        // A version that is not newer ends the whole check, without asking later endpoints. With
        // 0.5.70 running, an offered 0.5.70 answers null and 0.5.71 goes on.
        if (!(*version > *current)) return std::string("null");
        const Json* platform = nullptr;
        if (auto p = manifest.find("platforms"); p != manifest.end() && p->is_object())
            if (auto t = p->find(config.target); t != p->end() && t->is_object()) platform = &*t;
        if (platform == nullptr) {
            last_error = "The update manifest has no package for " + config.target;
            continue;
        }
        // A missing member becomes null here, which the string test below rejects together with
        // wrongly typed ones.
        auto url = platform->value("url", Json()), sig = platform->value("signature", Json());
        if (!url.is_string() || !sig.is_string()) {
            last_error = "The update manifest is not valid";
            continue;
        }
        Update u{version->to_string(), url.get<std::string>(), sig.get<std::string>(), {}};
        const auto rid = next_resource_id();
        // Built before `u` is moved into the table, since it still reads `u.version`.
        Json answer = {{"rid", rid},
                       {"currentVersion", current->to_string()},
                       {"version", u.version},
                       {"date", manifest.value("pub_date", Json())},
                       {"body", manifest.value("notes", Json())},
                       {"rawJson", manifest}};
        {
            std::lock_guard lock(updates().mutex);
            updates().by_rid.emplace(rid, std::move(u));
        }
        return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    // Never empty here: there is at least one endpoint, and each `continue` above sets the text
    // first.
    return std::unexpected(last_error);
}

std::expected<std::string, std::string> download(const Json& args, const UpdaterConfig& config, const Fetch& fetch) {
    // The id must be a JSON unsigned integer: 3 is accepted, while -3, 3.5 and "3" are refused.
    if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned())
        return std::unexpected(std::string("invalid args `rid` for command `plugin:updater|download`: expected u64"));
    const auto rid = args["rid"].get<std::uint64_t>();
    Update u;
    {
        // Held just long enough to copy two fields, so other update commands are not blocked while
        // the package downloads.
        std::lock_guard lock(updates().mutex);
        auto it = updates().by_rid.find(rid);
        if (it == updates().by_rid.end()) return std::unexpected(std::string("The update resource is not open"));
        u.url = it->second.url;
        u.signature = it->second.signature;
    }
    // This address comes from the manifest, not from the settings, so check()'s test of the
    // endpoint says nothing about it.
    if (!is_https(u.url)) return std::unexpected("The update package must be fetched over https: " + u.url);
    // Parsed before the transfer, so an unusable key fails without downloading anything.
    auto key = parse_minisign_key(config.pubkey);
    if (!key) return std::unexpected(key.error());
    auto response = fetch(u.url);
    if (!response) return std::unexpected("Could not download the update: " + response.error());
    if (response->status != 200)
        return std::unexpected("Could not download the update: " + core::http::status_text(response->status));
    std::string bytes = std::move(response->body);
    // A view into `bytes`, which must stay unmoved until the signature has been verified.
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    if (auto ok = verify_minisign(*key, u.signature, data); !ok)
        return std::unexpected("The downloaded update was discarded: " + ok.error());
    std::lock_guard lock(updates().mutex);
    // The update may have been closed during the transfer, so the id is looked up again; if it is
    // gone, the package is dropped.
    auto it = updates().by_rid.find(rid);
    if (it != updates().by_rid.end()) it->second.bytes = std::move(bytes);
    return std::string("null");
}

}  // namespace

// Entries of the wrong type are skipped silently. Without a usable endpoint the list stays empty,
// and check() then answers with an error.
UpdaterConfig updater_config(const Json& settings, std::string_view current_version) {
    UpdaterConfig c;
    c.current_version = std::string(current_version);
    c.target = target_name();
    if (!settings.is_object()) return c;
    if (auto e = settings.find("endpoints"); e != settings.end() && e->is_array())
        for (const auto& url : *e)
            if (url.is_string()) c.endpoints.push_back(url.get<std::string>());
    if (auto k = settings.find("pubkey"); k != settings.end() && k->is_string()) c.pubkey = k->get<std::string>();
    return c;
}

core::http::Request update_request(const std::string& url) {
    core::http::Request req;
    req.url = url;
    req.https_only = true;
    req.connect_timeout = std::chrono::seconds(30);
    // The ending of the address alone picks the limits: `latest.json` gets 2 minutes and 1 MiB,
    // any other ending 60 minutes and 1 GiB.
    const bool manifest = url.ends_with(".json");
    req.timeout = manifest ? kManifestTimeLimit : kPackageTimeLimit;
    req.max_body_bytes = manifest ? kMaxManifest : kMaxPackage;
    return req;
}

Fetch https_fetch() {
    return [](const std::string& url) -> std::expected<core::http::Response, std::string> {
        if (!is_https(url)) return std::unexpected("only https addresses are fetched: " + url);
        auto r = core::http::perform(update_request(url));
        if (!r) return std::unexpected(r.error().message);
        return std::move(*r);
    };
}

std::expected<std::string, std::string> updater_command(std::string_view command, const Json& args,
                                                        const UpdaterConfig& config, const Fetch& fetch) {
    try {
        if (command == "check") return check(config, fetch);
        if (command == "download") return download(args, config, fetch);
        if (command == "install" || command == "download_and_install")
            return std::unexpected(std::string(kInstallUnsupported));
        return std::unexpected("Unknown updater command " + std::string(command));
    } catch (const std::bad_alloc&) {
        // This handler must come first, because bad_alloc is itself a std::exception and the next
        // one would take it.
        return std::unexpected("The updater failed: " + core::system_error_text(ENOMEM));
    } catch (const std::exception& e) {
        return std::unexpected("The updater failed: " + std::string(e.what()));
    }
}

bool close_update(std::uint64_t rid) {
    std::lock_guard lock(updates().mutex);
    return updates().by_rid.erase(rid) > 0;
}

// Returns a copy, which stays valid after the update is closed. An unknown id and an update not
// yet downloaded both give an empty result.
std::vector<std::uint8_t> downloaded_update(std::uint64_t rid) {
    std::lock_guard lock(updates().mutex);
    auto it = updates().by_rid.find(rid);
    if (it == updates().by_rid.end()) return {};
    return std::vector<std::uint8_t>(it->second.bytes.begin(), it->second.bytes.end());
}

}  // namespace lumra::platform::services
