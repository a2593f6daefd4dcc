/*
 * Serves key-value commands on JSON objects held in memory, each tied to one file and known to the
 * caller by a resource id. `load` opens a store and answers its id; the other commands except
 * `get_store` pass that id back to reach it. Commands that change data go through changed(), which
 * writes the file only when the store saves automatically. One mutex covers the table and the
 * stores in it, and it stays held during file reads and writes, so files are written in the order
 * of the changes.
 */
#include "platform/services/store.h"

#include <map>
#include <mutex>

#include "core/files.h"
#include "platform/services/private_file.h"
#include "platform/services/resource_ids.h"
#include "shell/command.h"

namespace lumra::platform::services {

namespace {

using Json = core::json::Value;

struct Store {
    std::filesystem::path file;
    std::string name;
    // Always an object: read_store() refuses anything else, and `clear` and `reset` assign only
    // objects. The key lookups in store_command() rely on this.
    Json data = Json::object();
    // Used when the file does not exist and by `reset`; stays empty unless `load` is given an
    // object under `defaults`.
    Json defaults = Json::object();
    bool auto_save = true;
};

// The mutex guards the map and the contents of each Store, so a reference to a Store may be used
// only while the lock is held.
struct Stores {
    std::mutex mutex;
    std::map<std::uint64_t, Store> by_rid;
};

Stores& stores() {
    static Stores s;
    return s;
}

template <class T>
std::expected<T, std::string> get_arg(std::string_view command, const Json& args, std::string_view key) {
    return shell::decode_arg<T>(args, "plugin:store|" + std::string(command), key);
}

// The file's object; a file that is not a JSON object is an error and stays as it is.
std::expected<Json, std::string> read_store(const Store& s) {
    auto text = read_private_file(s.file);
    if (!text) return std::unexpected(text.error());
    // A missing file is not created here; the defaults reach the disk with the first save.
    if (!*text) return s.defaults;
    auto v = Json::parse(**text, nullptr, false);
    // Parsing runs with exceptions off, so broken text shows up as a discarded value instead of a
    // throw.
    if (v.is_discarded() || !v.is_object())
        return std::unexpected("The store " + s.name + " is damaged: its file does not hold a JSON object");
    return v;
}

// Invalid UTF-8 inside a string is written as the replacement character; the default handler would
// throw in the middle of a command.
std::expected<void, std::string> save(const Store& s) {
    return write_private_file(s.file, s.data.dump(2, ' ', false, Json::error_handler_t::replace));
}

std::expected<void, std::string> changed(const Store& s) {
    if (!s.auto_save) return {};
    return save(s);
}

std::string text_of(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::expected<std::filesystem::path, std::string> store_file(const std::filesystem::path& data_dir,
                                                             std::string_view name) {
    // The length 3 is given explicitly because the set ends in a NUL, which a plain literal would
    // lose. `a.json` passes; `..`, `a/b` and an empty name are refused.
    const bool plain = !name.empty() && name != "." && name != ".." &&
                       name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
    if (!plain)
        return std::unexpected("The store name `" + std::string(name) +
                               "` is not a plain file name inside the data folder");
    return data_dir / std::string(name);
}

bool close_store(std::uint64_t rid) {
    auto& all = stores();
    std::lock_guard lock(all.mutex);
    return all.by_rid.erase(rid) > 0;
}

std::expected<std::string, std::string> store_command(std::string_view command, const Json& args,
                                                      const std::filesystem::path& data_dir) {
    auto& all = stores();
    if (command == "load" || command == "get_store") {
        auto name = get_arg<std::string>(command, args, "path");
        if (!name) return std::unexpected(name.error());
        auto file = store_file(data_dir, *name);
        if (!file) return std::unexpected(file.error());
        // Held from the search to the insertion, so two simultaneous loads of one file cannot both
        // open it.
        std::lock_guard lock(all.mutex);
        // One file has at most one open store. A second `load` gets the existing id, and its
        // options are not looked at.
        for (const auto& [rid, s] : all.by_rid)
            if (s.file == *file) return std::to_string(rid);
        if (command == "get_store") return std::string("null");
        Store s;
        s.file = *file;
        s.name = *name;
        const auto opts = args.find("options");
        if (opts != args.end() && opts->is_object()) {
            if (auto d = opts->find("defaults"); d != opts->end() && d->is_object()) s.defaults = *d;
            if (auto a = opts->find("autoSave"); a != opts->end() && a->is_boolean()) s.auto_save = a->get<bool>();
        }
        // Read before an id is taken, so a damaged file leaves no entry in the table.
        auto data = read_store(s);
        if (!data) return std::unexpected(data.error());
        s.data = std::move(*data);
        const auto rid = next_resource_id();
        all.by_rid.emplace(rid, std::move(s));
        return std::to_string(rid);
    }

    auto rid = get_arg<std::uint64_t>(command, args, "rid");
    if (!rid) return std::unexpected(rid.error());
    std::lock_guard lock(all.mutex);
    auto it = all.by_rid.find(*rid);
    if (it == all.by_rid.end()) return std::unexpected(std::string("The store resource is not open"));
    Store& s = it->second;

    auto key_arg = [&]() { return get_arg<std::string>(command, args, "key"); };
    if (command == "set") {
        auto key = key_arg();
        if (!key) return std::unexpected(key.error());
        auto value = get_arg<Json>(command, args, "value");
        if (!value) return std::unexpected(value.error());
        // Memory changes before the file does: after a failed save the caller gets the error,
        // while the new value is already in place.
        s.data[*key] = std::move(*value);
        if (auto r = changed(s); !r) return std::unexpected(r.error());
        return std::string("null");
    }
    if (command == "get" || command == "has" || command == "delete") {
        auto key = key_arg();
        if (!key) return std::unexpected(key.error());
        auto found = s.data.find(*key);
        const bool exists = found != s.data.end();
        // The answer is a pair, so that a stored null, `[null,true]`, differs from a missing key,
        // `[null,false]`.
        if (command == "get") return "[" + (exists ? text_of(*found) : std::string("null")) + "," + (exists ? "true" : "false") + "]";
        if (command == "has") return std::string(exists ? "true" : "false");
        // Deleting a missing key answers false and does not touch the file.
        if (exists) {
            s.data.erase(found);
            if (auto r = changed(s); !r) return std::unexpected(r.error());
        }
        return std::string(exists ? "true" : "false");
    }
    if (command == "clear" || command == "reset") {
        s.data = command == "clear" ? Json::object() : s.defaults;
        if (auto r = changed(s); !r) return std::unexpected(r.error());
        return std::string("null");
    }
    if (command == "keys" || command == "values" || command == "entries") {
        Json out = Json::array();
        for (const auto& [k, v] : s.data.items()) {
            if (command == "keys") out.push_back(k);
            else if (command == "values") out.push_back(v);
            else out.push_back(Json::array({k, v}));
        }
        return text_of(out);
    }
    if (command == "length") return std::to_string(s.data.size());
    if (command == "reload") {
        // The data in memory is replaced only after a successful read, so a damaged file leaves it
        // unchanged. Unsaved changes are lost on success.
        auto data = read_store(s);
        if (!data) return std::unexpected(data.error());
        s.data = std::move(*data);
        return std::string("null");
    }
    if (command == "save") {
        // Writes even when automatic saving is off; for such a store this is the one command that
        // reaches the disk.
        if (auto r = save(s); !r) return std::unexpected(r.error());
        return std::string("null");
    }
    return std::unexpected("Unknown store command " + std::string(command));
}

}  // namespace lumra::platform::services
