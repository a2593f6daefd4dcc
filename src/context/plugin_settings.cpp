/*
 * Holds a name-to-JSON map and fills it with fixed values and with the updater's endpoint and key,
 * which come from build macros.
 */
#include "context/plugin_settings.h"

#include "context/build_settings.h"

namespace lumra::context {

void PluginSettings::insert(std::string name, nlohmann::json value) {
    entries_.insert_or_assign(std::move(name), std::move(value));
}

const nlohmann::json& PluginSettings::get(std::string_view plugin) const {
    // A static null gives callers a valid reference when the name is absent. An entry that stores
    // null looks the same here; `contains` tells them apart.
    static const nlohmann::json kNull;
    auto it = entries_.find(plugin);
    return it == entries_.end() ? kNull : it->second;
}

bool PluginSettings::contains(std::string_view plugin) const {
    return entries_.find(plugin) != entries_.end();
}

std::string_view updater_endpoint() { return LUMRA_UPDATER_ENDPOINT; }
std::string_view device_report_service() { return LUMRA_DEVICE_REPORT_SERVICE; }
std::string_view updater_public_key() { return LUMRA_UPDATER_PUBKEY; }

PluginSettings plugin_settings() {
    using nlohmann::json;
    PluginSettings s;
    // The explicit array makes "schemes" a list of one string.
    s.insert("deep-link", json{{"desktop", json{{"schemes", json::array({"lumra"})}}}});
    s.insert("shell", json{{"open", true}});
    s.insert("updater", json{{"active", true},
                             {"endpoints", json::array({std::string(updater_endpoint())})},
                             {"pubkey", std::string(updater_public_key())}});
    return s;
}

}  // namespace lumra::context
