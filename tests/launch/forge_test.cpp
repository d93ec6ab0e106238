// The Forge/NeoForge class path, module groups, profile arguments and
// command on generated packs.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "launch/fabric.h"
#include "launch/forge.h"
#include "loader_packs.h"
#include "support/test_home.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// Paths come back relative to the pack's libraries folder with forward slashes, so expected lists
// do not depend on where the temporary folder lies. Order and duplicates are kept, so a comparison
// also checks the order of the class path.
std::vector<std::string> relative(const std::vector<fs::path>& jars, const fs::path& pack) {
    std::vector<std::string> out;
    for (const auto& j : jars)
        out.push_back(j.lexically_relative(pack / "libraries").generic_string());
    return out;
}

// A profile whose JVM list holds `jvm` (a JSON array's inside).
std::string forge_profile(std::string_view jvm, std::string_view id = "forge-47.3.0") {
    // Doubled braces are fmt's escape for literal ones. The JVM text is pasted in raw, so callers
    // bring their own quotes and commas. An empty text gives an empty list, which is not the same
    // as a profile without arguments.
    return fmt::format(R"({{"id":"{}","arguments":{{"game":[],"jvm":[{}]}}}})", id, jvm);
}

// Each case builds a pack of its own and goes through the real chain: the version file's library
// list is read first and then passed to the class path builder. One jar must come out, whatever
// number of versions lies on disk.
TEST(ForgeClasspath, WhichVersionOfAnArtifactStays) {
    struct Case {
        std::string_view name;
        std::vector<std::string> versions; // of g/h/art, all present
        std::vector<std::string> listed;   // named by "version.json"
        std::string kept;
    };
    // As text "1.0.9" sorts after "1.0.10", so the first case passes only when the parts are
    // compared as numbers. In the third case 2.0 is the highest on disk but is not listed, so the
    // choice is between 1.0.9 and 1.0.10.
    const Case cases[] = {
        {"none listed: the highest as a dotted number", {"1.0.9", "1.0.10", "1.0.2"}, {}, "1.0.10"},
        {"the listed one, also when it is older", {"1.0.9", "1.0.10"}, {"1.0.9"}, "1.0.9"},
        {"several listed: the highest of them",
         {"1.0.9", "1.0.10", "2.0"},
         {"1.0.9", "1.0.10"},
         "1.0.10"},
        {"equal as numbers: the later path", {"1.0", "1.0.0"}, {}, "1.0.0"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path pack = tmp / "pack";
        std::string libs;
        for (const auto& v : c.versions)
            write_file(pack / "libraries/g/h/art" / v / ("art-" + v + ".jar"), "x");
        for (const auto& v : c.listed) {
            // The comma goes before each entry but the first, which keeps the list valid JSON.
            if (!libs.empty()) libs += ",";
            libs += fmt::format(
                R"({{"downloads":{{"artifact":{{"path":"g/h/art/{0}/art-{0}.jar"}}}}}})", v);
        }
        // Written even when no version is listed; the file then holds an empty list. It has to
        // exist before the list is read below.
        write_file(pack / "version.json", "{\"libraries\":[" + libs + "]}");
        const auto listed = version_file_libraries(pack);
        auto cp = forge_classpath(pack, forge_module_groups(pack), {}, listed);
        ASSERT_TRUE(cp) << c.name << ": " << cp.error().to_string();
        // The whole list is compared, so a second version left on the class path fails as well as
        // a wrong one.
        EXPECT_EQ(relative(*cp, pack),
                  (std::vector<std::string>{"g/h/art/" + c.kept + "/art-" + c.kept + ".jar"}))
            << c.name;
    }
}

TEST(ForgeClasspath, JarsLeftOut) {
    TempDir tmp;
    const fs::path pack = tmp / "pack";
    // The jars cover one rule each: the game's own client jar, NeoForge's universal and client
    // jars, jars only the installer needs, and natives of another platform. The last one lies
    // directly in the libraries folder, with no group or version folder to judge it by.
    for (const char* rel : {
             "net/minecraft/client/1.20.1-20230612.114412/client-1.20.1-20230612.114412-srg.jar",
             "net/neoforged/neoforge/21.1.77/neoforge-21.1.77-universal.jar",
             "net/neoforged/neoforge/21.1.77/neoforge-21.1.77-client.jar",
             "net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-universal.jar",
             "de/siegmar/fastcsv/2.0.0/fastcsv-2.0.0.jar",
             "net/minecraftforge/installertools/1.4.1/installertools-1.4.1.jar",
             "com/google/code/gson/gson/2.10.1/gson-2.10.1.jar",
             "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar",
             "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
             "direct.jar",
         })
        write_file(pack / "libraries" / rel, "x");
    // The installer names jars in two ways: as library paths and as processor coordinates. The
    // coordinate de.siegmar:fastcsv:2.0.0 has to become de/siegmar/fastcsv/2.0.0/fastcsv-2.0.0.jar
    // before it can match a file.
    write_file(
        pack / "forge-install_profile.json",
        R"({"libraries":[{"downloads":{"artifact":{"path":)"
        R"("net/minecraftforge/installertools/1.4.1/installertools-1.4.1.jar"}}},)"
        R"({"downloads":{"artifact":{"path":"com/google/code/gson/gson/2.10.1/gson-2.10.1.jar"}}}],)"
        R"("processors":[{"jar":"de.siegmar:fastcsv:2.0.0"}]})");
    // gson is named by the installer and by a version file: it stays.
    write_file(pack / "forge-version.json",
               R"({"libraries":[{"downloads":{"artifact":{"path":)"
               R"("com/google/code/gson/gson/2.10.1/gson-2.10.1.jar"}}}]})");
    const auto listed = version_file_libraries(pack);
    // What the installer names, less what a version file lists. The version file's list must
    // therefore be read first, or gson would be lost to the game.
    const auto processor_only = processor_only_jars(pack, listed);
    EXPECT_EQ(processor_only,
              (std::set<std::string>{
                  "de/siegmar/fastcsv/2.0.0/fastcsv-2.0.0.jar",
                  "net/minecraftforge/installertools/1.4.1/installertools-1.4.1.jar"}));
    // No module groups are passed, so a jar missing from the result was left out by the rules
    // tested here and not by the module path.
    auto cp = forge_classpath(pack, {}, processor_only, listed);
    ASSERT_TRUE(cp) << cp.error().to_string();
    // The order counts: jars in version folders come sorted by path, and the one without such a
    // folder comes last.
    EXPECT_EQ(relative(*cp, pack),
              (std::vector<std::string>{
                  "com/google/code/gson/gson/2.10.1/gson-2.10.1.jar",
                  // Forge's universal jar is no NeoForge jar: it stays.
                  "net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-universal.jar",
                  "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
                  "direct.jar",
              }));
}

TEST(ForgeClasspath, NothingLeftIsAnError) {
    TempDir tmp;
    const fs::path pack = tmp / "pack";
    // The libraries folder does not even exist here. The result is an error that names the pack,
    // not an empty class path.
    auto missing = forge_classpath(pack, {}, {}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "no classpath jars found under " + pack.native());

    // This jar is found but then left out as the game's client jar, so the check for an empty
    // result has to come after the filtering.
    write_file(pack / "libraries/net/minecraft/client/1.20.1/client-1.20.1-srg.jar", "x");
    EXPECT_FALSE(forge_classpath(pack, {}, {}, {})) << "only left-out jars";
}

// A module path in the profile wins, and the bootstrap jars on disk count only when the profile
// has no such flag. The bootstrap list is filled in that second case alone.
TEST(ForgeModules, FromTheProfileOrTheBootstrapJars) {
    struct Case {
        std::string_view name;
        std::string profile_jvm;
        std::set<std::string> groups;
        bool profile_module_path;
    };
    // Both pieces form one JSON string: the first opens the quote and the second closes it. A
    // group is the path below the libraries folder without its version folder and file name, so
    // .../org/ow2/asm/asm/9.7/asm-9.7.jar gives org/ow2/asm/asm.
    const std::string two_pieces =
        R"("${library_directory}/cpw/mods/securejarhandler/2.1.24/securejarhandler-2.1.24.jar)"
        R"(${classpath_separator}${library_directory}/org/ow2/asm/asm/9.7/asm-9.7.jar")";
    // A second flag adds its groups to those of the first. A flag that yields no group, or lacks
    // its value, still counts as a module path, so the bootstrap jars are not used in its place.
    const Case cases[] = {
        {"-p and its value",
         R"("-p",)" + two_pieces,
         {"cpw/mods/securejarhandler", "org/ow2/asm/asm"},
         true},
        {"--module-path= form, and a second flag",
         R"("--module-path=${library_directory}/a/b/1/b-1.jar","-p",)" + two_pieces,
         {"a/b", "cpw/mods/securejarhandler", "org/ow2/asm/asm"},
         true},
        {"pieces outside the libraries folder name no group",
         R"("-p","/elsewhere/x/y/1/y-1.jar")",
         {},
         true},
        {"a flag without its value ends the walk", R"("-Da=1","-p")", {}, true},
        {"no flag: the bootstrap jars' groups",
         R"("-Da=1")",
         {"cpw/mods/bootstraplauncher", "org/ow2/asm/asm"},
         false},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path pack = tmp / "pack";
        // These jars are there in every case, so an empty set of groups shows that they were
        // passed over, not that they were missing. asm is 9.5 here and 9.7 in the profile; groups
        // carry no version, so both give the same one.
        write_file(pack / "libraries/cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar",
                   "x");
        write_file(pack / "libraries/org/ow2/asm/asm/9.5/asm-9.5.jar", "x");
        write_file(pack / "forge-version.json", forge_profile(c.profile_jvm));
        const ForgeModules m = forge_module_groups(pack);
        EXPECT_EQ(m.groups, c.groups) << c.name;
        EXPECT_EQ(m.profile_module_path, c.profile_module_path) << c.name;
        EXPECT_EQ(m.bootstrap.empty(), c.profile_module_path) << c.name;
    }
}

TEST(ForgeModules, AJarNeverOnBothPaths) {
    TempDir tmp;
    const fs::path pack = tmp / "pack";
    // Named by the profile's module path without a group folder: still off
    // the class path.
    write_file(pack / "libraries/loose/mod.jar", "x");
    // This jar has no group folder either, but the module path does not name it. It must stay,
    // which shows that being named is what takes a jar off the class path.
    write_file(pack / "libraries/direct.jar", "x");
    write_file(pack / "libraries/g/a/1/a-1.jar", "x");
    write_file(pack / "forge-version.json",
               forge_profile(R"("-p","${library_directory}/loose/mod.jar")"));
    auto cp = forge_classpath(pack, forge_module_groups(pack), {}, {});
    ASSERT_TRUE(cp);
    EXPECT_EQ(relative(*cp, pack), (std::vector<std::string>{"g/a/1/a-1.jar", "direct.jar"}));
}

TEST(ForgeProfileArgs, SubstitutionInOnePass) {
    // The values stand in the order libraries folder, version name, class path. The separator
    // placeholder needs no value here and becomes a colon.
    const ForgeArgValues v{"/p/libraries", "neoforge-21.1.77",
                           "/p/libraries/a.jar:/p/libraries/b.jar"};
    struct Case {
        std::string_view arg;
        std::string expected;
    };
    // In the last case an unknown name, a lone dollar sign and an unclosed placeholder all pass
    // through unchanged, without an error.
    const Case cases[] = {
        {"-DlibraryDirectory=${library_directory}", "-DlibraryDirectory=/p/libraries"},
        {"${library_directory}/a/b.jar${classpath_separator}${library_directory}/c/d.jar",
         "/p/libraries/a/b.jar:/p/libraries/c/d.jar"},
        {"-DignoreList=client-extra,${version_name}.jar",
         "-DignoreList=client-extra,neoforge-21.1.77.jar"},
        {"-cp=${classpath}", "-cp=/p/libraries/a.jar:/p/libraries/b.jar"},
        {"${unknown} and $ and ${", "${unknown} and $ and ${"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(forge_arg_substitute(c.arg, v), c.expected) << c.arg;

    // A value that holds a placeholder itself is not replaced again.
    const ForgeArgValues odd{"/games/${classpath}", "${library_directory}", "cp"};
    // Replacing one placeholder after another over the whole text would turn the inserted
    // ${classpath} into "cp". Inserted text must not be scanned again.
    EXPECT_EQ(forge_arg_substitute("${library_directory}|${version_name}", odd),
              "/games/${classpath}|${library_directory}");
}

TEST(ForgeProfileArgs, ModulePathKeptOrAdded) {
    struct Case {
        std::string_view name;
        std::string profile;               // "" = none
        std::vector<std::string> expected; // {L} is the libraries folder
    };
    // An empty list still counts as arguments and gets the module path; a profile without
    // arguments gets nothing. The bootstrap jars keep a set order: securejarhandler comes first
    // although it sorts after bootstraplauncher. With an empty id, ${version_name} still gets a
    // value, 1.21.1 here, though the pack has no version.json.
    const Case cases[] = {
        {"the profile's module path as it stands",
         forge_profile(R"("-p","${library_directory}/x/y/1/y-1.jar${classpath_separator}/z.jar")",
                       ""),
         {"-p", "{L}/x/y/1/y-1.jar:/z.jar"}},
        {"no module path: the bootstrap jars, last",
         forge_profile(R"("-DlibraryDirectory=${library_directory}","-Dv=${version_name}")", ""),
         {"-DlibraryDirectory={L}", "-Dv=1.21.1", "-p",
          "{L}/cpw/mods/securejarhandler/2.1.24/securejarhandler-2.1.24.jar:"
          "{L}/cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar"}},
        {"an empty list gets the module path",
         forge_profile(""),
         {"-p", "{L}/cpw/mods/securejarhandler/2.1.24/securejarhandler-2.1.24.jar:"
                "{L}/cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar"}},
        {"no arguments: nothing at all", R"({"id":"x"})", {}},
        {"no profile: nothing at all", "", {}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path pack = tmp / "pack";
        write_file(pack / "libraries/cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar",
                   "x");
        write_file(pack / "libraries/cpw/mods/securejarhandler/2.1.24/securejarhandler-2.1.24.jar",
                   "x");
        // For an empty text no file is written, so the pack has no profile of either name.
        if (!c.profile.empty()) write_file(pack / "neoforge-version.json", c.profile);
        std::vector<std::string> expected;
        for (auto e : c.expected) {
            // Replaces each marker in turn, as one argument can hold several. The search starts
            // from the front every time, so the inserted path must not contain the marker itself
            // or the loop would never end.
            for (size_t at = e.find("{L}"); at != std::string::npos; at = e.find("{L}"))
                e.replace(at, 3, (pack / "libraries").native());
            expected.push_back(e);
        }
        EXPECT_EQ(forge_profile_jvm_args(pack, "cp", forge_module_groups(pack)), expected)
            << c.name;
    }
}

TEST(ForgeProfile, NeoForgeFileFirst) {
    TempDir tmp;
    const fs::path pack = tmp / "pack";
    // A path is returned even when there is no file, so a caller cannot take the result as proof
    // that a profile exists.
    EXPECT_EQ(forge_profile_path(pack), pack / "forge-version.json") << "neither exists";
    write_file(pack / "forge-version.json", forge_profile(R"("-Dfrom=forge")"));
    EXPECT_EQ(forge_profile_path(pack), pack / "forge-version.json");
    write_file(pack / "neoforge-version.json", forge_profile(R"("-Dfrom=neo")", "neo-1"));
    EXPECT_EQ(forge_profile_path(pack), pack / "neoforge-version.json");
    // Set by hand so that no module path is added and only the arguments of the chosen file come
    // back.
    ForgeModules named;
    named.profile_module_path = true;
    EXPECT_EQ(forge_profile_jvm_args(pack, "", named), (std::vector<std::string>{"-Dfrom=neo"}));
}

// A small pack with one library and a version file but no Forge profile, so what the command holds
// comes from the builder's own rules.
class ForgeCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // Removed so that a value set in the shell running the tests cannot change the command.
        env.unset("EZU_JRE_DIR");
        write_file(folders.pack / "libraries/g/a/1/a-1.jar", "x");
        write_file(folders.pack / "version.json", testing_support::version_json());
    }

    // Members are built in this order, and the folders and the launch below both take their paths
    // from the temporary folder, so it has to stay first.
    TempDir tmp;
    testing_support::ScopedEnv env;
    LaunchFolders folders = LaunchFolders::of_instance(tmp / "instances" / "one");
    testing_support::TestLaunch launch{
        "forge", "1.20.1", "cpw.mods.bootstraplauncher.BootstrapLauncher", tmp / "data"};
};

TEST_F(ForgeCommand, WithoutProfile) {
    launch.ctx.owner_jvm_args = {"-Xss2M"};
    auto cmd = build_forge_command(folders, launch.ctx);
    ASSERT_TRUE(cmd) << cmd.error().to_string();
    // The order is part of the contract. Java takes what follows the main class as the program's
    // own arguments, so every JVM option, the owner's included, must come before it. The unlock
    // option must also precede the experimental G1 settings.
    auto expected = testing_support::concat(
        launch.command_head(),
        {"-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC", "-XX:G1NewSizePercent=20",
         "-XX:G1ReservePercent=20", "-XX:MaxGCPauseMillis=50", "-XX:G1HeapRegionSize=32M",
         // No profile arguments, but the export all the same.
         std::string(kSecureJarHandlerExport),
         "-DlegacyClassPath=" + (folders.pack / "libraries/g/a/1/a-1.jar").native(), "-Xss2M",
         "cpw.mods.bootstraplauncher.BootstrapLauncher"});
    // The game's arguments follow the main class, with this launch's folders, token and uuid put
    // in for their placeholders.
    expected = testing_support::concat(
        expected,
        testing_support::fill_placeholders(testing_support::version_game_args("1.20.1"),
                                           {folders, launch.session.token, launch.session.uuid}));
    EXPECT_EQ(cmd->args, expected);
}

TEST_F(ForgeCommand, RefusedMainClassWritesNothing) {
    struct Case {
        std::string main_class;
        std::string error;
    };
    // A leading digit, an empty name, and characters that need escaping. In the last case the
    // message shows the newline as a backslash and an n, so the error stays on one line.
    const Case cases[] = {
        {"1cpw.Main", R"(invalid main_class in manifest: "1cpw.Main")"},
        {"", R"(invalid main_class in manifest: "")"},
        {"a\"b\\c\n", R"(invalid main_class in manifest: "a\"b\\c\n")"},
    };
    for (const auto& c : cases) {
        // The context is not built again after this change, so the test relies on it reading this
        // same manifest.
        launch.manifest.main_class = c.main_class;
        auto cmd = build_forge_command(folders, launch.ctx);
        ASSERT_FALSE(cmd) << c.main_class;
        EXPECT_EQ(cmd.error().to_string(), c.error);
    }
    // The main class has to be checked before anything is put into the data folder.
    EXPECT_FALSE(fs::exists(launch.ctx.data_dir / "authlib-injector.jar"));
}

} // namespace
} // namespace ezu
