// The command dispatcher: every request from the interface reaches its command by name.
#pragma once

#include <span>
#include <string_view>

#include "core/runtime.h"
#include "shell/command.h"

namespace lumra::shell {

// A synchronous command answers inside the dispatcher call; an asynchronous one runs as a
// task on the shared runtime and owns the whole request.
using SyncHandler = CommandAnswer (*)(CommandRequest& request);
using AsyncHandler = core::rt::Task<CommandAnswer> (*)(CommandRequest request);

struct CommandEntry {
    std::string_view name;
    SyncHandler sync = nullptr;
    AsyncHandler async = nullptr;
};

// The command rows, one list per subsystem (src/shell/commands/).
std::span<const CommandEntry> shell_commands();
std::span<const CommandEntry> card_commands();
std::span<const CommandEntry> analysis_commands();
std::span<const CommandEntry> media_commands();
std::span<const CommandEntry> transfer_commands();

// Takes the request when its name is a command (it is then answered now or later) and
// returns true; returns false for any other name, leaving the not-found answer to the shell.
bool invoke_handler(CommandRequest&& request);

// The entry for a name, or null.
const CommandEntry* find_command(std::string_view name);

// Every command name, sorted.
std::span<const CommandEntry> command_table();

// "command <name> not found", the shell's own answer for a name the dispatcher doesn't take.
std::string command_not_found(std::string_view name);

}  // namespace lumra::shell
