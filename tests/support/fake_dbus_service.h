// A fake D-Bus service for tests: on a private bus (a GTestDBus address), on a thread and main
// loop of its own, it owns a well-known name and serves objects described by introspection
// XML, handing every call and property read to the test's functions.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumra::test {

class FakeDBusService {
public:
    using MethodCall = std::function<void(const gchar* path, const gchar* interface, const gchar* method,
                                          GVariant* parameters, GDBusMethodInvocation* invocation)>;
    using GetProperty = std::function<GVariant*(const gchar* path, const gchar* name)>;

    struct Object {
        std::string path;
        std::string interface;
    };

    struct Service {
        const char* introspection = nullptr;
        std::string name;  // the well-known name to own
        std::vector<Object> objects;
        MethodCall method_call;
        GetProperty get_property;  // may be empty when no interface has properties
    };

    explicit FakeDBusService(std::string address) : address_(std::move(address)) {}
    FakeDBusService(const FakeDBusService&) = delete;
    FakeDBusService& operator=(const FakeDBusService&) = delete;
    ~FakeDBusService() {
        if (context_ != nullptr) {
            // Quit from inside the loop: a quit that came before the loop had started running
            // would be forgotten by it, and the join below would wait for ever.
            GSource* quit = g_idle_source_new();
            g_source_set_callback(
                quit,
                [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop_, nullptr);
            g_source_attach(quit, context_);
            g_source_unref(quit);
        }
        if (thread_.joinable()) thread_.join();
    }

    // Returns once the objects are registered and the name request has been answered.
    void start(Service service) {
        service_ = std::move(service);
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return ready_flag_; });
    }

private:
    void run() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        context_ = context;
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(service_.introspection, &error);
        static const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};
        for (const Object& o : service_.objects)
            g_dbus_connection_register_object(bus, o.path.c_str(),
                                              g_dbus_node_info_lookup_interface(node, o.interface.c_str()),
                                              &vtable, this, nullptr, nullptr);
        GVariant* owned = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", service_.name.c_str(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            &error);
        if (owned != nullptr) g_variant_unref(owned);
        {
            std::lock_guard lock(mutex_);
            ready_flag_ = true;
        }
        ready_.notify_all();
        g_main_loop_run(loop_);
        g_object_unref(bus);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    static void method_call(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                            const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                            gpointer self) {
        static_cast<FakeDBusService*>(self)->service_.method_call(path, interface, method, parameters,
                                                                  invocation);
    }

    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                                  const gchar* name, GError**, gpointer self) {
        const auto& get = static_cast<FakeDBusService*>(self)->service_.get_property;
        return get ? get(path, name) : nullptr;
    }

    std::string address_;
    Service service_;
    std::thread thread_;
    GMainContext* context_ = nullptr;  // set before ready_flag_, kept until the thread ends
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool ready_flag_ = false;
};

}  // namespace lumra::test
