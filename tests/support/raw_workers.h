// The RAW decoder's worker processes as tests see them: which of this process's children are
// workers and whether any is running, and shorter time limits for the test at hand.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cards/raw_decoder.h"

namespace lumra::test {

struct WorkerProcess {
    pid_t pid;
    char state;  // 'R' running, 'S' sleeping, ...
};

// A process's state letter from /proc ('Z' for a zombie), or 0 when it is gone.
inline char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// This process's children that are RAW workers (the kernel keeps 15 characters of the name).
inline std::vector<WorkerProcess> raw_worker_children() {
    std::vector<WorkerProcess> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* e = ::readdir(proc)) {
        const std::string name = e->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in("/proc/" + name + "/stat");
        std::string line;
        std::getline(in, line);
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        char state = '?';
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
        if (ppid == ::getpid() && comm == "lumra-raw-worke")
            found.push_back({static_cast<pid_t>(std::stol(name)), state});
    }
    ::closedir(proc);
    return found;
}

// Other settings for the life of the object, then the previous ones again.
class RawWorkerSettingsFor {
public:
    explicit RawWorkerSettingsFor(const cards::RawWorkerSettings& s)
        : saved_(cards::raw_worker_settings()) {
        cards::configure_raw_workers(s);
    }
    ~RawWorkerSettingsFor() { cards::configure_raw_workers(saved_); }
    RawWorkerSettingsFor(const RawWorkerSettingsFor&) = delete;
    RawWorkerSettingsFor& operator=(const RawWorkerSettingsFor&) = delete;

private:
    cards::RawWorkerSettings saved_;
};

// The current settings with a short limit for reading metadata (and previews), and for
// developing too when `develop` is given. Sanitizer builds develop slowly: a short development
// limit suits only files that never get that far.
inline cards::RawWorkerSettings short_raw_limits(
    std::chrono::milliseconds metadata, std::optional<std::chrono::milliseconds> develop = {}) {
    auto s = cards::raw_worker_settings();
    s.metadata_limit = metadata;
    if (develop) s.develop_limit = *develop;
    return s;
}

}  // namespace lumra::test
