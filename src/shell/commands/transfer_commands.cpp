// Transfer and reporting commands.
#include "shell/dispatcher.h"
#include "transfers/job_state.h"

namespace lumra::shell {

namespace {

CommandAnswer cancel_download(CommandRequest& req) {
    auto job_id = arg<std::string>(req, "jobId");
    if (!job_id) return job_id.error();
    transfers::cancel_download_job(*job_id);
    return null_answer();
}

CommandAnswer report_startup(CommandRequest& req) {
    auto ok = arg<bool>(req, "ok");
    if (!ok) return ok.error();
    auto error = arg<std::optional<std::string>>(req, "error");
    if (!error) return error.error();
    transfers::record_startup_outcome(*ok, *error);
    return null_answer();
}

constexpr CommandEntry kCommands[] = {
    {"cancel_download", cancel_download, nullptr},
    {"report_startup", report_startup, nullptr},
};

}  // namespace

std::span<const CommandEntry> transfer_commands() { return kCommands; }

}  // namespace lumra::shell
