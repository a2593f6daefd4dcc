/*
 * Finds a command by name, runs it and passes the answer to the request's responder. The rows of
 * the five subsystems are merged into one sorted table on first use, and a binary search finds the
 * entry. A synchronous command is answered before the call returns; an asynchronous one is handed
 * to the runtime as a task. An exception from either kind becomes an error answer.
 */
#include "shell/dispatcher.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace lumra::shell {

namespace {

// No command name is shorter or longer; other lengths match nothing without a lookup.
constexpr std::size_t kShortestName = 9;
constexpr std::size_t kLongestName = 27;

std::vector<CommandEntry> build_table() {
    std::vector<CommandEntry> all;
    for (auto part : {shell_commands(), card_commands(), analysis_commands(), media_commands(),
                      transfer_commands()})
        all.insert(all.end(), part.begin(), part.end());
    // The search in find_command needs this order, and it puts equal names side by side, so
    // comparing neighbours finds a duplicate.
    std::ranges::sort(all, {}, &CommandEntry::name);
    for (std::size_t i = 1; i < all.size(); ++i) {
        if (all[i].name == all[i - 1].name) {
            std::fprintf(stderr, "[dispatcher] command %.*s registered twice\n",
                         static_cast<int>(all[i].name.size()), all[i].name.data());
            std::abort();
        }
    }
    return all;
}

core::rt::Task<void> run_async(AsyncHandler handler, CommandRequest request) {
    // Taken out first, because the request itself moves into the handler and the answer is sent
    // after that.
    CommandResponder responder = std::move(request.responder);
    CommandAnswer answer;
    try {
        answer = co_await handler(std::move(request));
    } catch (...) {
        // Bodies return their failures; this only catches a fault that escaped one.
        answer = error_answer(core::rt::join_failure_text(std::current_exception()));
    }
    std::move(responder).respond(std::move(answer));
}

}  // namespace

std::span<const CommandEntry> command_table() {
    static const std::vector<CommandEntry> table = build_table();
    return table;
}

const CommandEntry* find_command(std::string_view name) {
    if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
    const auto table = command_table();
    auto it = std::ranges::lower_bound(table, name, {}, &CommandEntry::name);
    if (it == table.end() || it->name != name) return nullptr;
    return &*it;
}

bool invoke_handler(CommandRequest&& request) {
    const CommandEntry* entry = find_command(request.command);
    // Nothing has been moved out of the request yet, so the caller can still answer it.
    if (entry == nullptr) return false;
    if (entry->sync != nullptr) {
        CommandAnswer answer;
        try {
            answer = entry->sync(request);
        } catch (...) {
            answer = error_answer(core::rt::join_failure_text(std::current_exception()));
        }
        std::move(request.responder).respond(std::move(answer));
        return true;
    }
    core::rt::spawn(run_async(entry->async, std::move(request)));
    return true;
}

std::string command_not_found(std::string_view name) {
    return "command " + std::string(name) + " not found";
}

}  // namespace lumra::shell
