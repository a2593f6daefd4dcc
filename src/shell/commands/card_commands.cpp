#include "shell/dispatcher.h"

namespace lumra::shell {

std::span<const CommandEntry> card_commands() { return {}; }

}  // namespace lumra::shell
