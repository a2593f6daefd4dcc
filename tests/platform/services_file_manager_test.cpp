// Showing a folder through a file manager: a fake one on a private bus takes the same call a
// desktop's file manager does, and records it.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/services/file_manager.h"

namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders">
      <arg direction="in" type="as" name="URIs"/>
      <arg direction="in" type="s" name="StartupId"/>
    </method>
  </interface>
</node>)";

class FakeFileManager {
public:
    explicit FakeFileManager(std::string address) : address_(std::move(address)) {}
    ~FakeFileManager() {
        if (loop_ != nullptr) g_main_loop_quit(loop_);
        if (thread_.joinable()) thread_.join();
    }
    void start() {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return ready_flag_; });
    }
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    void run() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        static const GDBusInterfaceVTable vtable = {method_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                          g_dbus_node_info_lookup_interface(node, "org.freedesktop.FileManager1"),
                                          &vtable, this, nullptr, nullptr);
        GVariant* owned = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, &error);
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

    static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* fake = static_cast<FakeFileManager*>(self);
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        const gchar* uri = nullptr;
        {
            std::lock_guard lock(fake->mutex_);
            while (g_variant_iter_next(uris, "&s", &uri)) fake->shown_.emplace_back(uri);
        }
        g_variant_iter_free(uris);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::string address_;
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool ready_flag_ = false;
    std::vector<std::string> shown_;
};

TEST(FileManager, ShowsTheFolderWhenAFileManagerRunsAndSaysSoWhenNoneDoes) {
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    const std::string address = g_test_dbus_get_bus_address(bus);

    auto none = lumra::platform::services::show_folder_in_file_manager("file:///photos", address);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    {
        FakeFileManager fake(address);
        fake.start();
        auto shown = lumra::platform::services::show_folder_in_file_manager("file:///photos/-Wedding%202026", address);
        ASSERT_TRUE(shown) << shown.error();
        EXPECT_TRUE(*shown);
        EXPECT_EQ(fake.shown(), std::vector<std::string>{"file:///photos/-Wedding%202026"});
    }
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

}  // namespace
