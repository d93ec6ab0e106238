// The vanilla command as data: argument vectors of generated packs.
#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "launch/classpath.h"
#include "launch/vanilla.h"
#include "launch_fixtures.h"
#include "model/config.h"
#include "support/test_home.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// Each row lays out a fresh instance folder, builds the command once and compares the whole
// argument vector, so an extra, missing or reordered argument fails as surely as a wrong one. The
// rows differ in what the version file says, since that decides between the default game
// arguments, the file's own list and none.
TEST(VanillaCommand, ArgvTable) {
    struct Case {
        std::string_view name;
        std::string_view version_json; // "" = none
        std::string_view config_jvm_args;
        // Arguments from the pack's owner; the last row expects them behind the player's own, in
        // the same run of jvm arguments.
        std::vector<std::string> owner;
        std::vector<std::string> jvm_tail; // after the agent
        // The folders and the token are known only inside the loop, so a row names them by a mark
        // that is swapped when the expected vector is built.
        std::vector<std::string> game;     // {G}, {A} and {T} stand for folders and the token
    };
    // The second row shows that an entry with rules is left out (--demo) and that a placeholder
    // without a value stays as text. The third shows the jvm text split at runs of blanks: two
    // spaces and a tab yield no empty argument, -server is dropped, and the remaining two keep
    // their order ahead of -Xss2M.
    const Case cases[] = {
        {"no version file: the sixteen defaults, asset index from the manifest",
         "",
         "-XX:+UseG1GC",
         {},
         {"-XX:+UseG1GC"},
         {"--username", "Steve", "--uuid", "0b8f3c2a-1111-2222-3333-444455556666", "--accessToken",
          "{T}", "--version", "1.20.1", "--gameDir", "{G}", "--assetsDir", "{A}", "--assetIndex",
          "1.20.1", "--userType", "msa"}},
        {"version file arguments substituted, its asset index",
         R"({"assets":"5","arguments":{"game":["--username","${auth_player_name}","--accessToken",)"
         R"("${auth_access_token}",{"rules":[{"action":"allow"}],"value":"--demo"},"--gameDir",)"
         R"("${game_directory}","--assetIndex","${assets_index_name}","--w","${resolution_width}"]}})",
         "",
         {},
         {},
         {"--username", "Steve", "--accessToken", "{T}", "--gameDir", "{G}", "--assetIndex", "5",
          "--w", "${resolution_width}"}},
        {"arguments without a game list: no game arguments",
         R"({"arguments":{"jvm":["-Xss1M"]}})",
         "-Xmx1G  -server\t-Dfile.encoding=UTF-8",
         {"-Xss2M"},
         {"-Xmx1G", "-Dfile.encoding=UTF-8", "-Xss2M"},
         {}},
    };
    testing_support::ScopedEnv env;
    // The expected program is plain "java", so the outcome must not depend on a variable set in
    // the shell that runs the tests.
    env.unset("EZU_JRE_DIR");
    for (const auto& c : cases) {
        TempDir tmp;
        const LaunchFolders f = LaunchFolders::of_instance(tmp / "instances" / "one");
        // One library and one client jar are enough to show the classpath order: the library
        // first, the client jar last, joined by a colon.
        write_file(f.pack / "libraries" / "g" / "a" / "1" / "a-1.jar", "jar");
        write_file(f.pack / "client.jar", "game");
        // An empty text means that no file is written, which is a different case from a file that
        // is there and empty.
        if (!c.version_json.empty()) write_file(f.pack / "version.json", c.version_json);
        Config config = testing_support::test_config();
        config.jvm_args = std::string(c.config_jvm_args);
        LoginResponse session = testing_support::test_session();
        Manifest manifest = testing_support::test_manifest();
        LaunchCtx ctx;
        // The context takes addresses, so config, session and manifest are locals that outlive the
        // call that builds the command.
        ctx.config = &config;
        ctx.data_dir = tmp / "data";
        ctx.instance_id = "one";
        ctx.session = &session;
        ctx.manifest = &manifest;
        ctx.owner_jvm_args = c.owner;

        std::vector<std::string> lines;
        // The two views are copied into one string, because the lines are compared only after the
        // call has returned.
        auto cmd = build_vanilla_command(f, ctx, [&](std::string_view r, std::string_view a) {
            lines.push_back(std::string(r) + ": " + std::string(a));
        });
        // The result is dereferenced below, so a failed build has to end the test here.
        ASSERT_TRUE(cmd) << c.name << ": " << cmd.error().to_string();

        // The order is part of the expectation: heap, agent, further jvm arguments, classpath,
        // main class, game arguments. In the third row -Xmx1G therefore appears twice, once from
        // the launcher and once from the player's text.
        std::vector<std::string> expected = {
            "-Xms1G", "-Xmx1G",
            "-javaagent:" + (ctx.data_dir / "authlib-injector.jar").native() + "=" +
                config.auth_url};
        expected.insert(expected.end(), c.jvm_tail.begin(), c.jvm_tail.end());
        expected.push_back("-cp");
        expected.push_back((f.pack / "libraries" / "g" / "a" / "1" / "a-1.jar").native() + ":" +
                           (f.pack / "client.jar").native());
        expected.push_back("net.minecraft.client.main.Main");
        for (const auto& g : c.game) {
            // A mark counts only as a whole element; other text passes through unchanged.
            expected.push_back(g == "{G}"   ? f.game.native()
                               : g == "{A}" ? f.assets.native()
                               : g == "{T}" ? session.token
                                            : g);
        }
        EXPECT_EQ(cmd->args, expected) << c.name;
        EXPECT_EQ(cmd->program, fs::path("java")) << c.name;
        EXPECT_EQ(cmd->working_dir, f.game) << c.name;
        EXPECT_EQ(cmd->env_remove, (std::vector<std::string>{"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS",
                                                             "JDK_JAVA_OPTIONS", "JAVA_OPTIONS",
                                                             "CLASSPATH", "EZU_PASSWORD"}))
            << c.name;
        // A dropped argument is told twice, first with its reason and then without it, in that
        // order. Only the row that contains -server checks the lines.
        if (c.config_jvm_args.find("-server") != std::string_view::npos) {
            EXPECT_EQ(lines,
                      (std::vector<std::string>{"REJECTED jvm arg (not whitelisted): -server",
                                                "REJECTED jvm arg: -server"}))
                << c.name;
        }
    }
}

// The heap asked of java is the memory rule's for this machine: stored
// values past it (the sliders' top, a minimum above the maximum) ended java
// at its start. The figures differ from one machine to another; the rule's
// own table holds them for fixed machines.
TEST(VanillaCommand, HeapKeepsToTheMachine) {
    // The memory is read once and used for both the expected figures and the upper bound, so the
    // two cannot disagree.
    const std::optional<uint32_t> machine = machine_ram_gb();
    ASSERT_TRUE(machine) << "the system tells its memory";
    struct Case {
        std::string_view name;
        uint32_t min, max;
        std::optional<InstanceSettings> own; // the instance's override
    };
    // On a machine of 23 GiB the first row gives -Xms4G and -Xmx11G: 64 is past the machine, so
    // the maximum becomes half of 23, rounded down, and the minimum of 4 still fits below it.
    const Case cases[] = {
        {"the sliders' top", 4, 64, std::nullopt},
        {"a minimum above the maximum", 32, 8, std::nullopt},
        {"the instance's own values past the machine", 4, 8, InstanceSettings{32, 64}},
        {"a small heap", 1, 1, std::nullopt},
    };
    testing_support::ScopedEnv env;
    env.unset("EZU_JRE_DIR");
    for (const Case& c : cases) {
        TempDir tmp;
        const LaunchFolders f = LaunchFolders::of_instance(tmp / "instances" / "one");
        write_file(f.pack / "client.jar", "game");
        Config config = testing_support::test_config();
        config.min_ram_gb = c.min;
        config.max_ram_gb = c.max;
        // The override is stored under the id the context carries; under another id the global
        // values would apply.
        if (c.own) config.instances["one"] = *c.own;
        LoginResponse session = testing_support::test_session();
        Manifest manifest = testing_support::test_manifest();
        LaunchCtx ctx;
        ctx.config = &config;
        ctx.data_dir = tmp / "data";
        ctx.instance_id = "one";
        ctx.session = &session;
        ctx.manifest = &manifest;
        auto cmd = build_vanilla_command(f, ctx, [](std::string_view, std::string_view) {});
        ASSERT_TRUE(cmd) << c.name << ": " << cmd.error().to_string();
        ASSERT_GE(cmd->args.size(), 2u) << c.name;
        // The wanted figures come from the same rule the command is expected to use, so equality
        // alone would not notice a wrong rule. The two bounds below hold on whatever machine runs
        // the test and cover that.
        const auto [want_min, want_max] = instance_ram_gb(config, "one", machine);
        EXPECT_LE(want_min, want_max) << c.name;
        EXPECT_LE(want_max, *machine) << c.name;
        EXPECT_EQ(cmd->args[0], fmt::format("-Xms{}G", want_min)) << c.name;
        EXPECT_EQ(cmd->args[1], fmt::format("-Xmx{}G", want_max)) << c.name;
    }
}

} // namespace
} // namespace ezu
