// Card-import commands.
#include "cards/copy.h"
#include "cards/import_state.h"
#include "shell/dispatcher.h"

namespace lumra::shell {

namespace {

using core::rt::Task;

Task<CommandAnswer> card_import_copy(CommandRequest req) {
    auto items = arg<std::vector<cards::CopyItem>>(req, "items");
    if (!items) co_return items.error();
    AppHandle app = req.app;
    auto progress = [app](const cards::CopyProgress& p) {
        if (app) (void)emit(*app, "card-import://copy-progress", p);
    };
    auto copied = co_await cards::copy_items(std::move(*items), std::move(progress));
    if (!copied) co_return error_answer(std::move(copied.error()));
    co_return json_answer(*copied);
}

CommandAnswer card_import_cancel(CommandRequest&) {
    cards::card_import_cancel_flag().exchange(true);
    return null_answer();
}

CommandAnswer card_import_current(CommandRequest&) { return json_answer(cards::detected_cards_snapshot()); }

constexpr CommandEntry kCommands[] = {
    {"card_import_cancel", card_import_cancel, nullptr},
    {"card_import_copy", nullptr, card_import_copy},
    {"card_import_current", card_import_current, nullptr},
};

}  // namespace

std::span<const CommandEntry> card_commands() { return kCommands; }

}  // namespace lumra::shell
