// Culling and add-on commands. The add-on and chapter labels are not offered on this platform,
// so their status commands answer fixed values.
#include "analysis/cancel.h"
#include "shell/dispatcher.h"

namespace lumra::shell {

namespace {

struct AddonStatus {
    std::string state;
    std::uint64_t totalBytes = 0;
    std::uint64_t haveBytes = 0;
};
constexpr auto json_fields(std::type_identity<AddonStatus>) {
    using core::json::field;
    return std::tuple{field("state", &AddonStatus::state), field("totalBytes", &AddonStatus::totalBytes),
                      field("haveBytes", &AddonStatus::haveBytes)};
}

CommandAnswer set_flag(std::atomic<bool>& flag) {
    flag.exchange(true);
    return null_answer();
}

CommandAnswer cull_cancel(CommandRequest&) { return set_flag(analysis::cull_cancel_flag()); }
CommandAnswer cull_label_cancel(CommandRequest&) { return set_flag(analysis::cull_label_cancel_flag()); }
CommandAnswer liquid_addon_cancel(CommandRequest&) { return set_flag(analysis::liquid_addon_cancel_flag()); }
CommandAnswer cull_labels_available(CommandRequest&) { return JsonAnswer{"false"}; }
CommandAnswer liquid_addon_status(CommandRequest&) { return json_answer(AddonStatus{"unsupported", 0, 0}); }

constexpr CommandEntry kCommands[] = {
    {"cull_cancel", cull_cancel, nullptr},
    {"cull_label_cancel", cull_label_cancel, nullptr},
    {"cull_labels_available", cull_labels_available, nullptr},
    {"liquid_addon_cancel", liquid_addon_cancel, nullptr},
    {"liquid_addon_status", liquid_addon_status, nullptr},
};

}  // namespace

std::span<const CommandEntry> analysis_commands() { return kCommands; }

}  // namespace lumra::shell
