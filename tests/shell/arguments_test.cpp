// Argument decoding shared by every command, and the dispatcher's name matching.
#include <gtest/gtest.h>

#include <optional>

#include "cards/copy.h"
#include "core/files.h"
#include "invoke.h"
#include "shell/item_records.h"

namespace lumra::shell {
namespace {

// A record with one required and one optional member, enough to try both kinds in object and in
// array form.
struct Pair {
    std::string name;
    std::optional<double> weight;
};
// Lists the members in the order that the array form follows. It stands in Pair's own namespace,
// where argument-dependent lookup on type_identity<Pair> can find it.
constexpr auto json_fields(std::type_identity<Pair>) {
    return std::tuple{core::json::field("name", &Pair::name), core::json::field("weight", &Pair::weight)};
}

// The command name given here comes back in the error texts, so run_cases has to expect the same
// "some_command".
CommandRequest request_with(const std::string& args_json) {
    return CommandRequest{"some_command", core::json::Value::parse(args_json), "main", nullptr, {}};
}

// Decodes key "v" as T and gives the error text, or "" when it decoded.
template <class T>
std::string decode_error(const std::string& args_json) {
    // The error is a variant. If it held anything but an ErrorAnswer, std::get would throw and the
    // test would fail instead of passing with a wrong kind of answer.
    auto r = arg<T>(request_with(args_json), "v");
    if (r) return "";
    return std::get<ErrorAnswer>(r.error()).message;
}

// One argument object and whether key "v" in it must decode; the label is there to make a failure
// readable.
struct Case {
    std::string label;
    std::string args;
    bool ok;
};

// Runs each case through decode_error<T>, where an empty text means that it decoded. For a refused
// case it checks the part of the message that names the argument and the command; the reason after
// it is compared word for word in the ItemRecords test.
template <class T>
void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const std::string err = decode_error<T>(c.args);
        EXPECT_EQ(err.empty(), c.ok) << c.label << ": " << c.args << " -> " << err;
        if (!c.ok) {
            EXPECT_TRUE(err.starts_with("invalid args `v` for command `some_command`: ")) << err;
        }
    }
}

// A required text is not converted from other types, and null is refused just as a missing key is.
TEST(ArgumentDecoding, Text) {
    run_cases<std::string>({{"string", R"({"v":"a"})", true},
                            {"missing", R"({})", false},
                            {"null", R"({"v":null})", false},
                            {"number", R"({"v":1})", false},
                            {"array", R"({"v":["a"]})", false}});
}

// Optional means that the key may be absent or null. A value of the wrong type is still an error
// and is not read as empty.
TEST(ArgumentDecoding, OptionalText) {
    run_cases<std::optional<std::string>>({{"string", R"({"v":"a"})", true},
                                           {"missing", R"({})", true},
                                           {"null", R"({"v":null})", true},
                                           {"number", R"({"v":1})", false},
                                           {"bool", R"({"v":false})", false}});
    // The table shows that null decodes, but not to what. The arrow reaches through the result to
    // the optional inside, which must be empty.
    EXPECT_FALSE(arg<std::optional<std::string>>(request_with(R"({"v":null})"), "v")->has_value());
}

// Neither the text "true" nor the number 1 passes for a boolean.
TEST(ArgumentDecoding, Boolean) {
    run_cases<bool>({{"true", R"({"v":true})", true},
                     {"missing", R"({})", false},
                     {"null", R"({"v":null})", false},
                     {"string", R"({"v":"true"})", false},
                     {"number", R"({"v":1})", false}});
}

// One element of the wrong type fails the whole list, and a lone string is not taken as a list of
// one. An empty list is fine, but null is not an empty list.
TEST(ArgumentDecoding, ListOfTexts) {
    run_cases<std::vector<std::string>>({{"empty", R"({"v":[]})", true},
                                         {"strings", R"({"v":["a","b"]})", true},
                                         {"missing", R"({})", false},
                                         {"null", R"({"v":null})", false},
                                         {"mixed", R"({"v":["a",1]})", false},
                                         {"string", R"({"v":"a"})", false}});
}

TEST(ArgumentDecoding, Integers) {
    // Values outside the type's range are refused and never wrapped: 256 would otherwise become 0
    // and -1 would become 255.
    run_cases<std::uint8_t>({{"0", R"({"v":0})", true},
                             {"255", R"({"v":255})", true},
                             {"256", R"({"v":256})", false},
                             {"negative", R"({"v":-1})", false},
                             {"fraction", R"({"v":1.5})", false},
                             {"string", R"({"v":"1"})", false},
                             {"null", R"({"v":null})", false}});
    // The limit is 2^32 - 1. A number written with a decimal point is accepted when it has no
    // fraction, so 1600.0 passes here while 1.5 fails above.
    run_cases<std::uint32_t>({{"max", R"({"v":4294967295})", true},
                              {"max+1", R"({"v":4294967296})", false},
                              {"whole float", R"({"v":1600.0})", true}});
    // The largest value, 2^64 - 1, doesn't fit a signed 64-bit integer or a double exactly, so it
    // must get through parsing as an unsigned number. 1e30 is whole but far beyond the range.
    run_cases<std::uint64_t>({{"max", R"({"v":18446744073709551615})", true},
                              {"negative", R"({"v":-5})", false},
                              {"huge float", R"({"v":1e30})", false}});
}

// Bytes arrive as a JSON list of numbers from 0 to 255. One value outside that range fails the
// list, and a string is not read as its characters.
TEST(ArgumentDecoding, Bytes) {
    run_cases<core::Bytes>({{"bytes", R"({"v":[0,127,255]})", true},
                            {"empty", R"({"v":[]})", true},
                            {"256", R"({"v":[1,256]})", false},
                            {"negative", R"({"v":[-1]})", false},
                            {"string", R"({"v":"abc"})", false},
                            {"missing", R"({})", false}});
}

TEST(ArgumentDecoding, Records) {
    // The two forms treat an optional member differently. An object may leave weight out, but an
    // array must have a place for it, so ["a"] fails while ["a",null] passes. Unknown keys in an
    // object are skipped, whereas a third array element is an error.
    run_cases<Pair>({{"object", R"({"v":{"name":"a","weight":2}})", true},
                     {"object without optional", R"({"v":{"name":"a"}})", true},
                     {"unknown member skipped", R"({"v":{"name":"a","x":1}})", true},
                     {"array form", R"({"v":["a",2.5]})", true},
                     {"array without optional", R"({"v":["a"]})", false},
                     {"array with null optional", R"({"v":["a",null]})", true},
                     {"missing member", R"({"v":{"weight":2}})", false},
                     {"wrong member type", R"({"v":{"name":1}})", false},
                     {"array too long", R"({"v":["a",1,2]})", false},
                     {"not a record", R"({"v":"a"})", false}});
    // The form is chosen per element, so one list can mix objects and arrays. The empty object
    // lacks the required name and takes the whole list down with it.
    run_cases<std::vector<Pair>>({{"list", R"({"v":[{"name":"a"},["b",1]]})", true},
                                  {"bad element", R"({"v":[{"name":"a"},{}]})", false}});
    auto p = arg<Pair>(request_with(R"({"v":["a",2.5]})"), "v");
    ASSERT_TRUE(p);
    // Position decides in the array form: the first element is the name, the second the weight, as
    // json_fields lists them.
    EXPECT_EQ(p->name, "a");
    EXPECT_EQ(p->weight, 2.5);
}

// Reads `items` as a list of T: "" when it decoded, else the reason after the common prefix.
template <class T> std::string items_error(const std::string& items_json) {
    // The text is pasted in as it is, so items_json must be valid JSON by itself.
    const std::string args = R"({"items":)" + items_json + "}";
    CommandRequest req{"card_import_copy", core::json::Value::parse(args), "main", nullptr, {}};
    auto r = arg<std::vector<T>>(req, "items");
    if (r) return "";
    const std::string message = std::get<ErrorAnswer>(r.error()).message;
    const std::string prefix = "invalid args `items` for command `card_import_copy`: ";
    EXPECT_TRUE(message.starts_with(prefix)) << message;
    // EXPECT_TRUE doesn't stop the function when the prefix is wrong. The min keeps substr from
    // throwing on a message shorter than the prefix, so the comparison in the caller still runs
    // and shows the text.
    return message.substr(std::min(prefix.size(), message.size()));
}

TEST(ArgumentDecoding, ItemRecords) {
    using cards::CopyItem;
    struct RecordCase {
        std::string label;
        // Every items_error<T> has the same signature, so a plain function pointer lets one table
        // hold cases for different record types.
        std::string (*decode)(const std::string&);
        std::string items;
        std::string error; // "" for a list that is read
    };
    // The reasons are compared in full, so the order of checks matters too. Members are checked in
    // declared order, not in the order of the JSON text: for {"dest":1,"source":2} the error names
    // the 2, because source is declared first. Optional crops may be absent or null in an object,
    // but the array form of a save item needs all four elements.
    const RecordCase cases[] = {
        {"empty list", items_error<CopyItem>, "[]", ""},
        {"copy item", items_error<CopyItem>, R"([{"source":"/c/a.cr3","dest":"/p/a.cr3"}])", ""},
        {"copy item as array", items_error<CopyItem>, R"([["/c/a.cr3","/p/a.cr3"]])", ""},
        // Present keys are checked before missing ones are reported.
        {"mistyped key beside a missing one", items_error<CopyItem>, R"([{"dest":1}])",
         "invalid type: integer `1`, expected a string"},
        {"two mistyped keys", items_error<CopyItem>, R"([{"dest":1,"source":2}])",
         "invalid type: integer `2`, expected a string"},
        {"missing key", items_error<CopyItem>, R"([{"dest":"/p/a.cr3"}])",
         "missing field `source`"},
        {"first missing in declared order", items_error<CopyItem>, R"([{}])",
         "missing field `source`"},
        {"record that is a string", items_error<CopyItem>, R"(["a"])",
         "invalid type: string \"a\", expected struct CopyItem"},
        {"record that is null", items_error<CopyItem>, "[null]",
         "invalid type: null, expected struct CopyItem"},
        {"record array too short", items_error<CopyItem>, R"([["a"]])",
         "invalid length 1, expected struct CopyItem with 2 elements"},
        {"record array too long", items_error<CopyItem>, R"([["a","b","c"]])",
         "invalid length 3, expected struct CopyItem with 2 elements"},
        {"list that is an object", items_error<CopyItem>, R"({"source":"a","dest":"b"})",
         "invalid type: a map, expected a sequence"},
        {"third element fails", items_error<CopyItem>, R"([["a","b"],["c","d"],{"source":"e"}])",
         "missing field `dest`"},
        {"cull item with a further key", items_error<CullItem>,
         R"([{"id":"1","path":"/p","x":[1]}])", ""},
        {"save item without crop", items_error<SaveItem>, R"([{"preview":"/p","name":"n"}])", ""},
        {"save item with a null crop", items_error<SaveItem>,
         R"([{"preview":"/p","name":"n","cropX":0.5,"cropY":null}])", ""},
        {"save item crop of another type", items_error<SaveItem>,
         R"([{"preview":"/p","name":"n","cropX":"0.5"}])",
         "invalid type: string \"0.5\", expected f64"},
        {"save item array needs all four", items_error<SaveItem>, R"([["/p","n"]])",
         "invalid length 2, expected struct SaveItem with 4 elements"},
        {"face box of integers", items_error<FaceThumbItem>,
         R"([{"preview":"/p","x":0,"y":0,"w":1,"h":1}])", ""},
        {"page width as a string", items_error<PdfPageInput>,
         R"([{"path":"/p.jpg","widthIn":"8","heightIn":10}])",
         "invalid type: string \"8\", expected f64"},
        {"download item with url alone", items_error<DownloadItem>, R"([{"url":"https://x/a"}])",
         "missing field `file_name`"},
        {"download item as array", items_error<DownloadItem>, R"([["https://x/a","a.jpg"]])", ""},
        {"download item array of one", items_error<DownloadItem>, R"([["https://x/a"]])",
         "invalid length 1, expected struct DownloadItem with 2 elements"},
        {"cache item that is a number", items_error<CacheImageItem>, "[3]",
         "invalid type: integer `3`, expected struct CacheImageItem"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.decode(c.items), c.error) << c.label << ": " << c.items;

    // The array forms read in declared order.
    CommandRequest req{"download_files",
                       core::json::Value::parse(R"({"items":[["https://x/a","a.jpg"]]})"),
                       "main",
                       nullptr,
                       {}};
    auto downloads = arg<std::vector<DownloadItem>>(req, "items");
    // The two ASSERTs come before the indexing below, as reading element 0 of a failed or empty
    // result would be undefined.
    ASSERT_TRUE(downloads);
    ASSERT_EQ(downloads->size(), 1u);
    EXPECT_EQ((*downloads)[0].url, "https://x/a");
    EXPECT_EQ((*downloads)[0].file_name, "a.jpg");
}

TEST(ArgumentDecoding, RawBodyWhereJsonExpected) {
    // The arguments are raw bytes here, not a JSON value. Asking for a named argument must give
    // the usual error answer with the usual prefix, and not an exception.
    CommandRequest req{"read_file_raw", RawBody{{1, 2}, {}}, "main", nullptr, {}};
    auto r = arg<std::string>(req, "path");
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::get<ErrorAnswer>(r.error()).message.starts_with("invalid args `path` for command `read_file_raw`: "));
}

TEST(Dispatcher, MatchesNamesExactly) {
    using testing::Answer;
    // Every name near a real one is no command: the shell answers not-found.
    const std::vector<std::string> near = {"Read_file_bytes", "read_file_bytes ", " read_file_bytes",
                                   "READ_FILE_BYTES", "read_file_byte", "read_file_bytess", "",
                                   "abcdefgh", std::string(28, 'a')};
    // The names differ from a real one by case, by a space at either end or by one letter more or
    // less; the rest are empty or of a length no command has. Both ways in are checked: a full
    // invoke and the bare lookup.
    for (const auto& name : near) {
        EXPECT_EQ(testing::invoke(name, "{}").kind, Answer::not_found) << '"' << name << '"';
        EXPECT_EQ(find_command(name), nullptr);
    }
    EXPECT_NE(find_command("read_file_bytes"), nullptr);
    // Holds the table to names of 9 to 27 characters. The list above has names of 8 and 28, one
    // step outside on either side, so a command with a shorter or longer name fails here and both
    // places need another look.
    for (const auto& e : command_table()) {
        EXPECT_GE(e.name.size(), 9u) << e.name;
        EXPECT_LE(e.name.size(), 27u) << e.name;
    }
}

TEST(Dispatcher, ArgumentErrorRunsNoBody) {
    const std::string dir = ::testing::TempDir() + "/lumra-argerr";
    // A folder left by an earlier run would make the last check fail, so it is removed first.
    std::filesystem::remove_all(dir);
    // The path is valid and just the third data byte is out of range, so the refusal can come from
    // nothing but decoding data.
    auto a = testing::invoke("write_binary_file", R"({"path":")" + dir + R"(/f.bin","data":[1,2,256]})");
    EXPECT_EQ(a.kind, testing::Answer::error);
    EXPECT_EQ(a.text, "invalid args `data` for command `write_binary_file`: invalid value: integer `256`, expected u8");
    // The folder is still absent, so the command wrote nothing before the bad argument was
    // reported.
    EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace lumra::shell
