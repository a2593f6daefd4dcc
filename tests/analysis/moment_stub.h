// A stand-in for the local model server: answers /health with a set status and replays
// scripted answers to /v1/chat/completions, recording every request it gets. Also a server
// that drops every chat connection unanswered, a free port with nothing behind it, and the
// exact request body the labeller must send.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "core/json.h"
#include "http_server.h"

namespace lumra::analysis::testing {

using namespace std::chrono_literals;

inline std::string base64(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends. Four bytes need 4 * 2 + 1 = 9; the call returns 8, without the NUL,
    // and the resize below cuts it off.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = ::EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                    reinterpret_cast<const unsigned char*>(bytes.data()),
                                    static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The whole body for a preview whose Base64 is `b64`, written out by hand.
inline std::string golden_body(std::string_view b64) {
    // Head and tail are raw literals, so each \n in them is a backslash and an n, as JSON text
    // needs. A change to the prompt, the labels or the order of keys must be made here too. The
    // Base64 goes in between unescaped, as its alphabet has no quote or backslash.
    static constexpr std::string_view head =
        R"({"chat_template_kwargs":{"enable_thinking":false},"max_tokens":80,"messages":[{"content":[{"image_url":{"url":"data:image/jpeg;base64,)";
    static constexpr std::string_view tail =
        R"("},"type":"image_url"},{"text":"You are sorting photos from a Nigerian wedding into album chapters.\nPick the single best label for this photo:\n- getting_ready: bride or groom being dressed, makeup or hair being done\n- details: close-up of objects: dress on a hanger, jewellery, shoes, decor, rings, fabric\n- bride_portrait: posed portrait of the bride alone\n- couple: only the bride and groom together, posing, walking in or seated, no cake and not dancing\n- group_photo: posed group photo of the couple with family or friends, everyone facing the camera\n- guests: guests at tables or standing, or guests posing together without the couple\n- toast_greeting: raising glasses, or guests greeting/hugging/congratulating the couple\n- cake: the couple at or cutting the wedding cake\n- dance: the couple dancing, or guests dancing / spraying money on the dance floor\n- entertainment: DJ, MC, speech or band performing\n- other: anything else (crew, empty room, unclear)\nFirst write a short caption (max 12 words) describing what is happening, then the label. Reply as JSON.","type":"text"}],"role":"user"}],"response_format":{"json_schema":{"schema":{"properties":{"caption":{"type":"string"},"label":{"enum":["getting_ready","details","bride_portrait","couple","group_photo","guests","toast_greeting","cake","dance","entertainment","other"],"type":"string"}},"required":["caption","label"],"type":"object"}},"type":"json_schema"},"temperature":0})";
    std::string body(head);
    body += b64;
    body += tail;
    return body;
}

// A chat-completions answer whose message content is `content`.
inline std::string completion(std::string_view content) {
    // Dumping the content as a JSON string adds the quotes and escapes, so {"label":"cake"}
    // travels as "{\"label\":\"cake\"}" and has to be parsed a second time by the reader.
    return R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":)" +
           core::json::Value(std::string(content)).dump() + "}}]}";
}

// A default Reply is an answer with status 200 and an empty body; that is what a chat request gets
// once the script has run out.
struct Reply {
    enum Kind { answer, hold, cut } kind = answer;
    int status = 200;
    std::string body;
};

inline Reply answer(std::string body, int status = 200) { return {Reply::answer, status, std::move(body)}; }
// The caption is escaped but the label is pasted between quotes as it is, so the label must not
// contain quotes, backslashes or control characters.
inline Reply labelled(std::string_view label, std::string_view caption) {
    return answer(completion(R"({"caption":)" + core::json::Value(std::string(caption)).dump() +
                             R"(,"label":")" + std::string(label) + "\"}"));
}
// Holds the request until the stub is released or stopped.
inline Reply held() { return {Reply::hold, 200, {}}; }
// Sends the headers and a first piece of the body, then closes the connection.
inline Reply cut() { return {Reply::cut, 200, {}}; }

// Handlers run on the server's threads while the test runs on its own. The mutex guards the script
// and the recorded requests; the counters, the health status and the release flag are atomic and
// are read without it.
class MomentStub {
public:
    MomentStub() {
        auto& r = server_.routes();
        r.Get("/health", [this](const httplib::Request&, httplib::Response& res) {
            ++health_calls;
            res.status = health_status.load();
            res.set_content("{}", "application/json");
        });
        r.Post("/v1/chat/completions", [this](const httplib::Request& rq, httplib::Response& res) {
            Reply reply;
            {
                // Recording the request and taking its reply happen under one lock, so the order
                // of bodies matches the order in which replies were handed out. The lock ends
                // before any waiting: a held request would otherwise block bodies(), script() and
                // other chats.
                std::lock_guard lock(mutex_);
                bodies_.push_back(rq.body);
                content_types_.push_back(rq.get_header_value("Content-Type"));
                if (!script_.empty()) {
                    reply = std::move(script_.front());
                    script_.pop_front();
                }
            }
            // Counted after recording, so once wait_for_chats(n) returns true at least n bodies
            // can be read. Counted before the hold, so a test can wait for a request that is still
            // being held.
            ++chat_calls;
            if (reply.kind == Reply::hold) {
                while (!released_) std::this_thread::sleep_for(2ms);
                // A held request never gets a usable answer: after the release it ends with 500,
                // whatever its Reply says.
                res.status = 500;
                return;
            }
            if (reply.kind == Reply::cut) {
                // Announces 1000 bytes, sends 6 and then returns false, which makes httplib give
                // up the response. The client sees a good status followed by a body that ends too
                // early.
                res.set_content_provider(1000, "application/json",
                                         [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                             sink.write("{\"choi", 6);
                                             return false;
                                         });
                return;
            }
            res.status = reply.status;
            res.set_content(reply.body, "application/json");
        });
        // Started last, when both routes are in place.
        server_.start();
    }
    // Must come before the members are destroyed: the script, the mutex and the records are
    // declared after server_ and so go first, and a handler still running would use them.
    ~MomentStub() { stop(); }

    void stop() {
        // Set before the server is stopped, because a held handler watches only this flag and
        // would otherwise keep looping. It is never cleared, so later holds end at once.
        released_ = true;
        server_.stop();
    }

    void script(std::vector<Reply> replies) {
        std::lock_guard lock(mutex_);
        // Adds to the end, so replies from earlier calls that are still waiting are used first.
        for (auto& r : replies) script_.push_back(std::move(r));
    }
    void release() { released_ = true; }
    std::string base_url() const { return server_.url(""); }
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    std::vector<std::string> content_types() {
        std::lock_guard lock(mutex_);
        return content_types_;
    }
    // Waits until `n` chat requests have arrived; false after two seconds.
    bool wait_for_chats(int n) {
        for (int i = 0; i < 2000 && chat_calls.load() < n; ++i) std::this_thread::sleep_for(1ms);
        // Reads the counter once more, so a request that arrives during the last sleep still
        // counts.
        return chat_calls.load() >= n;
    }

    std::atomic<int> health_status{200};
    std::atomic<int> health_calls{0};
    std::atomic<int> chat_calls{0};

private:
    lumra::testing::LoopbackServer server_;
    std::mutex mutex_;
    std::deque<Reply> script_;
    std::vector<std::string> bodies_;
    std::vector<std::string> content_types_;
    std::atomic<bool> released_{false};
};

// A loopback port that was free a moment ago, with nothing listening on it.
inline std::string unused_base_url() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 asks the kernel to pick a free port; getsockname then tells which. The socket never
    // listens, so a connection to that port is refused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// Answers /health with 200 and closes every other connection as soon as its head arrives,
// without a byte of answer.
class DroppingServer {
public:
    DroppingServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The socket is already listening and port_ is set before the thread starts, so a client
        // may connect as soon as the constructor returns; it waits in the backlog until accept
        // takes it.
        thread_ = std::thread([this] { serve(); });
    }
    ~DroppingServer() {
        ::shutdown(fd_, SHUT_RDWR);
        // On Linux the shutdown above wakes a blocked accept with an error, which ends serve. The
        // descriptor is closed only after the join, so the thread cannot use a number that has
        // been given to another file.
        thread_.join();
        ::close(fd_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    // Serves one connection at a time until accept fails.
    void serve() {
        for (;;) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string head;
            char buf[4096];
            // The head may arrive in several pieces, so the end marker is sought in all that has
            // been gathered, which also finds one split across two reads. A client that closes
            // early ends the loop with a partial head.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            // The space after the path makes this an exact match: "/health2" or "/health?x" gets
            // no answer. Any request body is left unread, so the client may see a reset rather
            // than a plain close.
            if (head.starts_with("GET /health ")) {
                constexpr std::string_view ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                (void)::write(c, ok.data(), ok.size());
            }
            ::close(c);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace lumra::analysis::testing
