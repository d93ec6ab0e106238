// Instance records: lenient and strict loader reading, the number rules of
// the instance fields, theme colours, the two list orders and the sizes a
// service's list is held to.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/instance.h"
#include "model/instance_settings.h"
#include "model/paths.h"

namespace ezu {
namespace {

// Flattens a parse result into one string, so a table can hold success and failure in a single
// column: "ok" on success, otherwise the bare error message.
template <class R> std::string error_text(const R& r) {
    return r ? std::string("ok") : r.error().message;
}

TEST(InstanceInfo, OnlyIdGivesEveryDefault) {
    auto r = parse_instance_info(R"({"id":"main"})");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->id, "main");
    EXPECT_EQ(r->name, "");
    EXPECT_EQ(r->description, "");
    EXPECT_EQ(r->mc_version, "");
    EXPECT_EQ(r->server_addr, "");
    EXPECT_EQ(r->order, 0);
    EXPECT_FALSE(r->official);
    // These thirteen optional fields are joined with ||, so one that is set fails the check. The
    // failure doesn't say which; split the expression to find out.
    EXPECT_FALSE(r->loader || r->icon || r->banner || r->default_min_ram_gb ||
                 r->default_max_ram_gb || r->play_state || r->play_message || r->premiere_at ||
                 r->jvm_args || r->server_display_name || r->theme || r->background ||
                 r->config_sync_folders);
}

// Plain fields such as name and order take a default when the key is absent but refuse an explicit
// null, while optional fields such as default_min_ram_gb read null as absent. Both sides are
// pinned here along with the exact error texts.
TEST(InstanceInfo, FieldRules) {
    struct Case {
        std::string_view name;
        std::string doc;
        std::string expected; // "ok" or the error message
    };
    // The number rows sit just outside each type: 2147483648 is one above the largest int32_t, and
    // 256 is one above the largest uint8_t. A number's written form counts too, so 4e0 is refused
    // as floating point although its value is whole. A repeated key is an error even when both
    // values agree. The last row fills all 22 positions of the array form, and positions 21 and 22
    // may hold any JSON.
    const Case cases[] = {
        {"no id", R"({"name":"x"})", "missing field `id`"},
        {"numeric id", R"({"id":5})", "invalid type: integer `5`, expected a string"},
        {"null name", R"({"id":"a","name":null})", "invalid type: null, expected a string"},
        {"null description", R"({"id":"a","description":null})",
         "invalid type: null, expected a string"},
        {"null mc_version", R"({"id":"a","mc_version":null})",
         "invalid type: null, expected a string"},
        {"null server_addr", R"({"id":"a","server_addr":null})",
         "invalid type: null, expected a string"},
        {"negative order", R"({"id":"a","order":-5})", "ok"},
        {"order past i32", R"({"id":"a","order":2147483648})",
         "invalid value: integer `2147483648`, expected i32"},
        {"fractional order", R"({"id":"a","order":1.5})",
         "invalid type: floating point `1.5`, expected i32"},
        {"null ram", R"({"id":"a","default_min_ram_gb":null})", "ok"},
        {"negative ram", R"({"id":"a","default_min_ram_gb":-1})",
         "invalid value: integer `-1`, expected u32"},
        {"ram in exponent form", R"({"id":"a","default_max_ram_gb":4e0})",
         "invalid type: floating point `4`, expected u32"},
        {"java 21", R"({"id":"a","loader":{"java_major":21}})", "ok"},
        {"java 256", R"({"id":"a","loader":{"java_major":256}})",
         "invalid value: integer `256`, expected u8"},
        {"java -1", R"({"id":"a","loader":{"java_major":-1}})",
         "invalid value: integer `-1`, expected u8"},
        {"null loader type", R"({"id":"a","loader":{"type":null}})",
         "invalid type: null, expected a string"},
        {"loader of the wrong kind", R"({"id":"a","loader":"forge"})",
         "invalid type: string \"forge\", expected struct LoaderInfo"},
        {"sync folders must be texts", R"({"id":"a","config_sync_folders":["a",1]})",
         "invalid type: integer `1`, expected a string"},
        {"undeclared key skipped", R"({"id":"a","extra":{"x":[1,{"y":null}]}})", "ok"},
        {"repeated key", R"({"id":"a","order":1,"order":1})", "duplicate field `order`"},
        {"array form needs the id", "[]",
         "invalid length 0, expected struct InstanceInfo with 22 elements"},
        {"array form with the ignored positions",
         R"(["a","n","d","1.20.1",null,"h",null,null,null,null,0,false,null,null,null,null,null,null,null,null,{"any":1},[2]])",
         "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_text(parse_instance_info(c.doc)), c.expected) << c.name;
}

// An empty object and null must stay apart: {} yields a record that is present with its defaults,
// whereas null yields no record.
TEST(InstanceInfo, NestedRecords) {
    auto r = parse_instance_info(R"({"id":"a","loader":{},"theme":{},"background":null,)"
                                 R"("config_sync_folders":["config","kubejs"]})");
    ASSERT_TRUE(r) << r.error().display();
    // Has to stop the test on failure, because the next lines dereference the loader.
    ASSERT_TRUE(r->loader);
    EXPECT_EQ(r->loader->type, "");
    EXPECT_EQ(r->loader->version, "");
    EXPECT_FALSE(r->loader->java_major);
    ASSERT_TRUE(r->theme);
    EXPECT_FALSE(r->theme->primary || r->theme->secondary || r->theme->tertiary ||
                 r->theme->on_accent || r->theme->base_bg);
    EXPECT_FALSE(r->background);
    EXPECT_EQ(*r->config_sync_folders, (std::vector<std::string>{"config", "kubejs"}));
}

// The same record has two readers. The strict one needs type and version and refuses null; the one
// used for a loader inside an instance fills both with defaults and takes null as no loader. A
// value of the wrong kind fails in both with the same message.
TEST(LoaderInfo, StrictAndLenientReadings) {
    struct Case {
        std::string_view name;
        std::string doc;
        std::string strict;
        std::string lenient;
    };
    const Case cases[] = {
        {"empty object", "{}", "missing field `type`", "ok"},
        {"type without version", R"({"type":"forge"})", "missing field `version`", "ok"},
        {"complete", R"({"type":"fabric","version":"0.15","java_major":null})", "ok", "ok"},
        {"null", "null", "invalid type: null, expected struct LoaderInfo", "ok"},
        {"wrong kind", "7", "invalid type: integer `7`, expected struct LoaderInfo",
         "invalid type: integer `7`, expected struct LoaderInfo"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(parse_loader_info(c.doc)), c.strict) << c.name;
        EXPECT_EQ(error_text(parse_instance_loader_info(c.doc)), c.lenient) << c.name;
    }
    // There are two layers here: the outer result says that parsing succeeded, the inner optional
    // says whether a loader was given. For null the first holds a value and the second is empty.
    auto lenient = parse_instance_loader_info("null");
    ASSERT_TRUE(lenient);
    EXPECT_FALSE(*lenient);
}

TEST(ThemeAndBackground, NullAndEmpty) {
    auto theme = parse_theme_info(R"({"primary":"#112233","base_bg":null})");
    ASSERT_TRUE(theme);
    // Three layers are unwrapped: the parse result, the optional record and the optional field
    // inside it.
    EXPECT_EQ(*(*theme)->primary, "#112233");
    EXPECT_FALSE((*theme)->base_bg);
    auto bg = parse_background_info("null");
    ASSERT_TRUE(bg);
    EXPECT_FALSE(*bg);
    auto bg2 = parse_background_info(R"({"kind":"video","mute":true})");
    ASSERT_TRUE(bg2);
    EXPECT_EQ(*(*bg2)->kind, "video");
    EXPECT_TRUE(*(*bg2)->mute);
    // The loop key is left out of the document, which reads the same as the null base_bg above.
    EXPECT_FALSE((*bg2)->loop);
}

TEST(ParseHexColor, Table) {
    struct Case {
        std::string_view name;
        std::optional<std::string> text;
        std::optional<Rgb> expected;
    };
    // The decimal values of the hex pairs: A1 is 161, B2 is 178 and C3 is 195.
    const Rgb a1 = {161, 178, 195};
    // After trimming, which also covers the wide space U+3000, the text must be "#" and exactly
    // six hex digits. Length alone isn't enough: "é" takes two bytes, so "#éabcd" has the same
    // seven bytes as a valid colour. The signs row stops pairs such as "+1" from being read as
    // numbers. Black must come back as a value, distinct from no colour.
    const Case cases[] = {
        {"mixed case", "#A1b2C3", a1},
        {"white space around", " \t#a1b2c3\u3000 ", a1},
        {"no text", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt},
        {"three digits", "#abc", std::nullopt},
        {"no hash", "a1b2c3", std::nullopt},
        {"eight digits", "#A1B2C3FF", std::nullopt},
        {"not hex", "#GG0000", std::nullopt},
        {"signs", "#+1+2+3", std::nullopt},
        {"seven bytes with a multi-byte letter", "#\u00e9abcd", std::nullopt},
        {"black", "#000000", Rgb{0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_hex_color(c.text), c.expected) << c.name;
}

// Builds a record with just the fields the two orders look at; the rest keep their defaults.
InstanceInfo inst(std::string id, std::string name, int32_t order = 0, bool official = false) {
    InstanceInfo i;
    i.id = std::move(id);
    i.name = std::move(name);
    i.order = order;
    i.official = official;
    return i;
}

// Takes the list by value, so a test can sort the same input under both comparators.
std::vector<std::string> sorted_ids(std::vector<InstanceInfo> list,
                                    bool (*cmp)(const InstanceInfo&, const InstanceInfo&)) {
    // A stable sort keeps the input order of entries that compare equal, so the expected list
    // can't vary between standard libraries.
    std::stable_sort(list.begin(), list.end(), cmp);
    std::vector<std::string> ids;
    for (const auto& i : list)
        ids.push_back(i.id);
    return ids;
}

TEST(InstanceOrder, OfficialThenOrderThenName) {
    std::vector<InstanceInfo> list = {
        inst("plain0", "zeta", 0), inst("beta", "Beta", 5),   inst("official100", "zz", 100, true),
        inst("abc", "abc", 5),     inst("alpha", "alpha", 5), inst("ab", "ab", 5),
        inst("neg", "x", -5),      inst("same1", "Same", 7),  inst("same2", "sAME", 7),
        inst("cyr", "\u042f", 7), // "Я" lower-cases to "я", after ASCII
    };
    // The official entry leads in spite of its order of 100. Then order decides: -5, 0, the four
    // entries with 5, the three with 7. Inside a group names compare without case: "Beta" comes
    // after "alpha", although the byte for "B" is smaller than the one for "a".
    EXPECT_EQ(sorted_ids(list, cmp_instance_by_name),
              (std::vector<std::string>{"official100", "neg", "plain0", "ab", "abc", "alpha",
                                        "beta", "same1", "same2", "cyr"}));
}

TEST(InstanceOrder, HomeGridUsesIdForEmptyNames) {
    // With the id standing in for the empty name the keys are "n", "b" and "a", which gives z, b,
    // m.
    std::vector<InstanceInfo> list = {inst("m", "n"), inst("b", ""), inst("z", "a")};
    EXPECT_EQ(sorted_ids(list, cmp_instance_by_name_or_id),
              (std::vector<std::string>{"z", "b", "m"}));
    // The catalogue order treats the empty name as the smallest.
    EXPECT_EQ(sorted_ids(list, cmp_instance_by_name), (std::vector<std::string>{"b", "z", "m"}));
}

// Characters, not bytes: "ж" is two bytes.
size_t char_count(const std::string& s) {
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. For "ж", bytes D0 96, the
    // first counts and the second doesn't, giving 1.
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// A service picks every size in its list: each text a row lays out is cut
// to one row's worth, an address no server can have is dropped, and an id
// too long to name a folder takes its instance out of the list instead of
// being cut into another's.
TEST(InstanceList, HostileSizesAreCutOrLeftOut) {
    // 3 << 20 is 3145728 bytes, far past any one-line text.
    const std::string huge(3 << 20, 'x');
    // 300 letters of two bytes each, 600 bytes in all, so a cut counted in bytes would give a
    // different length from one counted in characters.
    std::string cyrillic;
    for (int i = 0; i < 300; ++i)
        cyrillic += "ж";
    // 249 + 4 = 253 characters, the longest host name DNS allows in text form.
    const std::string host_253 = std::string(249, 'h') + ".net";
    // Doubled braces are literal JSON braces for fmt, and the numbered placeholders let one text
    // fill several fields. {2} is an id one byte over the bound and {3} an id exactly at it.
    const std::string list_json = fmt::format(
        R"([{{"id":"big","name":"{0}","mc_version":"{0}","server_addr":"{0}",
              "server_display_name":"{0}","play_message":"{1}",
              "loader":{{"type":"{0}","version":"0.15"}}}},
            {{"id":"{2}","name":"lost"}},
            {{"id":"{3}","name":"kept","server_addr":"{4}:25565","loader":{{"type":"fabric"}}}},
            {{"id":"plain","name":"Ванилла","server_addr":"127.0.0.1:25565"}}])",
        huge, cyrillic, std::string(kMaxInstanceIdBytes + 1, 'i'),
        std::string(kMaxInstanceIdBytes, 'k'), host_253);
    auto read = json::read_document<std::vector<InstanceInfo>>(list_json);
    ASSERT_TRUE(read) << read.error().display();
    std::vector<InstanceInfo> list = std::move(*read);
    // Reading accepts the oversized texts; the cutting and dropping happen in this call, which
    // edits the list in place.
    tidy_instance_list(list);

    // Must stop on failure, since the code below indexes the list. With "lost" removed, list[1] is
    // the entry at the id bound and list[2] is "plain".
    ASSERT_EQ(list.size(), 3u) << "only the instance with the over-long id is left out";
    const InstanceInfo& big = list[0];
    const std::string cut = std::string(kOneLineCap, 'x') + "…";
    EXPECT_EQ(big.name, cut);
    EXPECT_EQ(big.mc_version, cut);
    EXPECT_EQ(big.server_display_name, cut);
    ASSERT_TRUE(big.loader);
    EXPECT_EQ(big.loader->type, cut);
    EXPECT_EQ(big.loader->version, "0.15");
    EXPECT_EQ(big.server_addr, "") << "an address past any host name and port names no server";
    ASSERT_TRUE(big.play_message);
    // The cap counts characters and the ellipsis comes on top of it, hence the + 1.
    EXPECT_EQ(char_count(*big.play_message), kOneLineCap + 1);
    EXPECT_TRUE(big.play_message->ends_with("жж…")) << "whole characters only";

    // At the bounds nothing is cut: the longest id still names its folder,
    // the longest host name with a port is still pinged.
    EXPECT_EQ(list[1].id, std::string(kMaxInstanceIdBytes, 'k'));
    // The port doesn't count towards the host's 253 characters, so this address survives whole.
    EXPECT_EQ(list[1].server_addr, host_253 + ":25565");
    // Ties the list's bound to the path rule: an id that tidying keeps must also be accepted as a
    // folder name.
    EXPECT_TRUE(instance_dir(std::filesystem::path("/data"), list[1].id));
    EXPECT_EQ(list[1].loader->type, "fabric");
    EXPECT_EQ(list[2].name, "Ванилла");
    EXPECT_EQ(list[2].server_addr, "127.0.0.1:25565");
}

} // namespace
} // namespace ezu
