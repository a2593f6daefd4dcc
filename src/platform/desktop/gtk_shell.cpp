/*
 * Runs the desktop application: a GtkApplication loop, windows holding WebKit views, and two URI
 * schemes that bring pages their files and carry their commands. run() enters the loop and the
 * first activation calls start(), which initialises plug-ins, registers the schemes, creates the
 * windows and then runs the setup hook. A command arrives as a POST on the app scheme, has its
 * caller checked in serve_channel(), is routed to a handler and is answered through a
 * PendingReply. Windows and WebKit objects belong to the main thread; other threads get there
 * through post_to_main() or the job queue, and read window labels from a copy behind a mutex.
 */
#include "platform/desktop/gtk_shell.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "context/label_pattern.h"
#include "core/numeric.h"
#include "platform/desktop/bridge.h"
#include "platform/desktop/desktop_services.h"
#include "platform/desktop/desktop_shell.h"
#include "platform/desktop/navigation.h"
#include "platform/services/shell_open.h"
#include "platform/desktop/tray.h"
#include "shell/deep_links.h"
#include "shell/headless_app.h"

namespace lumra::platform {

namespace {

// Eight 32-bit words give 64 hex digits. Each word is written from its lowest four bits up, so
// 0x1A becomes "a1000000"; the order does not matter for a token that is just compared as a whole.
std::string random_token() {
    std::random_device device;
    std::string out;
    constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        const auto word = device();
        for (int shift = 0; shift < 32; shift += 4) out.push_back(kHex[(word >> shift) & 0xF]);
    }
    return out;
}

// Adopts a reference the caller already owns and gives it back on scope exit, without adding one.
// Copying is off because two holders would release the same reference twice.
template <class T>
struct GObjectRef {
    T* p = nullptr;
    explicit GObjectRef(T* adopt) : p(adopt) {}
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    ~GObjectRef() {
        if (p != nullptr) g_object_unref(p);
    }
};

// Answers a scheme request from memory. The request's own reference stays with the caller, and the
// call belongs on the main thread, which is why the reply code below posts there.
void finish_with(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                 core::Bytes body, std::optional<std::string_view> content_policy = std::nullopt) {
    // The body moves to the heap so that GBytes can point into it without a copy; the free
    // function deletes the whole container once the last user of the bytes lets go.
    auto* heap = new core::Bytes(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        heap->data(), heap->size(), [](gpointer p) { delete static_cast<core::Bytes*>(p); }, heap);
    GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
    // The stream keeps its own reference to the bytes, so ours can go as soon as the length is
    // read.
    g_bytes_unref(bytes);
    GObjectRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.p, length));
    webkit_uri_scheme_response_set_status(response.p, static_cast<guint>(status), nullptr);
    // A string_view need not end in NUL, and the C calls below need that, hence the copy.
    const std::string type(content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // WebKit takes the type from the headers once they are set.
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    // no-store keeps answers out of caches, and nosniff holds the page to the declared type
    // instead of a guess from the content.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (content_policy) {
        const std::string policy(*content_policy);
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.p, headers);  // takes the headers
    webkit_uri_scheme_response_set_content_type(response.p, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.p);
}

void finish_text(WebKitURISchemeRequest* request, int status, std::string_view text) {
    finish_with(request, status, "text/plain; charset=utf-8", {text.begin(), text.end()});
}

// Owns one channel request until its answer is sent; an answer never given becomes an error
// so the page's promise settles.
struct PendingReply {
    // Holds the reference taken in the constructor. It passes to whichever closure finishes the
    // request, either in send_reply() or in the destructor.
    WebKitURISchemeRequest* request;
    // Set once send_reply() has taken over the request, after which the destructor must neither
    // answer nor release it.
    bool answered = false;

    explicit PendingReply(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    // The last holder may let go on any thread, so the error answer is posted to the main loop.
    // The closure copies the raw pointer because this object is gone by the time it runs.
    ~PendingReply() {
        if (answered) return;
        WebKitURISchemeRequest* r = request;
        post_to_main([r] {
            finish_text(r, 500, "the command ended without an answer");
            g_object_unref(r);
        });
    }
};

// Answers from whatever thread the command finished on. Call it once per pending reply: the
// closure gives back the single reference the constructor took.
void send_reply(const std::shared_ptr<PendingReply>& pending, shell::CommandAnswer answer) {
    // Marked before the closure runs or is queued, so that dropping the last PendingReply in the
    // meantime does not send a second answer.
    pending->answered = true;
    // Mutable, because the answer and then the reply body are moved out. The closure must also
    // stay copyable, since post_to_main() stores it in a std::function.
    auto finish = [r = pending->request, answer = std::move(answer)]() mutable {
        auto reply = reply_for(std::move(answer));
        finish_with(r, reply.status, reply.content_type, std::move(reply.body));
        g_object_unref(r);
    };
    // On the thread that runs the loop the answer goes out at once; from another thread it waits
    // for its turn in the loop.
    if (g_main_context_is_owner(g_main_context_default())) {
        finish();
    } else {
        post_to_main(std::move(finish));
    }
}

// Names are lowercased so that lookups ignore the sender's spelling: "Content-Type" is found as
// "content-type". If a name occurs twice, the later value replaces the earlier one.
std::map<std::string, std::string, std::less<>> request_headers(WebKitURISchemeRequest* request) {
    std::map<std::string, std::string, std::less<>> out;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers == nullptr) return out;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        std::string key(name);
        for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out[key] = value;
    }
    return out;
}

// The body, read whole; refused once it passes the cap.
std::expected<core::Bytes, std::string> read_body(WebKitURISchemeRequest* request) {
    core::Bytes body;
    GObjectRef<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
    // A request without a body is not an error; it gives empty bytes.
    if (stream.p == nullptr) return body;
    std::vector<std::uint8_t> chunk(std::size_t{1} << 16);
    for (;;) {
        GError* error = nullptr;
        // The read is synchronous: a positive count is data, zero is the end and a negative count
        // is a failure with its reason in error.
        const gssize n = g_input_stream_read(stream.p, chunk.data(), chunk.size(), nullptr, &error);
        if (n < 0) {
            std::string text = error != nullptr ? error->message : "read failed";
            g_clear_error(&error);
            return std::unexpected("can't read the request body: " + text);
        }
        if (n == 0) break;
        // Tested before the append, so the buffer never grows past the cap, while a body of
        // exactly that size is accepted.
        if (body.size() + static_cast<std::size_t>(n) > kMaxRequestBody)
            return std::unexpected(std::string("the request body is larger than 512 MiB"));
        body.insert(body.end(), chunk.begin(), chunk.begin() + n);
    }
    return body;
}

// An external address passes unchanged. For our own pages leading slashes are dropped and one is
// put back, so "settings.html" and "//settings.html" give the same address, and an empty path
// gives the root.
std::string window_url(const context::WindowUrl& url) {
    if (url.kind == context::WindowUrl::Kind::External) return url.text;
    std::string_view path = url.text;
    while (path.starts_with('/')) path.remove_prefix(1);
    return std::string(kAppOrigin) + "/" + std::string(path);
}

// A web address the pages asked to show goes to the user's browser; failing that, it is logged.
void open_in_browser(const std::string& target) {
    if (auto r = services::open_url(services::OpenScope::default_pattern(), target); !r)
        std::fprintf(stderr, "lumra: can't open %s in the browser: %s\n", target.c_str(), r.error().c_str());
}

}  // namespace

// Queues a job for the main loop from any thread. Its priority is the default one rather than
// idle, so steady event traffic does not starve it.
void post_to_main(std::function<void()> job) {
    using Job = std::function<void()>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<Job*>(p))();
            // Removes the source after one run; GLib then calls the destroy function, which
            // deletes the job.
            return G_SOURCE_REMOVE;
        },
        new Job(std::move(job)), [](gpointer p) { delete static_cast<Job*>(p); });
}

// The bridge script is built from the token, so token_ has to be declared before bridge_ in the
// class: members initialise in declaration order, not in the order written here.
GtkShell::GtkShell(shell::AppBuilder builder, context::ApplicationContext context,
                   std::vector<std::string> args)
    : builder_(std::move(builder)), context_(std::move(context)), token_(random_token()),
      bridge_(bridge_script(token_)), args_(std::move(args)) {
    // Reads context_, since the parameter has been moved from by now, and captures the grants
    // instead of this, so the check does not depend on the shell's lifetime.
    admit_ = [grants = context_.command_grants](std::string_view command, std::string_view window,
                                                std::string_view webview,
                                                const shell::CallerOrigin& origin) {
        // Without any grants every command is denied.
        if (!grants) return false;
        const auto page = origin.local ? context::PageOrigin::local_page()
                                       : context::PageOrigin::remote_page(origin.url);
        return grants->admit(command, window, webview, page).has_value();
    };
}

// Both pointers are still null when run() found no display or was not called, hence the tests.
GtkShell::~GtkShell() {
    if (web_context_ != nullptr) g_object_unref(web_context_);
    if (app_ != nullptr) g_object_unref(app_);
}

// Returns the process status after the loop has ended. The shell must be owned by a shared_ptr
// before this call, because start() and the request handlers use shared_from_this().
int GtkShell::run() {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("lumra: cannot open a display; running the application failed\n", stderr);
        // Also needed when no loop ever ran: jobs queued so far are dropped and later ones
        // refused, so no caller waits for a run that cannot come.
        end_jobs();
        return shell::kFatalStartupStatus;
    }
    // One instance per user session: a later start hands its arguments (and so its links)
    // to the running one and ends.
    app_ =
        gtk_application_new(context_.config.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
    // GApplication expects the program name first, and args_ leaves it out. With two arguments
    // argc is 3 and argv holds four pointers, the last one null.
    std::vector<std::string> argv_text{"lumra"};
    argv_text.insert(argv_text.end(), args_.begin(), args_.end());
    std::vector<char*> argv;
    // These pointers lead into argv_text, so that vector must be complete before this loop and
    // stay unchanged until the application has run.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = g_application_run(G_APPLICATION(app_), static_cast<int>(argv_text.size()), argv.data());
    end_jobs();
    // Comes after the loop has ended and the jobs are dropped, since a successful restart does not
    // return. If it fails, the normal exit status is still returned below.
    if (restart_) restart_program(args_);
    // A status given to quit() takes precedence over the one GApplication reports.
    return exit_status_.value_or(status);
}

// The first status wins: after quit(1), a later quit(0) still ends the process with 1. Window
// states are saved here, while the windows still exist to be read.
void GtkShell::quit(int status) {
    if (!exit_status_) exit_status_ = status;
    for (auto& w : windows_) save_window_state(*w);
    if (app_ != nullptr) g_application_quit(G_APPLICATION(app_));
}

void GtkShell::on_activate(GtkApplication*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->started_) {
        // Another start of the program was forwarded here: show the main window.
        if (auto* w = shell->find_window("main")) gtk_window_present(w->window);
        return;
    }
    // Set before start() runs, so an activation that arrives during a nested loop in a plug-in or
    // the setup hook does not start everything twice.
    shell->started_ = true;
    shell->start();
}

// The order matters: plug-ins are initialised before any page can call them, the schemes exist
// before the first view loads from them, and the setup hook finds the configured windows open. A
// failure at any stage goes through quit(), so run() returns the fatal status.
void GtkShell::start() {
    const shell::AppHandle self = shared_from_this();
    configure_services();
    for (const auto& plugin : builder_.plugins) {
        if (!plugin.init) continue;
        if (auto r = plugin.init(self); !r) {
            std::fprintf(stderr, "lumra: running the application failed: %s: %s\n", plugin.name.c_str(),
                         r.error().c_str());
            quit(shell::kFatalStartupStatus);
            return;
        }
    }

    web_context_ = webkit_web_context_new();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    // Marked secure, our pages count as a secure context; CORS-enabled lets pages send
    // cross-origin requests to the scheme, subject to the usual checks.
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");
    // The callbacks get this as a bare pointer with no destroy function, so the shell has to
    // outlive the requests made through this context.
    webkit_web_context_register_uri_scheme(web_context_, "app", on_app_request, this, nullptr);
    webkit_web_context_register_uri_scheme(web_context_, "asset", on_asset_request, this, nullptr);

    for (const auto& definition : context_.config.app.windows) {
        // Such a definition opens no window at startup.
        if (!definition.create) continue;
        if (auto r = create_window(definition); !r) {
            std::fprintf(stderr, "lumra: running the application failed: %s\n", r.error().c_str());
            quit(shell::kFatalStartupStatus);
            return;
        }
    }
    if (builder_.setup) {
        if (auto r = builder_.setup(self); !r) {
            std::fprintf(stderr, "lumra: setting up the application failed: %s\n", r.error().c_str());
            quit(shell::kFatalStartupStatus);
        }
    }
}

// Builds the window and its view, starts the load, adds the entry to windows_, then applies any
// saved state and shows the result. An error before the entry is added leaves windows_ as it was.
std::expected<void, std::string> GtkShell::create_window(const context::WindowDefinition& d) {
    // Events, parents and saved states find a window by its label, so two windows must not share
    // one.
    if (find_window(d.label) != nullptr)
        return std::unexpected("a window with label `" + d.label + "` already exists");
    if (d.url.kind == context::WindowUrl::Kind::External) {
        // Our windows show only our own pages: a web page asked for as a window goes to the
        // browser, and no empty window of ours is left behind for it.
        if (navigation_for(d.url.text) != Navigation::open_outside)
            return std::unexpected(std::string("a window shows only the interface's own pages or opens a web page in the browser"));
        if (auto r = services::open_url(services::OpenScope::default_pattern(), d.url.text); !r)
            return std::unexpected(std::move(r.error()));
        // Success here does not mean a window exists: nothing was added to windows_, and
        // find_window() still returns null for this label.
        return {};
    }
    auto entry = std::make_unique<Window>();
    entry->label = d.label;
    GtkWidget* widget = gtk_application_window_new(app_);
    auto* window = GTK_WINDOW(widget);
    entry->window = window;
    gtk_window_set_title(window, d.title.c_str());
    // The buffer must hold width × height × 4 bytes, 4096 for a 32 by 32 icon, or the pixbuf would
    // read past its end. The product is computed in size_t so that large sizes do not wrap at 32
    // bits.
    if (const auto& icon = context_.default_window_icon;
        icon && icon->width > 0 && icon->height > 0 &&
        icon->rgba.size() >= std::size_t{icon->width} * icon->height * 4) {
        // The context keeps the pixels while the shell runs, so the pixbuf only borrows them.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
            icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
            static_cast<int>(icon->height), static_cast<int>(icon->width * 4), nullptr, nullptr);
        gtk_window_set_icon(window, pixbuf);
        // The window holds its own reference to the icon.
        g_object_unref(pixbuf);
    }
    gtk_window_set_default_size(window, static_cast<gint>(d.width), static_cast<gint>(d.height));
    GdkGeometry geometry{};
    int hints = 0;
    // One hint covers both axes, so a missing bound needs a neutral value: a minimum width of 400
    // alone becomes 400 by 0. For the maximum the neutral value is G_MAXSHORT.
    if (d.min_width || d.min_height) {
        geometry.min_width = static_cast<gint>(d.min_width.value_or(0));
        geometry.min_height = static_cast<gint>(d.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (d.max_width || d.max_height) {
        geometry.max_width = static_cast<gint>(d.max_width.value_or(G_MAXSHORT));
        geometry.max_height = static_cast<gint>(d.max_height.value_or(G_MAXSHORT));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    gtk_window_set_resizable(window, d.resizable);
    gtk_window_set_decorated(window, d.decorations);
    gtk_window_set_deletable(window, d.closable);
    gtk_window_set_keep_above(window, d.always_on_top);
    gtk_window_set_keep_below(window, d.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, d.skip_taskbar);
    gtk_window_set_accept_focus(window, d.focusable);
    gtk_window_set_focus_on_map(window, d.focus);
    if (d.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // A move needs both coordinates; one alone is ignored.
    if (d.x && d.y) gtk_window_move(window, static_cast<gint>(*d.x), static_cast<gint>(*d.y));
    if (d.parent) {
        // A parent that is not open yet is passed over without an error, so its definition has to
        // come before the child's.
        if (auto* parent = find_window(*d.parent)) gtk_window_set_transient_for(window, parent->window);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Only the top frame of our own pages gets the bridge; a page of any other origin, or an
    // iframe in ours, has no way to reach the channel.
    const char* const allow[] = {"app://localhost/*", nullptr};
    // Injection at document start puts the bridge in place before the page's own scripts run.
    WebKitUserScript* script = webkit_user_script_new(bridge_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Plug-in scripts are added after the bridge, so they can rely on it, and they are held to the
    // same pages and the same top frame.
    for (auto plugin_script : context_.plugin_scripts) {
        const std::string source(plugin_script);
        WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, s);
        webkit_user_script_unref(s);
    }
    // The web context and the content manager can be set only while the view is constructed, hence
    // g_object_new with properties instead of later setters.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", content, nullptr));
    // The view keeps its own reference to the content manager.
    g_object_unref(content);
    entry->view = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, d.devtools.value_or(false));
    // Every new-window request comes to the navigation policy, which never opens a window of
    // ours for it; web pages go to the browser whether or not a click asked for them.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_enable_javascript(settings, !d.javascript_disabled);
    if (std::getenv("LUMRA_DEBUG") != nullptr) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    if (d.user_agent) webkit_settings_set_user_agent(settings, d.user_agent->c_str());
    if (d.background_color) {
        // Maps components from 0–255 to 0–1, so 128 becomes about 0.502; the floating-point
        // divisor avoids integer division.
        const GdkRGBA rgba{d.background_color->r / 255.0, d.background_color->g / 255.0,
                           d.background_color->b / 255.0, d.background_color->a / 255.0};
        webkit_web_view_set_background_color(view, &rgba);
    }
    // Connected before the load below, so that the first page's navigation and load events reach
    // the handlers too.
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create_view), this);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_window_destroyed), this);
    g_signal_connect(widget, "delete-event", G_CALLBACK(on_window_delete), this);
    g_signal_connect(widget, "configure-event", G_CALLBACK(on_window_configure), this);
    entry->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Packed from the end with all the spare room, the view leaves the top of the box to whatever
    // is packed from the start.
    gtk_box_pack_end(GTK_BOX(entry->box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(widget), entry->box);
    if (menu_built_) attach_menu_bar(*entry);

    const std::string url = window_url(d.url);
    // The page's requests are handled from the main loop after this function has returned, so
    // window_of() already finds the entry when they are checked.
    webkit_web_view_load_uri(view, url.c_str());
    if (d.maximized) gtk_window_maximize(window);
    if (d.fullscreen) gtk_window_fullscreen(window);
    // The entry lives on the heap, so this reference stays valid when the pointer moves into the
    // vector and when the vector later grows.
    Window& added = *entry;
    windows_.push_back(std::move(entry));
    publish_labels();
    bool visible = d.visible;
    // Until the window is seen at its normal size, the size it opens with stands for it.
    added.normal = {core::saturate_cast<std::uint32_t>(d.width), core::saturate_cast<std::uint32_t>(d.height), 0, 0};
    // A saved state overrides the definition, including whether the window is shown, and has to be
    // applied while the window is still hidden.
    if (auto saved = saved_window_state(config_dir(), added.label)) {
        visible = apply_window_state(window, *saved);
        added.normal = {saved->width, saved->height, saved->x, saved->y};
    }
    if (visible) {
        gtk_widget_show_all(widget);
    } else {
        // Marks the contents visible without showing the window, so that showing the window alone
        // later brings up the whole view.
        gtk_widget_show_all(added.box);
    }
    return {};
}

// Main thread only, as it reads windows_ without a lock. The pointer is good until that window is
// destroyed.
GtkShell::Window* GtkShell::find_window(std::string_view label) {
    for (auto& w : windows_)
        if (w->label == label) return w.get();
    return nullptr;
}

// Gives null for a view whose window has already been removed; callers treat that as a page that
// is not ours.
GtkShell::Window* GtkShell::window_of(WebKitWebView* view) {
    for (auto& w : windows_)
        if (w->view == view) return w.get();
    return nullptr;
}

// Has to follow every change to windows_, or other threads see stale labels. The list is built
// first, so the lock is held just for the move.
void GtkShell::publish_labels() {
    std::vector<std::string> labels;
    labels.reserve(windows_.size());
    for (auto& w : windows_) labels.push_back(w->label);
    std::lock_guard lock(labels_mutex_);
    labels_ = std::move(labels);
}

// Dropping the entry here keeps windows_ free of pointers to a dead widget. The match is by
// pointer, so it does not depend on the label.
void GtkShell::on_window_destroyed(GtkWidget* widget, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    std::erase_if(shell->windows_, [widget](const auto& w) { return GTK_WIDGET(w->window) == widget; });
    shell->publish_labels();
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // Redirects and commits are not reported: the hook gets just the start and the end of a load.
    if ((event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) || !shell->builder_.on_page_load) return;
    auto* w = shell->window_of(view);
    if (w == nullptr) return;
    const char* uri = webkit_web_view_get_uri(view);
    const auto phase = event == WEBKIT_LOAD_STARTED ? shell::PageLoadPhase::started : shell::PageLoadPhase::finished;
    shell->builder_.on_page_load(shell->shared_from_this(),
                                 shell::PageLoad{w->label, uri != nullptr ? uri : "", phase});
}

// TRUE tells WebKit that the decision has been made here; FALSE leaves other kinds, such as
// response decisions, to its default handling.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string target = uri != nullptr ? uri : "";
    const Navigation choice = navigation_for(target);
    // A new window of ours is never made for a page, not even for one of our own.
    if (choice == Navigation::show && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        // A new-window request for one of our own pages does not get here: it is ignored below,
        // and without a message, since its choice is neither of the two handled there.
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (choice == Navigation::open_outside) {
        open_in_browser(target);
    } else if (choice == Navigation::refuse) {
        // The scheme says enough; the rest of the address may be long or private.
        const std::string scheme = target.substr(0, std::min<std::size_t>(target.find(':'), 32));
        std::fprintf(stderr, "lumra: refused to show a page of the scheme \"%s\"\n", scheme.c_str());
    }
    return TRUE;
}

GtkWidget* GtkShell::on_create_view(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    // window.open asks for a view without a policy decision first; it gets none of ours,
    // and a web address goes to the browser.
    WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string target = uri != nullptr ? uri : "";
    if (navigation_for(target) == Navigation::open_outside) {
        open_in_browser(target);
    }
    // Null tells WebKit that no view was made.
    return nullptr;
}

// Sends channel paths to command handling and the rest to the interface files. The prefix is
// tested before serve_page() decodes the path.
void GtkShell::on_app_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    auto path = path_of_url(webkit_uri_scheme_request_get_uri(request), kAppScheme);
    if (!path) {
        finish_text(request, 404, path.error());
        return;
    }
    if (path->starts_with(kChannelPrefix)) {
        shell->serve_channel(request, *path);
    } else {
        shell->serve_page(request, *path);
    }
}

// Serves one interface file. A missing method is treated like GET, and the statuses tell a wrong
// method (405), a malformed escape (400) and an unknown file (404) apart.
void GtkShell::serve_page(WebKitURISchemeRequest* request, std::string_view path) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method != nullptr && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
        finish_text(request, 405, "method not allowed");
        return;
    }
    auto decoded = percent_decode(path);
    if (!decoded) {
        finish_text(request, 400, decoded.error());
        return;
    }
    auto file = context::serve_interface_file(context_, *decoded);
    if (!file) {
        finish_text(request, 404, "not found");
        return;
    }
    // Only borrows its text, so file must live until finish_with() has copied it; moving the bytes
    // out of file leaves the policy text untouched.
    std::optional<std::string_view> policy;
    if (file->content_security_policy) policy = *file->content_security_policy;
    finish_with(request, 200, file->mime, std::move(file->bytes), policy);
}

// Checks run from cheap to costly: path, method, caller, and only then the body. Until the
// responder exists, failures are answered here through pending; afterwards the answer is the
// responder's duty.
void GtkShell::serve_channel(WebKitURISchemeRequest* request, std::string_view path) {
    // Shared, because the responder handed to route_call() must be copyable and may outlive this
    // call.
    auto pending = std::make_shared<PendingReply>(request);
    auto serve = [&] {
        auto fail = [&pending](std::string text) {
            send_reply(pending, shell::error_answer(std::move(text)));
        };

        auto command = command_from_path(path);
        if (!command) return fail(command.error());
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        if (method == nullptr || std::string_view(method) != "POST")
            return fail("commands are sent with POST");

        // The caller: the webview that sent the request, the page it shows, and proof that the
        // request came from our bridge (the per-run token) in our own origin.
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        // A view that is not in windows_ gives null, which already makes the caller non-local
        // below.
        Window* window = view != nullptr ? window_of(view) : nullptr;
        const char* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
        auto headers = request_headers(request);
        shell::CallerOrigin origin;
        origin.url = page != nullptr ? page : "";
        const auto token = headers.find(kBridgeTokenHeader);
        const auto origin_header = headers.find("origin");
        // All conditions must hold together. A correct token with a foreign Origin header is
        // refused, while a request without that header can pass, since the other checks still
        // apply.
        origin.local = window != nullptr && is_local_url(origin.url) && token != headers.end() &&
                       token->second == token_ &&
                       (origin_header == headers.end() || origin_header->second == kAppOrigin);
        // A page that is not ours is refused whatever it calls, so its body is never read.
        if (!origin.local) return fail(refused_text(*command));

        auto body = read_body(request);
        if (!body) return fail(body.error());
        std::string content_type;
        if (auto it = headers.find("content-type"); it != headers.end()) content_type = it->second;
        // Removed before the headers are copied or passed on, so command code does not see the
        // token.
        headers.erase(std::string(kBridgeTokenHeader));
        // Copied now because payload_from_body() takes the headers by move. The copy is kept for a
        // JSON payload and cleared for other kinds.
        auto json_headers = headers;
        auto payload = payload_from_body(content_type, std::move(*body), std::move(headers), *command);
        if (!payload) return fail(payload.error());
        if (!std::holds_alternative<core::json::Value>(*payload)) json_headers.clear();

        // The label is given twice because each window holds one view, and both go by the same
        // name.
        ChannelCall call{std::move(*command), std::move(*payload),
                         window != nullptr ? window->label : "",
                         window != nullptr ? window->label : "", std::move(origin),
                         std::move(json_headers)};
        shell::CommandResponder responder(
            [pending](shell::CommandAnswer a) { send_reply(pending, std::move(a)); });
        // From here on the responder's copies alone keep the reply alive. If the last one is
        // dropped unused, the PendingReply destructor answers with an error.
        pending.reset();
        // Tried in this order, and the first that returns true ends the search.
        ShellCommands own = [this](shell::CommandRequest& r) {
            return run_shell_command(*this, r) || run_resource_command(*this, r) ||
                   run_service_command(*this, r);
        };
        route_call(std::move(call), shared_from_this(), std::move(responder), admit_, own,
                   builder_.handler);
    };
    // Called from GTK, so nothing may leave here: a body or a parse that runs out of memory
    // becomes an error answer.
    try {
        serve();
    } catch (...) {
        // pending is null once the responder has taken over, so this answers only for earlier
        // failures. Building the error may itself run out of memory, hence the inner try; the
        // destructor then still has the request to answer.
        if (pending && !pending->answered) {
            try {
                send_reply(pending,
                           shell::error_answer(std::string("the request could not be handled")));
            } catch (...) {
            }
        }
    }
}

// Serves a file from disk to our own pages. The caller is checked first, so the disk is not
// touched for any other page.
void GtkShell::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    if (page == nullptr || !is_local_url(page) || shell->window_of(view) == nullptr) {
        finish_text(request, 403, "local files are served to the interface only");
        return;
    }
    auto path = path_of_url(webkit_uri_scheme_request_get_uri(request), "asset");
    if (!path) {
        finish_text(request, 404, path.error());
        return;
    }
    auto decoded = percent_decode(*path);
    // A NUL would cut the path short in C calls, so the name checked and the name opened could
    // differ.
    if (!decoded || decoded->find('\0') != std::string::npos) {
        finish_text(request, 400, "invalid path");
        return;
    }
    // Links and ".." are resolved before the scope sees the path, so neither can lead out of it.
    std::error_code ec;
    const auto real = std::filesystem::canonical(*decoded, ec);
    // canonical() fails for a path that does not exist; directories and other special files get
    // the same 404.
    if (ec || !std::filesystem::is_regular_file(real, ec)) {
        finish_text(request, 404, "not found");
        return;
    }
    const std::string text = real.string();
    bool in_scope = false;
    // A pattern that does not compile is skipped and so admits nothing. With an empty scope every
    // file is refused.
    for (const auto& pattern : shell->context_.security().asset_protocol.scope) {
        auto compiled = context::LabelPattern::compile(pattern);
        if (compiled && compiled->matches(text)) {
            in_scope = true;
            break;
        }
    }
    if (!in_scope) {
        finish_text(request, 403, "path is outside the asset scope");
        return;
    }
    // Opens the resolved path that the scope was matched against, not the one the page sent.
    GObjectRef<GFile> file(g_file_new_for_path(text.c_str()));
    GError* error = nullptr;
    GObjectRef<GFileInputStream> stream(g_file_read(file.p, nullptr, &error));
    if (stream.p == nullptr) {
        finish_text(request, 404, error != nullptr ? error->message : "can't open the file");
        g_clear_error(&error);
        return;
    }
    // If the size cannot be read, the length is given as -1, which tells WebKit it is unknown. The
    // file is streamed rather than loaded whole.
    const auto size = static_cast<gint64>(std::filesystem::file_size(real, ec));
    GObjectRef<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(G_INPUT_STREAM(stream.p), ec ? -1 : size));
    webkit_uri_scheme_response_set_status(response.p, 200, nullptr);
    const std::string mime(context::mime_type_for(text));
    webkit_uri_scheme_response_set_content_type(response.p, mime.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.p);
}

// Runs the delivery script in each matching window, or in all of them when no label is given. Main
// thread only.
void GtkShell::deliver_event(std::optional<std::string_view> label, std::string_view event,
                             std::string_view payload_json) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    const std::string e(event);
    const std::string p(payload_json);
    // The dictionary keys become the names under which the script sees its arguments, so the
    // payload travels as a string value and is not pasted into the script text.
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(e.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(p.c_str()));
    // Sinking the floating reference makes the value ours; otherwise the first call would consume
    // it and the next window would get a freed value.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    for (auto& w : windows_) {
        if (label && w->label != *label) continue;
        const char* uri = webkit_web_view_get_uri(w->view);
        // A window that shows no page yet, or a page that is not ours, misses the event; it is not
        // kept for later.
        if (uri == nullptr || !is_local_url(uri)) continue;
        // The script's length is passed explicitly, so it needs no terminating NUL. No callback is
        // given, so a failure in the page goes unreported.
        webkit_web_view_call_async_javascript_function(w->view, kEventDelivery.data(),
                                                       static_cast<gssize>(kEventDelivery.size()), arguments,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    g_variant_unref(arguments);
}

// Callable from any thread. Success means the event is queued, not that a page has received it;
// the closure owns copies of both texts because the caller's view may be gone by then.
std::expected<void, std::string> GtkShell::broadcast(std::string_view event, std::string payload_json) {
    // GVariant strings are C strings; JSON text never holds a raw NUL, our writer escapes it.
    if (payload_json.find('\0') != std::string::npos)
        return std::unexpected(std::string("event payload holds a NUL byte"));
    auto self = shared_from_this();
    post_to_main([self, e = std::string(event), p = std::move(payload_json)] {
        self->deliver_event(std::nullopt, e, p);
    });
    return {};
}

// Returns a copy under the lock, so callers can keep it while windows come and go.
std::vector<std::string> GtkShell::window_labels() const {
    std::lock_guard lock(labels_mutex_);
    return labels_;
}

std::expected<std::filesystem::path, std::string> GtkShell::resource_dir() const {
    return shell::resources_beside_executable();
}
// Each of these passes the XDG variable, the standard's default below the home folder, and the
// identifier that keeps applications apart.
std::expected<std::filesystem::path, std::string> GtkShell::local_data_dir() const {
    return shell::xdg_folder("XDG_DATA_HOME", ".local/share", context_.config.identifier);
}
std::expected<std::filesystem::path, std::string> GtkShell::cache_dir() const {
    return shell::xdg_folder("XDG_CACHE_HOME", ".cache", context_.config.identifier);
}
std::expected<std::filesystem::path, std::string> GtkShell::config_dir() const {
    return shell::xdg_folder("XDG_CONFIG_HOME", ".config", context_.config.identifier);
}

// True means the job was queued; end_jobs() may still drop it unrun. False means the loop is over
// and the job was not stored.
bool GtkShell::run_on_main_thread(std::function<void()> job) {
    {
        std::lock_guard lock(jobs_mutex_);
        // Tested under the same lock that end_jobs() uses to set the flag, so no job can slip into
        // the queue after it has been emptied.
        if (loop_ended_) return false;
        jobs_.push_back(std::move(job));
    }
    // Weak, so that an idle callback the ended loop never runs does not keep the shell.
    post_to_main([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->run_next_job();
    });
    return true;
}

// One callback is posted per job and each takes one from the front, so jobs run in the order they
// were queued. The queue can be empty here if end_jobs() got to it first.
void GtkShell::run_next_job() {
    std::function<void()> job;
    {
        std::lock_guard lock(jobs_mutex_);
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    // Runs outside the lock, so a job may queue another one without deadlock.
    job();
}

// Closes the queue for good: with three jobs waiting, all three are destroyed unrun and every
// later run_on_main_thread() returns false.
void GtkShell::end_jobs() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(jobs_mutex_);
        loop_ended_ = true;
        dropped.swap(jobs_);
    }
    // Destroyed outside the lock: a job's owners answer their callers as it goes.
    dropped.clear();
}

namespace {

// Keeps the start's arguments until run() is given the builder and context, then creates the
// actual shell for that run.
class GtkDesktopShell final : public shell::DesktopShell {
public:
    explicit GtkDesktopShell(std::vector<std::string> args) : args_(std::move(args)) {}
    int run(shell::AppBuilder builder, context::ApplicationContext context) override {
        // Has to be a shared_ptr, or shared_from_this() in GtkShell would throw. The local holds
        // the shell until run() has returned.
        auto shell = std::make_shared<GtkShell>(std::move(builder), std::move(context), args_);
        return shell->run();
    }

private:
    std::vector<std::string> args_;
};

}  // namespace

// Just stores the arguments; GTK is not touched until run(), so this works without a display.
std::unique_ptr<shell::DesktopShell> make_desktop_shell(std::vector<std::string> args) {
    return std::make_unique<GtkDesktopShell>(std::move(args));
}

}  // namespace lumra::platform
