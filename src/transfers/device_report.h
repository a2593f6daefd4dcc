// The device report: once per start, which machine and version this is and whether the
// window came up; during the run, batches of the errors the interface caught. Both are posted
// to the service's "/desktop/device-report"; nothing here ever fails outward.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace lumra::transfers {

struct DeviceReportSettings {
    // The service's base address: https, or http to a loopback address (tests).
    std::string service;
    std::string ca_file;  // certificates to trust instead of the system's (tests)
    std::optional<std::filesystem::path> data_dir;
    std::string app_version;
    std::optional<std::string> webkit_version;
    std::chrono::milliseconds poll{500};
    std::chrono::milliseconds startup_limit{20'000};
    std::chrono::milliseconds batch_delay{3'000};
    std::chrono::milliseconds request_timeout{15'000};
};

// Sets what both reports use; called by start-up before either is sent.
void configure_device_report(DeviceReportSettings settings);

// Starts the start-up report task on the runtime and returns at once. It waits (in poll
// steps, up to startup_limit) for the interface to report its start, then posts once.
void start_device_report();

// Queues one of the interface's errors: the first 2,000 characters, each distinct message
// once, at most 30 per run, sent in one batch batch_delay after the first of a batch.
void record_client_error(const std::string& window, const std::string& message);

// The stored install id, or a new one (32 lowercase hex digits) written for later runs.
std::optional<std::string> read_install_id(const std::optional<std::filesystem::path>& data_dir);
// The signed-in user's token from lumra-data.json (auth_tokens.token), if any.
std::optional<std::string> read_auth_token(const std::optional<std::filesystem::path>& data_dir);

// Forgets the run's client errors and configuration (tests only).
void reset_device_report_for_tests();

}  // namespace lumra::transfers
