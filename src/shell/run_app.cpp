#include "shell/run_app.h"

#include <cstdio>

#include <system_error>
#include <thread>

#include "analysis/cull_job.h"
#include "analysis/faces.h"
#include "cards/thumbnails.h"
#include "cards/watcher.h"
#include "shell/deep_links.h"
#include "context/plugin_settings.h"
#include "shell/dispatcher.h"
#include "transfers/device_report.h"

namespace lumra::shell {

bool SetOncePath::set(std::filesystem::path p) {
    int expected = 0;
    if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return false;
    value_ = std::move(p);
    state_.store(2, std::memory_order_release);
    return true;
}

const std::filesystem::path* SetOncePath::get() const {
    return state_.load(std::memory_order_acquire) == 2 ? &value_ : nullptr;
}

SetOncePath& shared_resource_dir() {
    static SetOncePath cell;
    return cell;
}

SetOncePath& shared_local_data_dir() {
    static SetOncePath cell;
    return cell;
}

std::vector<PluginService> plugin_services() {
    // In start-up order. The desktop shell provides each of them and reads their settings
    // itself; the program hands them nothing.
    std::vector<PluginService> out;
    for (const char* name : {"store", "deep-link", "shell", "dialog", "clipboard-manager", "notification",
                             "window-state", "updater", "process"})
        out.push_back({name, nullptr});
    return out;
}

static cards::WatcherSinks card_watcher_sinks(const AppHandle& app) {
    // Event delivery failures are ignored: the interface asks card_import_current anyway.
    return {[app](const cards::CardVolume& v) { (void)emit(*app, "card-import://detected", v); },
            [app](const cards::CardRemoved& r) { (void)emit(*app, "card-import://removed", r); },
            [app](const cards::ScanUpdate& u) { (void)emit(*app, "card-import://scan-update", u); }};
}

std::expected<void, std::string> setup_app(const AppHandle& app) {
    if (auto dir = app->resource_dir()) shared_resource_dir().set(std::move(*dir));
    // The face models' last search step reads the recorded folder when a job first needs them.
    analysis::set_resource_dir_reader([] { return shared_resource_dir().get(); });
    if (auto dir = app->local_data_dir()) shared_local_data_dir().set(std::move(*dir));
    auto* desktop = dynamic_cast<Desktop*>(app.get());
    auto* windows = dynamic_cast<WindowControl*>(app.get());
    if (desktop != nullptr) {
        if (auto r = desktop->build_app_menu(); !r) return r;
        if (auto r = desktop->build_tray(); !r) return r;
    }
    // Then, in this order as each exists: the device report, the thumbnail pruning, card
    // watcher and culling pruning threads. setup_app runs inside a toolkit callback, so a
    // thread that cannot be made must come back as an error, never leave as an exception.
    transfers::DeviceReportSettings report{.service = std::string(context::device_report_service()),
                                           .app_version = std::string(context::package_version_text())};
    if (const auto* data = shared_local_data_dir().get()) report.data_dir = *data;
    if (desktop != nullptr) report.webkit_version = desktop->web_view_version();
    transfers::configure_device_report(std::move(report));
    try {
        transfers::start_device_report();
        std::thread([] { cards::prune_card_thumbs(); }).detach();
        cards::start_card_watcher(card_watcher_sinks(app));
        std::thread([] { analysis::prune_cull_cache(); }).detach();
    } catch (const std::exception& e) {
        return std::unexpected("can't start a background thread: " + std::string(e.what()));
    }
    if (desktop != nullptr && windows != nullptr) {
        // The shell outlives every announcement; a weak handle keeps the listener from owning it.
        std::weak_ptr<App> weak = app;
        desktop->listen_deep_links([weak, windows](std::string announcement) {
            if (auto strong = weak.lock()) on_deep_link(*strong, *windows, announcement);
        });
    }
    return {};
}

void keep_window_on_screen(const AppHandle& app, const PageLoad& load) {
    if (load.phase != PageLoadPhase::started) return;
    if (auto* desktop = dynamic_cast<Desktop*>(app.get())) desktop->keep_window_on_screen(load.window_label);
}

AppBuilder app_builder() {
    AppBuilder builder;
    builder.plugins = plugin_services();
    builder.on_page_load = keep_window_on_screen;
    builder.setup = setup_app;
    builder.handler = [](CommandRequest&& request) { return invoke_handler(std::move(request)); };
    return builder;
}

int run_app(DesktopShell& shell) {
    AppBuilder builder = app_builder();
    context::ApplicationContext context = context::build_app_context();
    return shell.run(std::move(builder), std::move(context));
}

}  // namespace lumra::shell
