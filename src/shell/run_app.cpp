#include "shell/run_app.h"

#include <cstdio>

#include <thread>

#include "cards/thumbnails.h"
#include "cards/watcher.h"
#include "context/admission.h"
#include "shell/dispatcher.h"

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
    // In start-up order: key-value store, deep links, shell open, dialogs, clipboard,
    // notifications, window state, self-update, process. Each joins this list when it exists.
    return {};
}

static cards::WatcherSinks card_watcher_sinks(const AppHandle& app) {
    // Event delivery failures are ignored: the interface asks card_import_current anyway.
    return {[app](const cards::CardVolume& v) { (void)emit(*app, "card-import://detected", v); },
            [app](const cards::CardRemoved& r) { (void)emit(*app, "card-import://removed", r); },
            [app](const cards::ScanUpdate& u) { (void)emit(*app, "card-import://scan-update", u); }};
}

std::expected<void, std::string> setup_app(const AppHandle& app) {
    if (auto dir = app->resource_dir()) shared_resource_dir().set(std::move(*dir));
    if (auto dir = app->local_data_dir()) shared_local_data_dir().set(std::move(*dir));
    // Then, in this order as each exists: the application menu, the tray, the device report,
    // the thumbnail pruning, card watcher and culling pruning threads, the deep-link listener.
    std::thread([] { cards::prune_card_thumbs(); }).detach();
    cards::start_card_watcher(card_watcher_sinks(app));
    return {};
}

AppBuilder app_builder() {
    AppBuilder builder;
    builder.plugins = plugin_services();
    // The window placement hook joins here with the tray and placement work.
    builder.on_page_load = nullptr;
    builder.setup = setup_app;
    builder.handler = [](CommandRequest&& request) { return invoke_handler(std::move(request)); };
    builder.admit = [](std::string_view command, std::string_view window, std::string_view webview,
                       const CallerOrigin& origin) {
        const auto page = origin.local ? context::PageOrigin::local_page()
                                       : context::PageOrigin::remote_page(origin.url);
        return context::admit_command(command, window, webview, page).has_value();
    };
    return builder;
}

int run_app(DesktopShell& shell) {
    AppBuilder builder = app_builder();
    context::ApplicationContext context = context::build_app_context();
    return shell.run(std::move(builder), std::move(context));
}

}  // namespace lumra::shell
