#include "core/diagnostics.h"

#include <cerrno>
#include <string>

#include <unistd.h>

namespace lumra::core {

void diagnostic(std::string_view source, std::string_view text) {
    std::string line;
    line.reserve(source.size() + text.size() + 4);
    line += '[';
    line += source;
    line += "] ";
    for (const char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    while (line.size() > source.size() + 3 && line.back() == ' ') line.pop_back();
    line += '\n';
    // One write(2) of the whole line: stdio could split it, and other threads write events.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace lumra::core
