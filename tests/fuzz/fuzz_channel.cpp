// What a request on the command channel carries: its URL and path, the command name, the body
// by content type, and the raw commands' headers ("x-path", "x-max-edge", "x-output"). The
// input's first byte picks the content type; the rest is split at the first NUL into the
// header or URL text and the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "media/album_files.h"
#include "media/reencode.h"
#include "platform/desktop/channel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace platform = lumra::platform;
    namespace media = lumra::media;
    if (size == 0) return 0;
    const bool json = (data[0] & 1) != 0;
    const std::uint8_t* rest = data + 1;
    const std::uint8_t* end = data + size;
    const auto* nul = std::find(rest, end, std::uint8_t{0});
    const std::string_view text = lumra::fuzz::as_text(rest, static_cast<std::size_t>(nul - rest));

    (void)platform::is_local_url(text);
    (void)platform::percent_decode(text);
    (void)platform::command_from_path(text);
    if (auto path = platform::path_of_url(text, platform::kAppScheme))
        (void)platform::command_from_path(*path);
    (void)platform::path_of_url(text, "asset");
    (void)media::decode_path_header(text);
    (void)media::parse_max_edge(text);
    (void)media::wants_rgba(text);

    lumra::core::Bytes body(nul == end ? end : nul + 1, end);
    std::map<std::string, std::string, std::less<>> headers{{"X-Path", std::string(text)}};
    (void)platform::payload_from_body(json ? "application/json" : "application/octet-stream",
                                      std::move(body), std::move(headers));
    return 0;
}
