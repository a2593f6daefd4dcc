// What goes between the program and a RAW worker process over its pipes: one request (an
// operation and a path) in, one answer out. Every message is a 64-bit length and that many
// bytes; an answer with an image carries its pixels as a second such part, so they are never
// copied into a message buffer. Both sides check every length against what it must be.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cards/raw_decoder.h"

namespace lumra::cards::wire {

enum class Op : std::uint8_t { info = 1, preview = 2, develop = 3 };

struct Request {
    Op op = Op::info;
    RawDevelopOptions options;
    std::string path;  // the file's path bytes
};

// The answers, by operation: info gives an optional RawDecoderInfo, preview an optional image,
// develop an image or a RawError.
struct Answer {
    std::optional<RawDecoderInfo> info;
    std::optional<core::image::Image> image;
    std::optional<RawError> error;
};

// Paths and headers are small; pixels are held to the image library's own limit.
inline constexpr std::uint64_t kMaxMessage = std::uint64_t{1} << 16;
inline constexpr std::uint64_t kMaxPixelBytes = core::image::kMaxPixels * 4;

std::vector<std::uint8_t> encode_request(const Request& request);
std::optional<Request> decode_request(std::span<const std::uint8_t> bytes);

// The answer's header (everything but the pixels); the pixels follow as their own part.
std::vector<std::uint8_t> encode_answer_header(Op op, const Answer& answer);
// The answer from its header; the image, if any, is sized for its pixels, which the caller
// reads into it. None when the header is malformed.
std::optional<Answer> decode_answer_header(Op op, std::span<const std::uint8_t> bytes);

// A blocking whole read from a pipe (the worker's side; writes go through core::write_all).
// false on end of file or error.
bool read_exact(int fd, void* data, std::size_t size);

// A read that gives up at the deadline, or soon after `cancel` (when given) is set: the
// program's side. Not ok: the kind of failure.
enum class ReadEnd { ok, closed, timed_out, cancelled, failed };
ReadEnd read_exact_until(int fd, void* data, std::size_t size,
                         std::chrono::steady_clock::time_point deadline,
                         const std::atomic<bool>* cancel = nullptr);

}  // namespace lumra::cards::wire
