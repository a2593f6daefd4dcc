#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/system_library.h"

// zlib's own declarations, so the test needs its library and not its headers; only their types
// are taken here, nothing links to them.
extern "C" {
const char* zlibVersion();
unsigned long crc32(unsigned long crc, const unsigned char* buf, unsigned int len);
}

namespace lumra::core {
namespace {

#define TEST_ZLIB_FUNCTIONS(X)                                                                     \
    X(zlibVersion)                                                                                 \
    X(crc32)

struct Zlib {
    LUMRA_LIBRARY_FUNCTIONS(TEST_ZLIB_FUNCTIONS)
};

TEST(SystemLibrary, FilledTableCallsIntoTheLibrary) {
    const auto zlib = open_system_library<Zlib>("libz.so.1");
    ASSERT_TRUE(zlib) << zlib.error().message("zlib");
    EXPECT_EQ(std::string_view(zlib->zlibVersion()).substr(0, 2), "1.");
    const std::string_view abc = "abc";
    EXPECT_EQ(zlib->crc32(0, reinterpret_cast<const unsigned char*>(abc.data()), 3), 0x352441c2u);
}

// The names a Probe looks up, set by each case before it opens its library.
std::vector<const char*> g_probe_names;

struct Probe {
    std::vector<void*> found;

    void find_in(LibraryFunctions& find) {
        found.resize(g_probe_names.size());
        for (std::size_t i = 0; i < found.size(); ++i)
            find(found[i], g_probe_names[i]);
    }
};

TEST(SystemLibrary, NoTableUnlessTheLibraryAndEveryNameAreFound) {
    const struct {
        const char* soname;
        std::vector<const char*> names;
        std::string missing; // empty when the table is whole or the library did not open
        std::string message; // the start of LibraryFault::message("zlib"); empty when whole
    } cases[] = {
        {"libz.so.1", {"zlibVersion", "crc32"}, "", ""},
        {"libz.so.1", {}, "", ""},
        {"liblumra-absent.so.1", {"zlibVersion"}, "", "zlib failed to load: liblumra-absent.so.1"},
        // A folder where the library is expected.
        {"/", {"zlibVersion"}, "", "zlib failed to load: /"},
        // The first name the library lacks is the one reported, wherever the list has it.
        {"libz.so.1",
         {"zlibVersion", "lumra_absent", "lumra_absent_too"},
         "lumra_absent",
         "zlib lacks lumra_absent"},
        {"libz.so.1", {"lumra_absent", "crc32"}, "lumra_absent", "zlib lacks lumra_absent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.soname + std::string(" ") + std::to_string(c.names.size()));
        g_probe_names = c.names;
        const auto probe = open_system_library<Probe>(c.soname);
        if (c.message.empty()) {
            ASSERT_TRUE(probe) << probe.error().message("zlib");
            for (void* address : probe->found)
                EXPECT_NE(address, nullptr);
            continue;
        }
        ASSERT_FALSE(probe);
        EXPECT_EQ(probe.error().missing, c.missing);
        EXPECT_EQ(probe.error().message("zlib").substr(0, c.message.size()), c.message);
        // A library that opened has no loader message to give.
        EXPECT_EQ(probe.error().reason.empty(), !c.missing.empty());
    }
}

} // namespace
} // namespace lumra::core
