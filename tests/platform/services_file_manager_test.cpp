// Showing a folder through a file manager: a fake one on a private bus takes the same call a
// desktop's file manager does, and records it.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <mutex>

#include "fake_dbus_service.h"
#include "platform/services/file_manager.h"

namespace {

// Runs show_folder_in_file_manager against a private message bus, first with no file manager
// present and then with a fake one that records the folders it is asked to show. This description
// tells the bus library which call the fake accepts: an array of strings and one more string, with
// no reply values. Calls arrive on the fake service's thread while the test reads the record from
// its own, so a mutex guards the list.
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
    explicit FakeFileManager(std::string address) : service_(std::move(address)) {}
    void start() {
        // The interface name here must match the one in the description above. The callback keeps
        // this pointer, so the fake must stay in place while the service runs.
        service_.start({.introspection = kIntrospection,
                        .name = "org.freedesktop.FileManager1",
                        .objects = {{"/org/freedesktop/FileManager1", "org.freedesktop.FileManager1"}},
                        .method_call = [this](const gchar*, const gchar*, const gchar*, GVariant* parameters,
                                              GDBusMethodInvocation* invocation) {
                            show_folders(parameters, invocation);
                        }});
    }
    std::vector<std::string> shown() {
        // Returns a copy made under the lock, so the caller can compare it while further calls
        // come in.
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    void show_folders(GVariant* parameters, GDBusMethodInvocation* invocation) {
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        // The format allocates the iterator, which is freed below, but "&s" only borrows the
        // string from parameters.
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        const gchar* uri = nullptr;
        {
            std::lock_guard lock(mutex_);
            while (g_variant_iter_next(uris, "&s", &uri)) shown_.emplace_back(uri);
        }
        g_variant_iter_free(uris);
        // Replying after the folders are stored means that a caller who has the reply will also
        // find them in shown(). A null value is an empty reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::mutex mutex_;
    std::vector<std::string> shown_;
    lumra::test::FakeDBusService service_;  // last: its thread stops before the rest goes
};

TEST(FileManager, ShowsTheFolderWhenAFileManagerRunsAndSaysSoWhenNoneDoes) {
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    // Copied into a string because the pointer belongs to the bus object.
    const std::string address = g_test_dbus_get_bus_address(bus);

    auto none = lumra::platform::services::show_folder_in_file_manager("file:///photos", address);
    ASSERT_TRUE(none) << none.error();
    // No file manager is an ordinary outcome: the call succeeds and holds false, while the error
    // side is kept for real failures.
    EXPECT_FALSE(*none);
    {
        // The inner block ends the fake, and with it the service, before the bus is shut down.
        FakeFileManager fake(address);
        fake.start();
        auto shown = lumra::platform::services::show_folder_in_file_manager("file:///photos/-Wedding%202026", address);
        ASSERT_TRUE(shown) << shown.error();
        EXPECT_TRUE(*shown);
        // The URI must arrive unchanged, with "%20" still encoded and the leading dash kept.
        EXPECT_EQ(fake.shown(), std::vector<std::string>{"file:///photos/-Wedding%202026"});
    }
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

}  // namespace
