// State behind the synchronous transfer commands: cancelled download jobs and the start-up
// outcome that the device report sends.
#pragma once

#include <optional>
#include <string>

namespace lumra::transfers {

// Marks a download job as cancelled; its download treats every item as cancelled.
void cancel_download_job(const std::string& job_id);
bool is_download_cancelled(const std::string& job_id);
// Forgets the id when its download ends; answers whether it was there.
bool take_download_cancellation(const std::string& job_id);
inline void mark_job_cancelled(const std::string& job_id) { cancel_download_job(job_id); }
inline bool job_is_cancelled(const std::string& job_id) { return is_download_cancelled(job_id); }

// The first reported outcome of the run is kept: true sets the started flag; false stores
// the error text (empty when none) unless one is stored already.
void record_startup_outcome(bool ok, const std::optional<std::string>& error);
bool startup_ok();
std::optional<std::string> startup_error();
// Forgets the outcome (tests only).
void reset_startup_outcome_for_tests();

}  // namespace lumra::transfers
