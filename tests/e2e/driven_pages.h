// Pages driven by a script of ours: the interface as the program packs it with a driver module
// loaded after its own, and the steps the driver reports on the host's standard output as
// "REPORT {json}" lines.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "import_host.h"

namespace lumra::e2e {

// ui/ copied to `pages`, with tests/e2e/<driver>/driver.js and the drivers' shared kit beside
// it and the driver loaded from index.html.
inline void make_driven_pages(const std::filesystem::path& pages, std::string_view driver) {
    namespace fs = std::filesystem;
    const fs::path source = LUMRA_SOURCE_DIR;
    fs::copy(source / "ui", pages, fs::copy_options::recursive);
    fs::copy_file(source / "tests/e2e" / driver / "driver.js", pages / "e2e-driver.js");
    fs::copy_file(source / "tests/e2e/driver_kit.js", pages / "e2e-driver-kit.js");
    std::stringstream text;
    text << std::ifstream(pages / "index.html", std::ios::binary).rdbuf();
    std::string html = text.str();
    const auto at = html.find("</head>");
    ASSERT_NE(at, std::string::npos);
    html.insert(at, "<script type=\"module\" src=\"/e2e-driver.js\"></script>\n");
    std::ofstream(pages / "index.html", std::ios::binary) << html;
}

// This test binary started as the interface host over `pages`, in a session bus of its own.
inline std::unique_ptr<Child> start_driven_host(const std::filesystem::path& pages,
                                                std::map<std::string, std::string> env) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    return std::make_unique<Child>(
        std::vector<std::string>{"dbus-run-session", "--", self, kInterfaceHostFlag, pages.string()},
        std::move(env));
}

// The step the driver reported under `name`, if it has.
inline std::optional<nlohmann::json> driver_report(const Child& host, std::string_view name) {
    for (const auto& line : host.lines()) {
        if (!line.starts_with("REPORT ")) continue;
        auto j = nlohmann::json::parse(line.substr(7), nullptr, false);
        if (j.is_object() && j.value("name", "") == name) return j;
    }
    return std::nullopt;
}

inline bool wait_driver_report(Child& host, std::string_view name, std::chrono::milliseconds timeout) {
    auto want = [&](const std::string& l) {
        return l.starts_with("REPORT ") && l.find("\"name\":\"" + std::string(name) + "\"") != std::string::npos;
    };
    return driver_report(host, name) || host.wait_for_line(want, timeout).has_value();
}

inline void expect_driver_step(Child& host, std::string_view name) {
    auto r = driver_report(host, name);
    ASSERT_TRUE(r) << "the screen never reported " << name << "\nstderr:\n" << host.stderr_text();
    EXPECT_EQ((*r)["ok"], true) << name << ": " << r->dump(2);
}

}  // namespace lumra::e2e
