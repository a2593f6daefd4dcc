/*
 * Keeps two pieces of process-wide state behind plain functions: the ids of cancelled downloads
 * and the start-up outcome. Each sits in a function-local static, built on first use, and its
 * strings are touched only under its own mutex. A cancelled id stays in the set until
 * take_download_cancellation removes it.
 */
#include "transfers/job_state.h"

#include <atomic>
#include <mutex>
#include <set>

namespace lumra::transfers {

namespace {

struct Downloads {
    std::mutex mutex;
    std::set<std::string, std::less<>> cancelled;
};

Downloads& downloads() {
    static Downloads d;
    return d;
}

struct Startup {
    std::atomic<bool> ok{false};
    std::mutex mutex;
    std::optional<std::string> error;
};

Startup& startup() {
    static Startup s;
    return s;
}

}  // namespace

void cancel_download_job(const std::string& job_id) {
    auto& d = downloads();
    std::lock_guard lock(d.mutex);
    d.cancelled.insert(job_id);
}

bool is_download_cancelled(const std::string& job_id) {
    auto& d = downloads();
    std::lock_guard lock(d.mutex);
    return d.cancelled.contains(job_id);
}

bool take_download_cancellation(const std::string& job_id) {
    auto& d = downloads();
    std::lock_guard lock(d.mutex);
    return d.cancelled.erase(job_id) > 0;
}

// The flag and the error text are independent: a success after a failure leaves the stored text,
// and a later failure leaves the flag set.
void record_startup_outcome(bool ok, const std::optional<std::string>& error) {
    auto& s = startup();
    if (ok) {
        s.ok.exchange(true);
        return;
    }
    std::lock_guard lock(s.mutex);
    if (!s.error) s.error = error.value_or("");
}

bool startup_ok() { return startup().ok.load(); }

void reset_startup_outcome_for_tests() {
    auto& s = startup();
    s.ok.exchange(false);
    std::lock_guard lock(s.mutex);
    s.error.reset();
}

std::optional<std::string> startup_error() {
    auto& s = startup();
    std::lock_guard lock(s.mutex);
    return s.error;
}

}  // namespace lumra::transfers
