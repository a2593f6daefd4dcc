// The device report against a real HTTPS server on loopback, with a certificate made for it.
#include <sys/utsname.h>

#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/json.h"
#include "core/process.h"
#include "test_dirs.h"
#include "transfers/device_report.h"
#include "transfers/job_state.h"

namespace lumra::transfers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the server's handler keeps of one request, so that a test can compare it later on its own
// thread.
struct Received {
    std::string authorization;
    std::string content_type;
    std::string body;
};

// The certificate is made once for the suite, as generating a key is slow, while each test gets
// its own server, port and data folder. A test configures and starts the report, then polls with
// wait_for until the handler has stored the requests.
class DeviceReport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs_ = new fs::path(test::fresh_test_dir("device-report-certs"));
        auto made = core::process::run(
            {.argv = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                      "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                      (*certs_ / "key.pem").string(), "-out", (*certs_ / "cert.pem").string()},
             .env = {{"PATH", "/usr/bin:/bin"}}},
            30s);
        ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
    }
    static void TearDownTestSuite() {
        // The path is still needed to delete the folder, so the pointer is freed second.
        fs::remove_all(*certs_);
        delete certs_;
    }

    void SetUp() override {
        dir_ = test::fresh_test_dir("device-report");
        // The report's settings and the startup outcome live outside the fixture. They are reset
        // before and after each test so that nothing carries over.
        reset_device_report_for_tests();
        reset_startup_outcome_for_tests();
        server_ = std::make_unique<httplib::SSLServer>((*certs_ / "cert.pem").c_str(), (*certs_ / "key.pem").c_str());
        server_->Post("/desktop/device-report", [this](const httplib::Request& req, httplib::Response& res) {
            // The handler runs on a server thread while the test may be reading the same vector.
            std::lock_guard lock(mutex_);
            received_.push_back({req.get_header_value("Authorization"), req.get_header_value("Content-Type"), req.body});
            res.status = 204;
        });
        // Binding comes before the thread starts, so the port is known here and settings() can put
        // it into the service address.
        port_ = server_->bind_to_any_port("127.0.0.1");
        // SetUp returns once the server reports that it runs; otherwise a quick test could reach
        // stop() before listening had begun.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(1ms);
    }
    void TearDown() override {
        // stop() makes listen_after_bind return, and that ends the thread. Joining first would
        // wait forever.
        server_->stop();
        thread_.join();
        reset_device_report_for_tests();
        reset_startup_outcome_for_tests();
        fs::remove_all(dir_);
    }

    // The self-signed certificate doubles as the CA file, which lets the client verify the server.
    // The times are short to keep the tests quick, but startup_limit also shows up in an expected
    // text as "after 1s".
    DeviceReportSettings settings() const {
        return {.service = "https://127.0.0.1:" + std::to_string(port_),
                .ca_file = (*certs_ / "cert.pem").string(),
                .data_dir = dir_ / "data",
                .app_version = "0.5.70",
                .webkit_version = "2.48.3",
                .poll = 20ms,
                .startup_limit = 1s,
                .batch_delay = 150ms,
                .request_timeout = 5s};
    }

    // Returns a copy as soon as at least count requests have arrived, or whatever is there when
    // the limit runs out. Callers must therefore check the size before they index.
    std::vector<Received> wait_for(std::size_t count, std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            {
                // The lock lasts for this inner block alone, so the handler can store a request
                // while this thread sleeps.
                std::lock_guard lock(mutex_);
                if (received_.size() >= count) return received_;
            }
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard lock(mutex_);
        return received_;
    }

    // The report's arch is the machine name from uname, so the expected text has to be built on
    // the machine that runs the test.
    static std::string architecture() {
        utsname u{};
        ::uname(&u);
        return u.machine;
    }

    static fs::path* certs_;
    fs::path dir_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    // Guards received_, which the server's thread fills and the test's thread reads and clears.
    std::mutex mutex_;
    std::vector<Received> received_;
};
fs::path* DeviceReport::certs_ = nullptr;

TEST_F(DeviceReport, StartupReportCarriesTheOutcomeInItsKeyOrder) {
    fs::create_directories(dir_ / "data");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // report starts. The newline must not show up in the reported id.
    std::ofstream(dir_ / "data" / "install-id") << "0123456789abcdef0123456789abcdef\n";
    std::ofstream(dir_ / "data" / "lumra-data.json") << R"({"auth_tokens":{"token":"secret-token"}})";
    record_startup_outcome(true, std::nullopt);
    configure_device_report(settings());
    start_device_report();
    auto got = wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    // The body is compared as text, not parsed, so a changed key order or a null left out fails
    // the test.
    EXPECT_EQ(got[0].body, R"({"installId":"0123456789abcdef0123456789abcdef","appVersion":"0.5.70","os":"linux",)"
                           R"("osVersion":null,"osBuild":null,"hardwareModel":null,"arch":")" +
                               architecture() +
                               R"(","safariVersion":null,"webkitVersion":"2.48.3","startup":{"status":"ok"}})");
    EXPECT_EQ(got[0].authorization, "Bearer secret-token");
    EXPECT_EQ(got[0].content_type, "application/json");
}

TEST_F(DeviceReport, StartupFailuresKeepTheFirstTextOrSayTheWindowNeverDrew) {
    struct Case {
        std::vector<std::optional<std::string>> failures;  // reported before the task looks
        std::string startup;
    };
    // A failure without text gives an empty error, and the first of two texts wins. With no
    // outcome recorded, the report goes out after the startup limit of 1s, well inside the 5s that
    // wait_for allows.
    const Case cases[] = {
        {{std::nullopt}, R"({"status":"fail","error":""})"},
        {{"first", "second"}, R"({"status":"fail","error":"first"})"},
        {{}, R"({"status":"fail","error":"The window hadn't drawn after 1s and no error was caught."})"},
    };
    for (const auto& c : cases) {
        // The first outcome is the one that is kept, so without this reset the previous case would
        // decide the next report.
        reset_startup_outcome_for_tests();
        {
            std::lock_guard lock(mutex_);
            received_.clear();
        }
        for (const auto& f : c.failures) record_startup_outcome(false, f);
        configure_device_report(settings());
        start_device_report();
        auto got = wait_for(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].body.ends_with(",\"startup\":" + c.startup + "}")) << got[0].body;
        EXPECT_EQ(got[0].authorization, "");  // nobody signed in
    }
}

TEST_F(DeviceReport, ClientErrorsGoInBatchesOfDistinctCutMessages) {
    configure_device_report(settings());
    std::string long_message;
    for (int i = 0; i < 2500; ++i) long_message += "\xC3\xA9";  // 2,500 characters, 5,000 bytes
    record_client_error("main", "TypeError: x is undefined");
    record_client_error("album-editor", long_message);
    record_client_error("main", "TypeError: x is undefined");  // a repeat is never sent again
    record_client_error("main", "third");
    auto first = wait_for(1);
    ASSERT_EQ(first.size(), 1u);
    const auto doc = core::json::Value::parse(first[0].body);
    // Four messages were recorded and one was a repeat, so three go out, in the order they came.
    ASSERT_EQ(doc["errors"].size(), 3u);
    EXPECT_EQ(doc["errors"][0]["message"], "TypeError: x is undefined");
    EXPECT_EQ(doc["errors"][1]["window"], "album-editor");
    EXPECT_EQ(doc["errors"][1]["message"].get<std::string>().size(), 4000u);  // 2,000 characters
    EXPECT_TRUE(first[0].body.starts_with(R"({"installId":")")) << first[0].body;
    // No install-id file was written here, so the id isn't known in advance; the check starts at
    // the quote that closes it.
    EXPECT_NE(first[0].body.find(R"(","appVersion":"0.5.70","errors":[)"), std::string::npos);

    // After the batch went out, a new message starts the next one; only 30 distinct messages
    // are ever taken in a run.
    for (int i = 3; i < 40; ++i) record_client_error("main", "message " + std::to_string(i));
    auto second = wait_for(2);
    ASSERT_EQ(second.size(), 2u);
    // The loop offers 37 new messages, but the first batch used three of the 30 places, which
    // leaves 27.
    EXPECT_EQ(core::json::Value::parse(second[1].body)["errors"].size(), 27u);
    record_client_error("main", "one too many");
    // More than twice the batch delay of 150ms, so a third batch would have arrived by now. The
    // short wait below then returns the two requests already stored.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(wait_for(3, 10ms).size(), 2u);
}

TEST_F(DeviceReport, AReportThatCannotGoOutIsOneLineAndNothingMore) {
    struct Case {
        std::string service;
    };
    const Case cases[] = {
        {"https://127.0.0.1:1"},          // nothing listens
        {"http://report.example.com"},    // plain http only to this machine
    };
    for (const auto& c : cases) {
        auto s = settings();
        s.service = c.service;
        configure_device_report(s);
        // With an outcome already recorded the task has no startup to wait for and tries to send
        // straight away.
        record_startup_outcome(true, std::nullopt);
        ::testing::internal::CaptureStderr();
        // The line is written by the background task, so the capture must begin before the start
        // and end after the pause.
        start_device_report();
        // Both fail at once (a refused connection, a refused scheme); the task ends soon after.
        std::this_thread::sleep_for(500ms);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(err.starts_with("[device_report] not sent: ")) << c.service << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    // The fixture's own server was up all along and must have received nothing.
    EXPECT_TRUE(wait_for(1, 10ms).empty());
}

TEST(InstallId, AShortStoredIdIsReplacedAndAGoodOneKept) {
    const fs::path dir = test::fresh_test_dir("install-id");
    std::ofstream(dir / "install-id") << "0123456789abcde\n";  // 15 characters
    auto made = read_install_id(dir);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->size(), 32u);
    EXPECT_EQ(made->find_first_not_of("0123456789abcdef"), std::string::npos);
    // The second read gives the same id, which shows that the replacement was stored and not just
    // returned.
    EXPECT_EQ(read_install_id(dir), made);
    // Without a data folder there is no place to keep an id, and none is made.
    EXPECT_FALSE(read_install_id(std::nullopt));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace lumra::transfers
