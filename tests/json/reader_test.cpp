// Reader rules beyond the reference cases: the depth limit, values kept as
// they stand, invalid UTF-8, maps with repeated keys and error placement.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/value.h"

namespace ezu {
namespace {

// Feeds short documents to the JSON reader and checks the record or the exact error text and
// column that comes back. Most tests read into one small record, whose list of json::Value keeps
// arbitrary JSON and whose map and optional list bring in typed elements. Failure cases go through
// error_of, which reduces a result to "ok" or its display text, so a table of strings can cover
// both outcomes; nest builds the deep input for the recursion limit. The last tests check the
// error type of json::parse and the wording helpers for records.
struct Doc {
    std::string id;
    std::vector<json::Value> any;
    std::map<std::string, uint32_t> counts;
    std::optional<std::vector<int32_t>> nums;
};
// One field is required, so a document can leave out the others and still read as "ok". The key
// "zz" used in the cases below is no field here, so its value is skipped, while values under "any"
// are kept.
EZU_JSON_RECORD(Doc, json::required("id", &Doc::id), json::defaulted("any", &Doc::any),
                json::defaulted("counts", &Doc::counts), json::defaulted("nums", &Doc::nums));

// For example, nest("[", "", "]", 2) gives "[[]]"; with 0 levels just the inner text remains.
std::string nest(const std::string& open, const std::string& inner, const std::string& close,
                 int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i)
        s += open;
    s += inner;
    for (int i = 0; i < levels; ++i)
        s += close;
    return s;
}

std::string error_of(std::string_view doc) {
    auto r = json::read_document<Doc>(doc);
    return r ? std::string("ok") : r.error().display();
}

TEST(JsonReader, DepthLimitCountsTheOutermostAsLevelOne) {
    struct Case {
        std::string_view name;
        std::string doc;
        std::string expected;
    };
    // The record itself is level 1, so 126 more levels fit and 127 do not.
    const std::string prefix = R"({"id":"a","zz":)";
    // Columns count from 1. The prefix has 15 bytes and the record is level 1, so the 127th
    // bracket opens level 128 at column 15 + 127 = 142.
    const size_t col_of_128th = prefix.size() + 127;
    // An opening {"k": is 5 bytes, so the 127th brace follows 15 + 126 * 5 = 645 bytes and stands
    // at column 646. For the kept values, the list's own bracket already takes a level.
    const Case cases[] = {
        {"skipped arrays at the limit", prefix + nest("[", "", "]", 126) + "}", "ok"},
        {"skipped arrays past the limit", prefix + nest("[", "", "]", 127) + "}",
         "recursion limit exceeded at line 1 column " + std::to_string(col_of_128th)},
        {"skipped objects past the limit", prefix + nest(R"({"k":)", "1", "}", 127) + "}",
         "recursion limit exceeded at line 1 column " +
             std::to_string(prefix.size() + 126 * 5 + 1)},
        {"kept values at the limit", R"({"id":"a","any":)" + nest("[", "", "]", 126) + "}", "ok"},
        {"kept values past the limit", R"({"id":"a","any":)" + nest("[", "", "]", 127) + "}",
         "recursion limit exceeded at line 1 column " +
             std::to_string(std::string(R"({"id":"a","any":)").size() + 127)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.doc), c.expected) << c.name;

    // Far deeper input fails the same way instead of exhausting the stack.
    EXPECT_TRUE(error_of(prefix + nest("[", "", "]", 100000) + "}")
                    .starts_with("recursion limit exceeded"));
}

TEST(JsonReader, KeepsValuesAsTheyStand) {
    auto r = json::read_document<Doc>(
        R"({"id":"x","any":["-Xmx2G",{"rules":[{"action":"allow"}],"value":["a","b"]},)"
        R"(7,-3,2.5,true,null,{"k":1,"k":2}]})");
    ASSERT_TRUE(r) << r.error().display();
    const auto& any = r->any;
    ASSERT_EQ(any.size(), 8u);
    EXPECT_EQ(*any[0].as_string(), "-Xmx2G");
    ASSERT_TRUE(any[1].is_object());
    EXPECT_EQ(*any[1].find("value")->as_array()->at(1).as_string(), "b");
    // Numbers keep their kind: 7 is read back as unsigned, -3 as signed and 2.5 as floating point.
    EXPECT_EQ(any[2].as_number()->u, 7u);
    EXPECT_EQ(any[3].as_number()->i, -3);
    EXPECT_EQ(any[4].as_number()->f, 2.5);
    EXPECT_TRUE(*any[5].as_bool());
    EXPECT_TRUE(any[6].is_null());
    // A repeated key in a kept object keeps the later value, once.
    ASSERT_EQ(any[7].as_object()->size(), 1u);
    EXPECT_EQ(any[7].find("k")->as_number()->u, 2u);
}

// Unlike a record, where a repeated field is an error, a map overwrites: "a" is 1 and then 3. at()
// throws for an absent key, so a lost entry fails the test too.
TEST(JsonReader, MapsTakeTheLaterOfRepeatedKeys) {
    auto r = json::read_document<Doc>(R"({"id":"x","counts":{"a":1,"b":2,"a":3}})");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->counts.at("a"), 3u);
    EXPECT_EQ(r->counts.at("b"), 2u);
}

TEST(JsonReader, ErrorsAndTheirPlaces) {
    struct Case {
        std::string_view name;
        std::string doc;
        std::string expected;
    };
    // Columns count bytes: the three surrogate bytes fill columns 8 to 10, so the closing quote is
    // column 11. A duplicate key is reported at the last byte before its colon, which is the space
    // at column 16 in one case and the closing quote at column 19 in the other. A list found in
    // place of a string is reported ahead of its bracket, at column 6. The first literal is split
    // because \xff directly followed by b would read as one longer hex escape.
    const Case cases[] = {
        {"invalid UTF-8 in a value is reported after the string",
         "{\"id\":\"a\xff"
         "b\"}",
         "invalid unicode code point at line 1 column 11"},
        {"invalid UTF-8 in a skipped value", "{\"id\":\"a\",\"zz\":\"\xc3\"}",
         "invalid unicode code point at line 1 column 18"},
        {"UTF-8 surrogate bytes", "{\"id\":\"\xed\xa0\x80\"}",
         "invalid unicode code point at line 1 column 11"},
        {"lone trailing surrogate", R"({"id":"\udc00"})",
         "lone leading surrogate in hex escape at line 1 column 13"},
        {"lone surrogate in a skipped value", R"({"id":"a","zz":"\ud800x"})",
         "unexpected end of hex escape at line 1 column 23"},
        {"duplicate key placed after white space", R"({"id":"a", "id" :"b"})",
         "duplicate field `id` at line 1 column 16"},
        {"duplicate key written with an escape", R"({"id":"a","\u0069d":"b"})",
         "duplicate field `id` at line 1 column 19"},
        {"list element of the wrong type", R"({"id":"a","nums":[1,"2"]})",
         "invalid type: string \"2\", expected i32 at line 1 column 23"},
        {"list with a trailing comma", R"({"id":"a","nums":[1,]})",
         "trailing comma at line 1 column 21"},
        {"object with a trailing comma", R"({"id":"a",})", "trailing comma at line 1 column 11"},
        {"kept value with a trailing comma", R"({"id":"a","any":[{"k":1,}]})",
         "trailing comma at line 1 column 25"},
        {"out of range for i32", R"({"id":"a","nums":[2147483648]})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 28"},
        {"negative zero is no integer", R"({"id":"a","counts":{"k":-0}})",
         "invalid type: floating point `-0`, expected u32 at line 1 column 26"},
        {"escapes shown in a string found", R"({"id":["a"],"x":1} )",
         "invalid type: sequence, expected a string at line 1 column 6"},
        {"quoted text escaped in the message", R"({"id":"a","counts":"q\"\\\n"})",
         R"(invalid type: string "q\"\\\n", expected a map at line 1 column 28)"},
        {"second line column restarts", "{\"id\":\"a\",\n\"nums\":[1.5]}",
         "invalid type: floating point `1.5`, expected i32 at line 2 column 11"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.doc), c.expected) << c.name;
}

TEST(JsonReader, ParseGivesTheDisplayTextAsError) {
    // The absent field is noticed at the closing brace, column 2. The error returned here carries
    // a kind next to its text.
    auto r = json::parse<Doc>("{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "missing field `id` at line 1 column 2");
    EXPECT_EQ(r.error().kind(), ErrorKind::Parse);
}

TEST(JsonReader, RecordTexts) {
    // The count chooses the wording: 1 gives "element" and 9 gives "elements".
    EXPECT_EQ(json::expecting_text("Config"), "struct Config");
    EXPECT_EQ(json::array_form_text("WhitelistResp", 1), "struct WhitelistResp with 1 element");
    EXPECT_EQ(json::array_form_text("Manifest", 9), "struct Manifest with 9 elements");
}

} // namespace
} // namespace ezu
