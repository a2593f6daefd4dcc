// lumra-invoke: runs one command through the real dispatcher without a window.
//
//   lumra-invoke [--linger SECONDS] [--raw-out FILE] [--header NAME=VALUE]... [--body FILE]
//                COMMAND ['JSON-ARGS' | @FILE | -]
//   lumra-invoke --list
//
// The arguments come from the command line, from FILE (@FILE) or from standard input (-): one
// command-line argument is limited to 128 KiB, which a list of thousands of items passes.
// The answer goes to standard output as JSON (raw answers as bytes, or into FILE), events go
// to standard error as one JSON line each. Exit status: 0 for an answer, 1 for an error answer,
// 2 for an unknown command or unusable arguments to the tool itself.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "cards/volumes.h"
#include "core/files.h"
#include "core/json.h"
#include "core/runtime.h"
#include "platform/volumes/linux_volumes.h"
#include "shell/dispatcher.h"
#include "shell/headless_app.h"
#include "shell/request_json.h"

namespace {

using namespace lumra;

constexpr const char* kUsage =
    "usage: lumra-invoke [--linger SECONDS] [--raw-out FILE] [--header NAME=VALUE]... "
    "[--body FILE] COMMAND ['JSON-ARGS' | @FILE | -]\n"
    "       lumra-invoke --list\n"
    "Runs one Lumra command without a window. The answer goes to standard output, events to\n"
    "standard error as JSON lines. --body sends FILE as a raw request body. The arguments are\n"
    "read from FILE with @FILE and from standard input with -.\n";

[[noreturn]] void finish(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Runtime threads may still be parked; skip static destructors they could race with.
    std::_Exit(status);
}

[[noreturn]] void usage_error(const std::string& why) {
    std::fprintf(stderr, "lumra-invoke: %s\n%s", why.c_str(), kUsage);
    finish(2);
}

// The JSON arguments as given, or read from a file (@FILE) or standard input (-).
std::string argument_text(const std::string& given) {
    if (given == "-") {
        std::string text;
        char buf[65536];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) text.append(buf, n);
        if (std::ferror(stdin)) usage_error("can't read the arguments from standard input");
        return text;
    }
    if (given.size() > 1 && given[0] == '@') {
        const std::string file = given.substr(1);
        auto bytes = core::read_whole_file(file);
        if (!bytes) usage_error("can't read " + file + ": " + bytes.error());
        return std::string(bytes->begin(), bytes->end());
    }
    return given;
}

}  // namespace

int main(int argc, char** argv) {
    double linger = 0;
    std::string raw_out;
    std::string body_file;
    std::map<std::string, std::string, std::less<>> headers;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            finish(0);
        }
        if (a == "--list") {
            for (const auto& e : shell::command_table())
                std::printf("%.*s\n", static_cast<int>(e.name.size()), e.name.data());
            finish(0);
        }
        if (a.rfind("--", 0) != 0) break;
        if (i + 1 >= argc) usage_error(a + " needs a value");
        const std::string v = argv[++i];
        if (a == "--linger") {
            char* end = nullptr;
            linger = std::strtod(v.c_str(), &end);
            if (end == v.c_str() || *end != '\0' || !(linger >= 0)) usage_error("bad --linger value");
        } else if (a == "--raw-out") {
            raw_out = v;
        } else if (a == "--body") {
            body_file = v;
        } else if (a == "--header") {
            const auto eq = v.find('=');
            if (eq == std::string::npos) usage_error("--header wants NAME=VALUE");
            std::string name = v.substr(0, eq);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            headers[name] = v.substr(eq + 1);
        } else {
            usage_error("unknown option " + a);
        }
    }
    if (i >= argc) usage_error("no command given");
    const std::string command = argv[i++];
    const std::string args_text = argument_text(i < argc ? argv[i++] : "{}");
    if (i < argc) usage_error("too many arguments");

    shell::Payload payload;
    if (!body_file.empty()) {
        auto bytes = core::read_whole_file(body_file);
        if (!bytes) usage_error("can't read " + body_file + ": " + bytes.error());
        payload = shell::RawBody{std::move(*bytes), std::move(headers)};
    } else {
        auto v = shell::parse_request_json(args_text, "JSON-ARGS", command);
        if (!v) usage_error(v.error());
        payload = std::move(*v);
    }

    cards::set_volume_backend(platform::volumes::make_linux_volume_backend());

    std::mutex err_mutex;
    auto app = std::make_shared<shell::HeadlessApp>([&](std::string_view event, const std::string& payload_json) {
        std::string line = "{\"event\":";
        core::json::append_quoted(line, event);
        line += ",\"payload\":" + payload_json + "}\n";
        std::lock_guard lock(err_mutex);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    });

    std::promise<shell::CommandAnswer> answered;
    auto answer = answered.get_future();
    shell::CommandRequest request{command, std::move(payload), "main", app,
                                  shell::CommandResponder([&](shell::CommandAnswer a) { answered.set_value(std::move(a)); })};
    if (!shell::invoke_handler(std::move(request))) {
        std::fprintf(stderr, "lumra-invoke: %s\n", shell::command_not_found(command).c_str());
        finish(2);
    }

    const shell::CommandAnswer result = answer.get();
    int status = 0;
    if (const auto* j = std::get_if<shell::JsonAnswer>(&result)) {
        std::fwrite(j->text.data(), 1, j->text.size(), stdout);
        std::fputc('\n', stdout);
    } else if (const auto* r = std::get_if<shell::RawAnswer>(&result)) {
        if (raw_out.empty()) {
            std::fwrite(r->bytes.data(), 1, r->bytes.size(), stdout);
        } else {
            std::ofstream out(raw_out, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(r->bytes.data()), static_cast<std::streamsize>(r->bytes.size()));
            if (!out) {
                std::fprintf(stderr, "lumra-invoke: can't write %s\n", raw_out.c_str());
                finish(2);
            }
        }
    } else {
        const auto& e = std::get<shell::ErrorAnswer>(result);
        std::string text;
        core::json::append_quoted(text, e.message);
        std::fprintf(stdout, "%s\n", text.c_str());
        status = 1;
    }
    std::fflush(stdout);

    if (linger > 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(linger);
        while (core::rt::background_work_count() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    finish(status);
}
