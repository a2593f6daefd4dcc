#include "cards/raw_decoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "cards/raw_wire.h"
#include "core/files.h"
#include "core/process.h"

namespace lumra::cards {
namespace fs = std::filesystem;
namespace img = core::image;
namespace proc = core::process;
using Clock = std::chrono::steady_clock;
namespace {

constexpr const char* kWorkerName = "lumra-raw-worker";
constexpr int kAnswerPipeBytes = 1 << 20;

fs::path default_program() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(kWorkerName) : self.parent_path() / kWorkerName;
}

std::string seconds_text(std::chrono::milliseconds d) {
    const auto ms = d.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

struct Worker {
    proc::Child child;
    std::uint64_t generation = 0;  // of the settings it was started under
    Clock::time_point idle_since{};
};

// The workers: idle ones wait here; a call takes one (or starts one while fewer than the limit
// run) and gives it back when it answered well. A worker that did not is ended instead.
class Pool {
public:
    RawWorkerSettings settings() {
        std::lock_guard lock(mutex_);
        return settings_;
    }

    void configure(const RawWorkerSettings& s) {
        std::vector<Worker> ended;
        {
            std::lock_guard lock(mutex_);
            settings_ = s;
            if (settings_.workers == 0) settings_.workers = 1;
            ++generation_;
            live_ -= idle_.size();
            ended = std::move(idle_);
            idle_.clear();
        }
        cv_.notify_all();
        idle_cv_.notify_all();
        // Ended outside the lock: each is killed with its group and reaped.
    }

    struct Lease {
        Worker worker;
        RawWorkerSettings settings;
        bool fresh = false;  // started for this call, not taken from the idle ones
    };

    std::expected<Lease, std::string> take() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !idle_.empty() || live_ < settings_.workers; });
        const RawWorkerSettings s = settings_;
        if (!idle_.empty()) {
            Worker w = std::move(idle_.back());
            idle_.pop_back();
            return Lease{std::move(w), s, false};
        }
        ++live_;
        const std::uint64_t generation = generation_;
        lock.unlock();
        auto started = start(s);
        if (!started) {
            forget();
            return std::unexpected(started.error());
        }
        return Lease{Worker{std::move(*started), generation}, s, true};
    }

    // A worker that answered in full goes back to wait for the next call.
    void give_back(Worker w) {
        {
            std::lock_guard lock(mutex_);
            if (w.generation == generation_ && w.child.running()) {
                w.idle_since = Clock::now();
                idle_.push_back(std::move(w));
                cv_.notify_one();
                start_idle_watch();
                return;
            }
            --live_;
        }
        cv_.notify_one();
    }

    // A worker that was ended (or never started) frees its place.
    void forget() {
        {
            std::lock_guard lock(mutex_);
            --live_;
        }
        cv_.notify_one();
    }

private:
    // A worker keeps what its last file left it (some tens of MB): ones that had no work for
    // the idle limit are ended, by a thread of the pool's own, started with the first worker.
    void start_idle_watch() {
        if (watching_) return;
        watching_ = true;
        std::thread([this] {
            std::unique_lock lock(mutex_);
            for (;;) {
                const auto limit = settings_.idle_limit;
                std::vector<Worker> ended;
                const auto now = Clock::now();
                // idle_ is a stack: the longest idle are at the front.
                while (!idle_.empty() && now - idle_.front().idle_since >= limit) {
                    ended.push_back(std::move(idle_.front()));
                    idle_.erase(idle_.begin());
                    --live_;
                }
                if (!ended.empty()) {
                    lock.unlock();
                    ended.clear();  // each is ended with its group and reaped
                    cv_.notify_all();
                    lock.lock();
                }
                const auto next = idle_.empty() ? limit : limit - (Clock::now() - idle_.front().idle_since);
                idle_cv_.wait_for(lock, std::max<Clock::duration>(next, std::chrono::milliseconds(10)));
            }
        }).detach();
    }

    static std::expected<proc::Child, std::string> start(const RawWorkerSettings& s) {
        proc::Options options;
        const fs::path program = s.program.empty() ? default_program() : s.program;
        options.argv = {program.string(), "--parent=" + std::to_string(::getpid())};
        options.env = proc::inherited_environment();
        options.env["TZ"] = "UTC0";
        options.in = proc::Stream::pipe;
        options.out = proc::Stream::pipe;
        options.err = proc::Stream::inherit;
        auto child = proc::spawn(std::move(options));
        if (!child) return std::unexpected("Couldn't start the RAW decoder: " + child.error());
        // Developed pixels come through this pipe: a larger one takes them in fewer turns (the
        // system's own size stays where it refuses).
        ::fcntl(child->stdout_fd(), F_SETPIPE_SZ, kAnswerPipeBytes);
        return child;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    RawWorkerSettings settings_;
    std::uint64_t generation_ = 0;
    std::vector<Worker> idle_;
    std::size_t live_ = 0;
    bool watching_ = false;
    std::condition_variable idle_cv_;  // wakes the idle watch when the settings change
};

// The cancel flag of the current thread's decoder calls, if any.
thread_local const std::atomic<bool>* t_cancel = nullptr;

Pool& pool() {
    static Pool* p = new Pool();  // never destroyed: workers end when the program's pipes close
    return *p;
}

enum class Attempt { answered, retry, stopped };

// One request to one worker. A worker that died while idle (its pipe is closed before the
// request went in) is not this file's doing: the caller tries another.
Attempt ask(Worker& w, const wire::Request& request, std::chrono::milliseconds limit,
            wire::Answer& answer, std::string& why) {
    const auto message = wire::encode_request(request);
    const std::uint64_t size = message.size();
    if (!core::write_all(w.child.stdin_fd(), reinterpret_cast<const std::uint8_t*>(&size), sizeof size) ||
        !core::write_all(w.child.stdin_fd(), message.data(), message.size()))
        return Attempt::retry;

    const auto deadline = Clock::now() + limit;
    auto fail = [&](wire::ReadEnd end) {
        if (end == wire::ReadEnd::timed_out) {
            why = "The RAW decoder took longer than " + seconds_text(limit) + " on " + request.path +
                  " and was stopped";
        } else if (end == wire::ReadEnd::cancelled) {
            why = kDecodingCancelled;
        } else {
            // Ended first so that its status is known; a worker that closed its output
            // without exiting is stuck in some other way.
            w.child.signal_group(SIGKILL);
            const auto status = w.child.wait();
            why = end == wire::ReadEnd::closed
                      ? "The RAW decoder failed on " + request.path + " (" + status.describe() + ")"
                      : "The RAW decoder gave no usable answer on " + request.path;
        }
        return Attempt::stopped;
    };
    const int fd = w.child.stdout_fd();
    std::uint64_t header_size = 0;
    if (auto end = wire::read_exact_until(fd, &header_size, sizeof header_size, deadline, t_cancel);
        end != wire::ReadEnd::ok)
        return fail(end);
    if (header_size > wire::kMaxMessage) return fail(wire::ReadEnd::failed);
    std::vector<std::uint8_t> header(header_size);
    if (auto end = wire::read_exact_until(fd, header.data(), header.size(), deadline, t_cancel);
        end != wire::ReadEnd::ok)
        return fail(end);
    auto decoded = wire::decode_answer_header(request.op, header);
    if (!decoded) return fail(wire::ReadEnd::failed);
    std::uint64_t pixel_bytes = 0;
    if (auto end = wire::read_exact_until(fd, &pixel_bytes, sizeof pixel_bytes, deadline, t_cancel);
        end != wire::ReadEnd::ok)
        return fail(end);
    const std::uint64_t expected = decoded->image ? decoded->image->pixels.size() : 0;
    if (pixel_bytes != expected) return fail(wire::ReadEnd::failed);
    if (decoded->image) {
        auto& pixels = decoded->image->pixels;
        if (auto end = wire::read_exact_until(fd, pixels.data(), pixels.size(), deadline, t_cancel);
            end != wire::ReadEnd::ok)
            return fail(end);
    }
    answer = std::move(*decoded);
    return Attempt::answered;
}

std::expected<wire::Answer, DecoderStopped> call(wire::Op op, const fs::path& path,
                                                 const RawDevelopOptions& options = {}) {
    const wire::Request request{op, options, path.string()};
    // Idle workers that died meanwhile are passed over (there are at most as many as the
    // pool holds); a fresh worker that does not take the request ends the call.
    for (;;) {
        if (t_cancel && t_cancel->load()) return std::unexpected(std::string(kDecodingCancelled));
        auto lease = pool().take();
        if (!lease) return std::unexpected(lease.error());
        const auto limit = op == wire::Op::develop ? lease->settings.develop_limit
                                                   : lease->settings.metadata_limit;
        wire::Answer answer;
        std::string why;
        const Attempt attempt = ask(lease->worker, request, limit, answer, why);
        if (attempt == Attempt::answered) {
            pool().give_back(std::move(lease->worker));
            return answer;
        }
        lease->worker = {};  // ended with its group and reaped
        pool().forget();
        if (attempt == Attempt::stopped) return std::unexpected(why);
        if (lease->fresh) break;
    }
    return std::unexpected("The RAW decoder could not be reached for " + path.string());
}

}  // namespace

std::expected<std::optional<RawDecoderInfo>, DecoderStopped> read_raw_info(const fs::path& path) {
    auto answer = call(wire::Op::info, path);
    if (!answer) return std::unexpected(answer.error());
    return std::move(answer->info);
}

std::expected<std::optional<img::Image>, DecoderStopped> raw_preview(const fs::path& path) {
    auto answer = call(wire::Op::preview, path);
    if (!answer) return std::unexpected(answer.error());
    return std::move(answer->image);
}

std::expected<img::Image, RawError> develop_raw(const fs::path& path,
                                               const RawDevelopOptions& options) {
    auto answer = call(wire::Op::develop, path, options);
    if (!answer) return std::unexpected(RawError{RawFailure::stopped, answer.error()});
    if (answer->image) return std::move(*answer->image);
    return std::unexpected(answer->error.value_or(RawError{RawFailure::failed, "No image developed"}));
}

CancelDecodingWhen::CancelDecodingWhen(const std::atomic<bool>& flag)
    : previous_(std::exchange(t_cancel, &flag)) {}

CancelDecodingWhen::~CancelDecodingWhen() { t_cancel = previous_; }

void configure_raw_workers(const RawWorkerSettings& settings) { pool().configure(settings); }

RawWorkerSettings raw_worker_settings() { return pool().settings(); }

}  // namespace lumra::cards
