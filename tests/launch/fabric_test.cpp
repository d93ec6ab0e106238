// The Fabric/Quilt command and the checks it shares with Forge/NeoForge.
#include <algorithm>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "launch/fabric.h"
#include "loader_packs.h"
#include "support/test_home.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// Checks the Java command built for Fabric and Quilt packs, argument by argument. Two table tests
// cover the helpers first: which main class names are accepted and when the module export is
// appended. The fixture then prepares a pack with one library and a launch context, and its tests
// write a loader profile into the pack, call build_fabric_like_command and compare the full
// argument list, the error or the reported rejections. Since the profile file is looked up by
// loader name, the same pack gives different commands for "quilt" and "fabric".
TEST(MainClass, Validity) {
    struct Case {
        std::string name;
        bool valid;
    };
    // Parts between dots must not be empty or start with a digit, and the accepted names use ASCII
    // letters, digits, $ and _. The length limit is inclusive: 512 letters pass and 513 fail.
    const Case cases[] = {
        {"net.fabricmc.loader.impl.launch.knot.KnotClient", true},
        {"$a._b", true},
        {"A1.b2$", true},
        {std::string(512, 'a'), true},
        {std::string(513, 'a'), false},
        {"", false},
        {".a", false},
        {"a.", false},
        {"a..b", false},
        {"1a", false},
        {"a.1b", false},
        {"a-b", false},
        {"a/b", false},
        {"a b", false},
        {"кириллица", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_main_class(c.name), c.valid) << c.name;
}

TEST(SecureJarHandlerExport, AddedOnlyWhenMissing) {
    const std::string joined(kSecureJarHandlerExport);
    struct Case {
        std::string_view name;
        std::vector<std::string> args;
        bool appended;
    };
    // An existing grant counts as one joined argument or as a flag followed by its value, and
    // letter case does not matter. A flag with nothing after it grants nothing, so the export is
    // still appended, as it is when the pair names another module.
    const Case cases[] = {
        {"empty list", {}, true},
        {"joined form", {joined}, false},
        {"joined form, other case",
         {"--ADD-EXPORTS=java.base/sun.security.util=CPW.MODS.SecureJarHandler"},
         false},
        {"pair", {"--add-exports", "java.base/sun.security.util=cpw.mods.securejarhandler"}, false},
        {"pair, other case",
         {"--Add-Exports", "JAVA.BASE/sun.security.util=cpw.mods.securejarhandler"},
         false},
        {"bare flag at the end", {"-Da=1", "--add-exports"}, true},
        {"another export", {"--add-exports", "java.base/sun.security.util=other.module"}, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        ensure_securejarhandler_export(args);
        // Built from the input, so the comparison also shows that existing arguments keep their
        // place and spelling.
        std::vector<std::string> expected = c.args;
        if (c.appended) expected.push_back(joined);
        EXPECT_EQ(args, expected) << c.name;
    }
}

class FabricCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared before each test so that a value set in the surrounding shell does not influence
        // the command.
        env.unset("EZU_JRE_DIR");
        write_file(folders.pack / "libraries/g/a/1/a-1.jar", "x");
    }

    // SetUp writes no client.jar, so the class path is this one library.
    std::vector<std::string> class_path_args() const {
        return {"-cp", (folders.pack / "libraries/g/a/1/a-1.jar").native()};
    }

    // Declared first because the paths in folders and launch are built from it; members are
    // destroyed in reverse order, so it also goes last.
    TempDir tmp;
    testing_support::ScopedEnv env;
    LaunchFolders folders = LaunchFolders::of_instance(tmp / "instances" / "one");
    testing_support::TestLaunch launch{"quilt", "1.20.1", "net.minecraft.client.main.Main",
                                       tmp / "data"};
};

// A Quilt pack that carries only a Fabric profile has no profile: the
// manifest's main class, no profile arguments, the default game arguments.
TEST_F(FabricCommand, QuiltWithoutItsProfile) {
    write_file(folders.pack / "fabric-version.json",
               R"({"mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient",)"
               R"("arguments":{"jvm":["-Dfile.encoding=UTF-8"],"game":["--fabric"]}})");
    launch.config.jvm_args = "-Xss4M";
    launch.ctx.owner_jvm_args = {"-Xss2M"};
    auto cmd = build_fabric_like_command(folders, launch.ctx, "quilt");
    ASSERT_TRUE(cmd) << cmd.error().to_string();
    // The expected order is the common head, the configured arguments, the export, the owner's
    // arguments, the class path, the main class and then the game arguments.
    auto expected = testing_support::concat(
        launch.command_head(), {"-Xss4M", std::string(kSecureJarHandlerExport), "-Xss2M"});
    expected = testing_support::concat(expected, class_path_args());
    expected.push_back("net.minecraft.client.main.Main");
    expected = testing_support::concat(
        expected, testing_support::fill_placeholders(
                      {"--username", "Steve", "--uuid", "{U}", "--accessToken", "{T}", "--version",
                       "1.20.1", "--gameDir", "{G}", "--assetsDir", "{A}", "--assetIndex", "1.20.1",
                       "--userType", "msa"},
                      {folders, launch.session.token, launch.session.uuid}));
    EXPECT_EQ(cmd->args, expected);

    // The same pack as Fabric reads that profile; its game arguments stand
    // alone, and a flag given in two places is passed twice.
    launch.config.jvm_args = "-Dfile.encoding=UTF-8";
    cmd = build_fabric_like_command(folders, launch.ctx, "fabric");
    ASSERT_TRUE(cmd) << cmd.error().to_string();
    expected = testing_support::concat(launch.command_head(),
                                       {"-Dfile.encoding=UTF-8", "-Dfile.encoding=UTF-8",
                                        std::string(kSecureJarHandlerExport), "-Xss2M"});
    expected = testing_support::concat(expected, class_path_args());
    expected.push_back("net.fabricmc.loader.impl.launch.knot.KnotClient");
    expected.push_back("--fabric");
    EXPECT_EQ(cmd->args, expected);
}

TEST_F(FabricCommand, RefusedMainClass) {
    struct Case {
        std::string_view name;
        std::string profile; // "" = none
        std::string manifest_main;
        std::string error;
    };
    // A class name given as a string in the profile is used even when it is invalid: knot/Client
    // is refused, not replaced by the manifest's valid name. A number in its place, or a profile
    // that does not parse, falls back to the manifest.
    const Case cases[] = {
        {"from the profile", R"({"mainClass":"knot/Client"})", "net.minecraft.client.main.Main",
         R"(invalid main_class for fabric-like: "knot/Client")"},
        {"profile without one: the manifest's", R"({"mainClass":7})", "1bad",
         R"(invalid main_class for fabric-like: "1bad")"},
        {"profile that is not JSON: the manifest's", "{", "",
         R"(invalid main_class for fabric-like: "")"},
    };
    for (const auto& c : cases) {
        // The cases share one pack, so each profile overwrites the one before it. A case meant to
        // run without a profile has to come first, or it would meet the file of an earlier case.
        if (!c.profile.empty()) write_file(folders.pack / "quilt-version.json", c.profile);
        launch.manifest.main_class = c.manifest_main;
        auto cmd = build_fabric_like_command(folders, launch.ctx, "quilt");
        ASSERT_FALSE(cmd) << c.name;
        EXPECT_EQ(cmd.error().to_string(), c.error) << c.name;
    }
    // A refused class name must end the build before the agent jar is put in the data folder.
    EXPECT_FALSE(fs::exists(launch.ctx.data_dir / "authlib-injector.jar")) << "nothing written";
}

TEST_F(FabricCommand, ProfileArgumentsAreJudged) {
    write_file(folders.pack / "quilt-version.json",
               R"({"arguments":{"jvm":["-javaagent:evil.jar","--add-exports",)"
               R"("java.base/sun.security.util=cpw.mods.securejarhandler",)"
               R"({"rules":[{"action":"allow"}],"value":"-Dfml.kept=1"},"--add-exports"]}})");
    std::vector<std::string> lines;
    // The callback receives a reason and the argument it concerns; joining them keeps both the
    // wording and the order of the reports comparable.
    auto cmd = build_fabric_like_command(
        folders, launch.ctx, "quilt", [&](std::string_view r, std::string_view a) {
            lines.push_back(std::string(r) + ": " + std::string(a));
        });
    ASSERT_TRUE(cmd) << cmd.error().to_string();
    const auto& args = cmd->args;
    auto at = std::find(args.begin(), args.end(), "--add-exports");
    // Needed before the range below is taken: stepping four places on from end() would be
    // undefined behaviour.
    ASSERT_NE(at, args.end());
    EXPECT_EQ(std::vector<std::string>(at, at + 4),
              (std::vector<std::string>{"--add-exports",
                                        "java.base/sun.security.util=cpw.mods.securejarhandler",
                                        "-Dfml.kept=1", "-cp"}))
        << "granted by the pair: nothing appended; the dangling flag dropped";
    EXPECT_EQ(std::count(args.begin(), args.end(), "-javaagent:evil.jar"), 0);
    // The agent argument is reported twice, first with the deadly mark and then as a plain
    // rejection. The last flag has no value after it and gets a reason of its own.
    EXPECT_EQ(lines, (std::vector<std::string>{"REJECTED jvm arg (deadly): -javaagent:evil.jar",
                                               "REJECTED jvm arg: -javaagent:evil.jar",
                                               "REJECTED jvm arg (dangling flag): --add-exports"}));
}

} // namespace
} // namespace ezu
