// Version files, placeholders, default game arguments and the java choice.
#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "launch/version_files.h"
#include "launch_fixtures.h"
#include "model/paths.h"
#include "support/test_home.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// The table separates two outcomes that look alike. No value means that the file gives no usable
// answer, and the command then uses its default arguments. An empty list means that the file has
// arguments but no game list, and the game then gets none.
TEST(ReadGameArgs, Table) {
    struct Case {
        std::string_view name;
        std::string_view file; // "" = no file at all
        std::optional<std::vector<std::string>> expected;
    };
    // Numbers and null inside a list are skipped and nested lists are flattened in place, so
    // ["--a",["--b","c"],7,null] gives three texts. The mere presence of "rules" drops an entry,
    // even with an empty list, and the check is repeated for an object found as a value: of the
    // two nested objects only "--yes" is left.
    const Case cases[] = {
        {"no file", "", std::nullopt},
        {"not json", "{nope", std::nullopt},
        {"no arguments", R"({"id":"1.20.1"})", std::nullopt},
        {"null arguments", R"({"arguments":null})", std::nullopt},
        {"only jvm", R"({"arguments":{"jvm":["-Xss1M"]}})", std::vector<std::string>{}},
        {"texts and nested lists", R"({"arguments":{"game":["--a",["--b","c"],7,null]}})",
         std::vector<std::string>{"--a", "--b", "c"}},
        {"rules drop the entry", R"({"arguments":{"game":[{"rules":[],"value":"--demo"},"--x"]}})",
         std::vector<std::string>{"--x"}},
        {"value list without rules",
         R"({"arguments":{"game":[{"value":["--width","${resolution_width}"]}]}})",
         std::vector<std::string>{"--width", "${resolution_width}"}},
        {"object value checked for rules again",
         R"({"arguments":{"game":[{"value":{"rules":[1],"value":"--no"}},{"value":{"value":"--yes"}}]}})",
         std::vector<std::string>{"--yes"}},
        {"game not a list", R"({"arguments":{"game":"--a"}})", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        fs::path file = tmp / "version.json";
        if (!c.file.empty()) write_file(file, c.file);
        EXPECT_EQ(read_game_args(file), c.expected) << c.name;
    }
}

// Two readings of one list. The flattening one keeps the values of entries with rules, the other
// drops such entries whole. Both skip the number, and an entry with rules but no value adds
// nothing to either.
TEST(FlattenVersionArgs, KeepsRuleBoundValues) {
    auto doc = json::read_document<std::vector<json::Value>>(
        R"(["-Xss1M", {"rules":[{"action":"allow"}],"value":["-XstartOnFirstThread","-Dx=y"]}, {"rules":[]}, 3])");
    ASSERT_TRUE(doc);
    EXPECT_EQ(flatten_version_args(*doc),
              (std::vector<std::string>{"-Xss1M", "-XstartOnFirstThread", "-Dx=y"}));
    EXPECT_EQ(version_args_no_rules(*doc), (std::vector<std::string>{"-Xss1M"}));
}

// The text under "assets" is preferred and the id under "assetIndex" is the second choice. A value
// of the wrong type counts as absent, not as an error: "assets":5 leads on to "9", and an id of 9
// without quotes leaves no name.
TEST(AssetsIndexName, Table) {
    struct Case {
        std::string_view name;
        std::string_view file;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"assets text", R"({"assets":"5","assetIndex":{"id":"9"}})", "5"},
        {"assets number falls back", R"({"assets":5,"assetIndex":{"id":"9"}})", "9"},
        {"index id not text", R"({"assetIndex":{"id":9}})", std::nullopt},
        {"not an object", R"(["assets"])", std::nullopt},
        {"broken", R"({"assets":)", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        write_file(tmp / "version.json", c.file);
        EXPECT_EQ(assets_index_name(tmp / "version.json"), c.expected) << c.name;
    }
}

// The values are given by position: player name, uuid, token, version, game folder, assets folder,
// assets index. The first row of the table below prints them in that order.
GameArgValues sample_values() {
    return {"Steve", "uuid-1", "tok-1", "1.20.1", "/g", "/a", "5"};
}

TEST(SubstituteGameArg, Table) {
    struct Case {
        std::string_view name;
        std::string_view arg;
        GameArgValues values;
        std::string expected;
    };
    GameArgValues tricky = sample_values();
    // A player name that looks like a placeholder must stay as it is.
    tricky.player_name = "${auth_access_token}";
    // The folder's text contains another known placeholder. Replacing the names one after another
    // over the whole text would expand it too; a single pass over the argument leaves it alone.
    GameArgValues nested = sample_values();
    nested.game_directory = "/home/${version_name}";
    // In "${a${auth_uuid}}" the outer opening names nothing known, so "${a" is copied, the inner
    // placeholder becomes uuid-1 and the last brace is copied, giving "${auuid-1}". The client id
    // and the xuid are known names with empty values, hence the three bars in a row after msa.
    const Case cases[] = {
        {"every placeholder",
         "${auth_player_name}|${auth_uuid}|${auth_access_token}|${version_name}|${game_directory}|"
         "${assets_root}|${assets_index_name}|${user_type}|${clientid}|${auth_xuid}|"
         "${version_type}|${user_properties}",
         sample_values(), "Steve|uuid-1|tok-1|1.20.1|/g|/a|5|msa|||release|{}"},
        {"prefix kept", "name=${auth_player_name}", sample_values(), "name=Steve"},
        {"unknown stays", "${resolution_width}x${auth_uuid}", sample_values(),
         "${resolution_width}xuuid-1"},
        {"unterminated", "a${auth_uuid", sample_values(), "a${auth_uuid"},
        {"placeholder inside unknown braces", "${a${auth_uuid}}", sample_values(), "${auuid-1}"},
        {"substituted value not scanned again", "${auth_player_name}", tricky,
         "${auth_access_token}"},
        {"later placeholder in earlier value stays", "${game_directory}", nested,
         "/home/${version_name}"},
        {"repeated", "${auth_uuid}${auth_uuid}", sample_values(), "uuid-1uuid-1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(substitute_game_arg(c.arg, c.values), c.expected) << c.name;
    }
}

TEST(DefaultGameArgs, SixteenInOrderWithPlayerName) {
    LoginResponse s = testing_support::test_session("tok-9");
    Manifest m = testing_support::test_manifest();
    auto v = game_arg_values(s, m, "/g", "/a", "5");
    EXPECT_EQ(
        default_game_args(v),
        (std::vector<std::string>{"--username", "Steve", "--uuid", s.uuid, "--accessToken", "tok-9",
                                  "--version", "1.20.1", "--gameDir", "/g", "--assetsDir", "/a",
                                  "--assetIndex", "5", "--userType", "msa"}));
    // The player name follows the session's display name, and letters outside ASCII arrive
    // unchanged.
    s.display_username = "Стив";
    EXPECT_EQ(game_arg_values(s, m, "/g", "/a", "5").player_name, "Стив");
}

// The steps share one folder and build on each other: first no runtime, then the full one, then
// one for Java 17. Each call sees what the earlier steps left there, so their order cannot be
// changed.
TEST(ResolveJavaExe, RuntimeThenFullRuntimeThenConfiguredPath) {
    TempDir tmp;
    testing_support::ScopedEnv env;
    env.unset("EZU_JRE_DIR");
    Config c = testing_support::test_config();
    c.java_path = "my-java";
    EXPECT_EQ(resolve_java_exe(c, tmp.path(), "1.20.1", std::nullopt), fs::path("my-java"));

    // The executable sits inside a "jdk" folder below the runtime's own, so the search has to look
    // one level down. It is also given the execute permission, as a real java would have.
    auto make_java = [&](const fs::path& dir) {
        fs::path exe = dir / "jdk" / "bin" / "java";
        write_file(exe, "#!/bin/sh\n");
        fs::permissions(exe, fs::perms::owner_all);
        return exe;
    };
    fs::path full = make_java(tmp / "runtime" / "linux-x64");
    EXPECT_EQ(resolve_java_exe(c, tmp.path(), "1.20.1", std::nullopt), full);
    // With both runtimes in place, 1.20.1 moves from the full one to the Java 17 one, while 1.21.1
    // below must not settle for Java 17.
    fs::path j17 = make_java(tmp / "runtime" / "linux-x64-java17");
    EXPECT_EQ(resolve_java_exe(c, tmp.path(), "1.20.1", std::nullopt), j17);
    EXPECT_EQ(resolve_java_exe(c, tmp.path(), "1.21.1", std::nullopt), full)
        << "no Java 21 runtime of the pack's own row: the full one";
}

} // namespace
} // namespace ezu
