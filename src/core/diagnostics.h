// Diagnostic lines on standard error: "[source] text", one line each, written whole, so they
// never split or merge with the JSON event lines that lumra-invoke writes to the same stream.
#pragma once

#include <string_view>

namespace lumra::core {

// Line breaks inside the text become spaces; the line goes out in a single write.
void diagnostic(std::string_view source, std::string_view text);

}  // namespace lumra::core
