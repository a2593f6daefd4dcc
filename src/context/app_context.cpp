/*
 * Builds the start-up context on a separate thread and turns request paths into files ready to
 * send. build_app_context hands a ThreadJob to run_builder, which calls assemble_app_context and
 * stores its outcome there; after the join the context is moved out or the process ends.
 * serve_interface_file works later on the finished context, reading its assets and security
 * settings.
 */
#include "context/app_context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <source_location>

namespace lumra::context {

namespace {

// 8 << 20 is 8,388,608 bytes; the thread-creation message in build_app_context spells out the same
// size and must change with it.
constexpr std::size_t kContextStack = 8u << 20;

std::string failure_at(const std::string& error, std::source_location at) {
    return error + " (" + at.file_name() + ":" + std::to_string(at.line()) + ")";
}

[[noreturn]] void stop(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
    std::exit(kContextFailureStatus);
}

// Lives on the stack of build_app_context, which joins the thread before reading result. An empty
// result means the builder stored nothing.
struct ThreadJob {
    ContextInputs inputs;
    std::optional<std::expected<ApplicationContext, std::string>> result;
};

// An exception leaving a thread's start function would terminate the process, so both handlers
// turn it into an error string that build_app_context can report.
void* run_builder(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    try {
        job->result = assemble_app_context(std::move(job->inputs));
    } catch (const std::exception& e) {
        job->result = std::unexpected(std::string(e.what()));
    } catch (...) {
        job->result = std::unexpected(std::string("unknown exception"));
    }
    return nullptr;
}

}  // namespace

std::expected<ApplicationContext, std::string> assemble_app_context(ContextInputs inputs) {
    auto dev_url = parse_url(inputs.dev_url);
    if (!dev_url) return std::unexpected(failure_at(dev_url.error(), std::source_location::current()));
    AppConfig config = app_config(build_settings(std::move(*dev_url)));

    auto assets = std::make_unique<const AssetTable>(inputs.assets);

    auto version = parse_semver(inputs.version_text);
    if (!version) return std::unexpected(failure_at(version.error(), std::source_location::current()));
    // The configuration carries the same version text the identity was parsed from.
    config.version = std::string(inputs.version_text);

    auto permissions = std::make_shared<const PermissionCatalogue>(build_permission_catalogue());
    auto grants = build_command_grant_table();
    if (!grants) return std::unexpected(failure_at(grants.error(), std::source_location::current()));

    ApplicationContext ctx;
    ctx.config = std::move(config);
    ctx.package = package_info(std::move(*version));
    ctx.default_window_icon = default_window_icon();
    ctx.assets = std::move(assets);
    ctx.permissions = std::move(permissions);
    ctx.command_grants = std::make_shared<const CommandGrantTable>(std::move(*grants));
    ctx.plugin_scripts = std::move(inputs.plugin_scripts);
    return ctx;
}

ApplicationContext build_app_context(ContextInputs inputs) {
    ThreadJob job{std::move(inputs), std::nullopt};
    pthread_attr_t attr;
    pthread_t thread;
    // pthread calls return an error code instead of throwing; || stops at the first non-zero one,
    // so the thread starts only with its stack size set.
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
        pthread_create(&thread, &attr, run_builder, &job) != 0)
        stop("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attr);
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    // Two layers are checked: the optional (was anything stored) and the expected inside it (did
    // assembly succeed). The double dereference below unwraps both.
    if (!job.result || !*job.result) {
        stop("application context panicked during creation: " +
             (job.result ? job.result->error() : std::string("no result")));
    }
    return std::move(**job.result);
}

std::optional<ServedFile> serve_interface_file(const ApplicationContext& context,
                                               std::string_view request_path, const DebugLog& log) {
    if (!context.assets) return std::nullopt;
    auto asset = resolve_asset(*context.assets, request_path, log);
    if (!asset) return std::nullopt;
    ServedFile out{std::move(asset->path), std::move(asset->bytes), asset->mime, std::nullopt};
    if (out.mime != "text/html") return out;

    const auto& security = context.security();
    const std::string_view policy =
        security.content_policy ? std::string_view(*security.content_policy) : std::string_view();
    // Looked up under the resolved path, because the answering file can differ from the requested
    // one.
    const auto hashes = context.assets->page_hashes(out.path);
    // This view points into out.bytes, so the bytes are overwritten only after the policy has been
    // completed from it.
    const std::string_view html(reinterpret_cast<const char*>(out.bytes.data()), out.bytes.size());
    auto page = complete_content_policy(policy, html, hashes, security.completion_lock);
    if (!page) {
        if (log) log("[assets] page `" + out.path + "` not served: " + page.error());
        return std::nullopt;
    }
    out.bytes.assign(page->html.begin(), page->html.end());
    out.content_security_policy = std::move(page->content_security_policy);
    return out;
}

}  // namespace lumra::context
