// The shell with a fixture interface: the real desktop shell and start-up pieces, serving the
// pages of tests/e2e/pages and a few fixture commands through which the pages report. Each
// report is one line "REPORT <json>" on standard output; a page of another origin, served on
// loopback, reports what it could reach as "REMOTE <query>"; every finished page load is
// "LOADED <window> <url>".
#include "fixture_host.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "context/asset_pack.h"
#include "http_server.h"
#include "platform/desktop/desktop_shell.h"
#include "platform/desktop/gtk_shell.h"
#include "platform/desktop/tray.h"
#include "shell/dispatcher.h"

namespace lumra::e2e {

void print_host_line(const std::string& line) {
    static std::mutex out_mutex;
    std::lock_guard lock(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

namespace {

void print_line(const std::string& line) { print_host_line(line); }

constexpr const char* kRemotePage = R"(<!doctype html><html><body><script>
const result = { bridge: typeof window.__LUMRA__, deliver: typeof window.__LUMRA_DELIVER__ };
const call = (mode, type) => fetch('app://localhost/__ipc/e2e_report', {
  method: 'POST', mode, headers: { 'Content-Type': type, 'X-Lumra-Bridge': 'guess' },
  body: JSON.stringify({ name: 'remote-invoke', ok: true }),
}).then((r) => String(r.status), (e) => 'failed');
Promise.all([call('cors', 'application/json'), call('no-cors', 'text/plain')]).then(([cors, opaque]) => {
  result.cors = cors; result.opaque = opaque;
  return fetch('/result?' + new URLSearchParams(result));
});
</script></body></html>)";

}  // namespace

int run_fixture_host(const std::string& pages_dir, std::vector<std::string> args) {
    auto packed = context::pack_folder(pages_dir, 1);
    if (!packed) {
        std::fprintf(stderr, "fixture host: %s\n", packed.error().c_str());
        return 2;
    }
    static context::PackedAssetTable table(std::move(*packed));

    static lumra::testing::LoopbackServer remote;
    remote.routes().Get("/remote.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kRemotePage, "text/html");
    });
    remote.routes().Get("/result", [](const httplib::Request& req, httplib::Response& res) {
        std::string line = "REMOTE";
        for (const auto& [k, v] : req.params) line += " " + k + "=" + v;
        print_line(line);
        res.set_content("ok", "text/plain");
    });
    remote.start();
    static const std::string remote_url = remote.url("/remote.html");

    context::ContextInputs inputs;
    inputs.assets = table.table();
    auto context = context::assemble_app_context(std::move(inputs));
    if (!context) {
        std::fprintf(stderr, "fixture host: %s\n", context.error().c_str());
        return 2;
    }

    shell::AppBuilder builder = shell::app_builder();
    builder.handler = [](shell::CommandRequest&& req) {
        using shell::CommandAnswer;
        auto* args = std::get_if<core::json::Value>(&req.payload);
        CommandAnswer answer;
        if (req.command == "e2e_report" && args != nullptr) {
            print_line("REPORT " + args->dump());
            answer = shell::null_answer();
        } else if (req.command == "e2e_echo" && args != nullptr) {
            answer = shell::JsonAnswer{args->dump()};
        } else if (req.command == "e2e_config") {
            core::json::Value v = {{"remoteUrl", remote_url}};
            answer = shell::JsonAnswer{v.dump()};
        } else if (req.command == "e2e_raw_echo") {
            auto* raw = std::get_if<shell::RawBody>(&req.payload);
            if (raw == nullptr) {
                answer = shell::error_answer("expected a raw body");
            } else {
                auto bytes = raw->bytes;
                auto probe = raw->header("x-probe").value_or("");
                bytes.insert(bytes.end(), probe.begin(), probe.end());
                answer = shell::RawAnswer{std::move(bytes)};
            }
        } else if (req.command == "e2e_session") {
            // What a second start needs to reach this instance: the same session bus.
            const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
            print_line(std::string("BUS ") + (bus != nullptr ? bus : ""));
            // The tray's indicator is exported on this connection.
            if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
                print_line(std::string("BUSNAME ") + g_dbus_connection_get_unique_name(c));
                g_object_unref(c);
            }
            answer = shell::null_answer();
        } else if (req.command == "e2e_tray_choose" && args != nullptr) {
            // Stands in for a click in the tray menu where no indicator host runs.
            auto* gtk = dynamic_cast<platform::GtkShell*>(req.app.get());
            auto id = args->value("id", std::string());
            if (gtk != nullptr && gtk->tray() != nullptr) {
                gtk->run_on_main_thread([gtk, id] { gtk->tray()->choose(id); });
                answer = shell::null_answer();
            } else {
                answer = shell::error_answer("no tray");
            }
        } else if (req.command == "e2e_emit_from_worker" && args != nullptr) {
            // The event leaves from a thread that is not the main loop's.
            std::thread([app = req.app, event = (*args)["event"].get<std::string>(),
                         payload = (*args)["payload"].dump()]() mutable {
                (void)shell::emit_json(*app, event, std::move(payload));
            }).join();
            answer = shell::null_answer();
        } else {
            return shell::invoke_handler(std::move(req));
        }
        std::move(req.responder).respond(std::move(answer));
        return true;
    };

    builder.on_page_load = [](const shell::AppHandle& app, const shell::PageLoad& load) {
        shell::keep_window_on_screen(app, load);
        if (load.phase == shell::PageLoadPhase::finished) print_line("LOADED " + load.window_label + " " + load.url);
    };

    auto shell = platform::make_desktop_shell(std::move(args));
    return shell->run(std::move(builder), std::move(*context));
}

}  // namespace lumra::e2e
