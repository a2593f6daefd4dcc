// The RAW decoder's worker process: the program starts a few of these and asks them to read
// camera files, so that a file that hangs or crashes the decoder costs one of them.
#include <cstdlib>
#include <string_view>

#include "cards/raw_worker.h"

int main(int argc, char** argv) {
    constexpr std::string_view kParent = "--parent=";
    if (argc != 2 || !std::string_view(argv[1]).starts_with(kParent)) return 2;
    const long parent = std::strtol(argv[1] + kParent.size(), nullptr, 10);
    if (parent <= 1) return 2;
    return lumra::cards::serve_raw_requests(static_cast<pid_t>(parent));
}
