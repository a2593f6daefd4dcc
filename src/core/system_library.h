// A system library opened at its first use instead of linked: its functions come through a
// table filled once, so that a process which never needs the library never pays for loading it
// and the libraries behind it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace lumra::core {

// Local keeps the library's symbols to itself; global also offers them to every library the
// process opens after it.
enum class LibraryScope { local, global };

// Why a table could not be filled.
struct LibraryFault {
    // What the loader said, or the soname when it said nothing; empty when the library opened.
    std::string reason;
    // The first function the library lacks; empty when the library itself did not open.
    std::string missing;

    // "<library> failed to load: <reason>" or "<library> lacks <missing>".
    std::string message(std::string_view library) const;
};

// Looks up functions in an opened library, keeping the first name it did not find.
class LibraryFunctions {
public:
    explicit LibraryFunctions(void* handle) : handle_(handle) {}

    // Fills `slot` with the function `name`, or null.
    template <class Function> void operator()(Function& slot, const char* name) {
        slot = reinterpret_cast<Function>(address_of(name));
    }

    const char* missing() const { return missing_; }

private:
    void* address_of(const char* name);

    void* handle_;
    const char* missing_ = nullptr;
};

// Opens `soname`, never to close it: a caller on another thread may still be inside it, and a
// GObject library cannot take back the types it registered.
std::expected<void*, LibraryFault> open_library_handle(const char* soname, LibraryScope scope);

// Opens `soname` and fills a `Table` through its `find_in(LibraryFunctions&)`: the table when
// the library and every function in it were found, else why not. Each caller keeps the answer
// in a function-local static, so the library is opened once, by the first thread to need it.
template <class Table>
std::expected<Table, LibraryFault> open_system_library(const char* soname,
                                                       LibraryScope scope = LibraryScope::local) {
    auto handle = open_library_handle(soname, scope);
    if (!handle) return std::unexpected(std::move(handle.error()));
    LibraryFunctions find(*handle);
    Table table;
    table.find_in(find);
    if (find.missing() != nullptr) return std::unexpected(LibraryFault{{}, find.missing()});
    return table;
}

} // namespace lumra::core

// In a table's body: one pointer per function that LIST (an X-macro list of names) gives, spelt
// and typed as the library's header declares it, and the `find_in` that fills them.
#define LUMRA_LIBRARY_FUNCTIONS(LIST)                                                              \
    LIST(LUMRA_LIBRARY_MEMBER_)                                                                    \
    void find_in(::lumra::core::LibraryFunctions& find) {                                          \
        LIST(LUMRA_LIBRARY_FIND_)                                                                  \
    }
#define LUMRA_LIBRARY_MEMBER_(name) decltype(&::name) name = nullptr;
#define LUMRA_LIBRARY_FIND_(name) find(this->name, #name);
