// A key-value store file as the store plug-in loads it, then listed and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "platform/services/store.h"

// Writes the input to a store file, loads it through the store's commands, lists and reads it, and
// closes it again. The id that "load" answers ties the later calls together; input that does not
// load ends the run there.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace services = lumra::platform::services;
    using Json = lumra::core::json::Value;
    static const auto data_dir = lumra::fuzz::scratch_dir() / "data";
    static const auto file = services::store_file(data_dir, "fuzz.json");
    if (!file) std::abort();
    lumra::fuzz::put_file(*file, std::span<const std::uint8_t>(data, size));
    const auto rid = services::store_command("load", Json{{"path", "fuzz.json"}}, data_dir);
    if (!rid) return 0;
    const Json id{{"rid", std::stoull(*rid)}};
    (void)services::store_command("entries", id, data_dir);
    (void)services::store_command("length", id, data_dir);
    Json get = id;
    get["key"] = "a";
    (void)services::store_command("get", get, data_dir);
    // Closing must succeed for an id just loaded, and it keeps stores from piling up over many
    // inputs.
    if (!services::close_store(std::stoull(*rid))) std::abort();
    return 0;
}
