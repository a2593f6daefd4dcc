#include "shell/dispatcher.h"

namespace lumra::shell {

std::span<const CommandEntry> analysis_commands() { return {}; }

}  // namespace lumra::shell
