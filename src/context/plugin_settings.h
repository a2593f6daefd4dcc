// Settings the shell hands, unread, to its plug-ins: a map from plug-in name to a JSON value.
// Only "deep-link", "shell" and "updater" have an entry; the others run with their defaults.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumra::context {

class PluginSettings {
public:
    PluginSettings() = default;
    void insert(std::string name, nlohmann::json value);

    // The plug-in's value, or null when it has none.
    const nlohmann::json& get(std::string_view plugin) const;
    bool contains(std::string_view plugin) const;
    std::size_t size() const { return entries_.size(); }
    const std::map<std::string, nlohmann::json, std::less<>>& entries() const { return entries_; }

private:
    std::map<std::string, nlohmann::json, std::less<>> entries_;
};

// Where the updater looks for its manifest and the minisign public key (Base64 of the two-line
// key file) that update signatures are checked against; both are settings of the build.
std::string_view updater_endpoint();
// The base address of the service that takes device reports.
std::string_view device_report_service();
std::string_view updater_public_key();

// The shell plug-in's default open pattern, used when its `open` setting is true.
inline constexpr std::string_view kShellOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

PluginSettings plugin_settings();

}  // namespace lumra::context
