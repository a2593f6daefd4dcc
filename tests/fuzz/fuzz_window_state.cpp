// The saved window-state file as start-up reads it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "platform/services/window_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace services = lumra::platform::services;
    // The path is worked out once per process. Each input then overwrites the same file, so no
    // state is carried from one run to the next through it.
    static const auto file = services::window_state_file(lumra::fuzz::scratch_dir() / "config");
    lumra::fuzz::put_file(file, std::span<const std::uint8_t>(data, size));
    (void)services::read_window_states(file);
    return 0;
}
