/*
 * Runs the application's interface in a child process with a few extra commands for the test's
 * page. The page folder is packed into an asset table, the table goes into the application
 * context, and the builder's command handler is wrapped before the shell takes both over. Commands
 * the wrapper doesn't answer itself go on to the original handler. Results travel to the parent
 * test as prefixed lines on standard output, while settings come in through environment variables.
 */
#include "import_host.h"
#include "fixture_host.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "cards/volumes.h"
#include "context/asset_pack.h"
#include "platform/desktop/desktop_shell.h"
#include "platform/volumes/linux_volumes.h"
#include "shell/dispatcher.h"

extern char** environ;

namespace lumra::e2e {

namespace {

void print_line(const std::string& line) { print_host_line(line); }

// An unset variable reads as empty text, since a std::string must not be built from a null
// pointer.
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

// A name the page chose becomes a file name: letters, digits and '-' only.
bool plain_name(const std::string& name) {
    // The name becomes part of a path, so "import-listed" passes while "../x", capitals, empty
    // names and names over 40 characters are refused.
    if (name.empty() || name.size() > 40) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// ImageMagick's import of the whole screen, run without a shell.
std::string take_screenshot(const std::string& file) {
    std::vector<std::string> argv = {"import", "-window", "root", file};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    // Gives an empty string on success and otherwise the text sent back to the page as the error.
    if (posix_spawnp(&pid, "import", nullptr, nullptr, args.data(), environ) != 0)
        return "import could not be started";
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "import failed";
    return {};
}

}  // namespace

int run_interface_host(const std::string& pages_dir) {
    auto packed = context::pack_folder(pages_dir, 1);
    if (!packed) {
        std::fprintf(stderr, "interface host: %s\n", packed.error().c_str());
        return 2;
    }
    // Static, so the packed pages last until the process ends rather than until this function
    // returns.
    static context::PackedAssetTable table(std::move(*packed));

    context::ContextInputs inputs;
    inputs.assets = table.table();
    auto context = context::assemble_app_context(std::move(inputs));
    if (!context) {
        std::fprintf(stderr, "interface host: %s\n", context.error().c_str());
        return 2;
    }

    // The volumes as the program sees them; the media roots follow $USER.
    cards::set_volume_backend(platform::volumes::make_linux_volume_backend());

    shell::AppBuilder builder = shell::app_builder();
    // The original handler is moved into the lambda before the assignment replaces it, so it stays
    // callable as `product`.
    builder.handler = [product = std::move(builder.handler)](shell::CommandRequest&& req) {
        // Null when the payload isn't a JSON value; a report or screenshot request then falls
        // through to the original handler.
        auto* args = std::get_if<core::json::Value>(&req.payload);
        if (req.command == "e2e_report" && args != nullptr) {
            print_line("REPORT " + args->dump());
            std::move(req.responder).respond(shell::null_answer());
            return true;
        }
        if (req.command == "e2e_config") {
            std::move(req.responder).respond(shell::JsonAnswer{env_text("LUMRA_E2E_CONFIG")});
            return true;
        }
        if (req.command == "e2e_screenshot" && args != nullptr) {
            const std::string name = args->value("name", std::string());
            if (!plain_name(name)) {
                std::move(req.responder).respond(shell::error_answer("bad screenshot name"));
                return true;
            }
            // The main loop keeps painting while the screen is read.
            std::thread([file = env_text("LUMRA_E2E_SHOTS") + "/" + name + ".png",
                         responder = std::move(req.responder)]() mutable {
                // The thread owns the path and the responder, because the handler has returned by
                // the time the picture is done. The lambda is mutable so that the responder can be
                // moved out for its answer.
                const std::string failure = take_screenshot(file);
                std::move(responder).respond(failure.empty() ? shell::null_answer()
                                                             : shell::error_answer(failure));
            }).detach();
            return true;
        }
        return product(std::move(req));
    };
    builder.on_page_load = [](const shell::AppHandle&, const shell::PageLoad& load) {
        // Page loads share the output with the reports; the first word tells the reader which kind
        // of line it has.
        print_line("LOADED " + load.window_label + " " + load.url);
    };

    auto shell = platform::make_desktop_shell();
    return shell->run(std::move(builder), std::move(*context));
}

}  // namespace lumra::e2e
