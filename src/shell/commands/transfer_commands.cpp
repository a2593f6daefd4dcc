#include "shell/dispatcher.h"

namespace lumra::shell {

std::span<const CommandEntry> transfer_commands() { return {}; }

}  // namespace lumra::shell
