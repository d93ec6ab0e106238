// Generated Fabric, Quilt, Forge and NeoForge packs for the launch tests,
// each with the command its loader must get: the jars to keep and the jars
// that must be left out (other versions, processor-only and installer-only
// jars, the game's "-srg" jar, NeoForge's universal and client jars,
// natives of other systems), its class path and module path in order, and
// the arguments after the configuration's JVM arguments.
//
// The same packs serve the argument tables (with placeholder jars) and the
// real starts of the fake game (with its jars).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launch/classpath.h"
#include "launch/command.h"
#include "launch_fixtures.h"

namespace ezu::testing_support {

// The jars that decide whether a pack starts: the game (the vanilla fake
// game), the Fabric/Quilt entry and the Forge/NeoForge bootstrap module.
struct EntryJars {
    // Jar contents, not a path: the pack writers store this string as the file's bytes. Forge and
    // NeoForge put it below com/mojang/minecraft, Fabric and Quilt at the pack's root as
    // "client.jar". That second way goes through the `files` list of write_pack_files, where an
    // empty string is written as it is.
    std::string game;
    // Read by the Fabric and Quilt writers, which store it as the loader's jar; the other two
    // ignore it.
    std::string knot;
    // Read by the Forge and NeoForge writers, which expect it on the module path and not on the
    // class path.
    std::string bootstrap;
};

// A real start passes built jars to the same writers. The expected paths and arguments are the
// same either way, because no writer puts jar contents into its LoaderPack.
inline EntryJars placeholder_entry_jars() {
    return {empty_jar("game"), empty_jar("knot"), empty_jar("bootstrap")};
}

// The expectation a write_*_pack function returns once its files are on disk. It is written out by
// hand and not derived from those files, so a changed jar or profile in a writer needs the
// matching change in its return value. The writers fill it by position, and neighbouring members
// share a type: swapping two of the strings or the two path lists still compiles.
struct LoaderPack {
    std::string loader;
    // Reaches the manifest through TestLaunch. The tails spell the version out again, so both
    // places must agree.
    std::string mc_version;
    // The manifest's main class.
    std::string main_class;
    // Paths relative to the pack folder, in command order.
    std::vector<std::string> class_path;
    // Empty for Fabric and Quilt, whose class path goes to java with "-cp". The end-to-end test
    // relies on this: with an empty list it expects the JVM to report the joined class path,
    // otherwise ".".
    std::vector<std::string> module_path;
    // The arguments after the configuration's JVM arguments. "{L}" stands
    // for the libraries folder, "{CP}" and "{MP}" for the class and module
    // path texts, "{G}", "{A}", "{T}" and "{U}" for the game folder, the
    // assets folder, the session's token and uuid.
    std::vector<std::string> tail;
};

// The game arguments of the packs' "version.json" (the "--demo" entry has
// rules and is dropped).
inline constexpr std::string_view kVersionGameArgs =
    R"(["--username","${auth_player_name}","--version","${version_name}","--gameDir",)"
    R"("${game_directory}","--assetsDir","${assets_root}","--assetIndex","${assets_index_name}",)"
    R"("--uuid","${auth_uuid}","--accessToken","${auth_access_token}","--userType","${user_type}",)"
    R"({"rules":[{"action":"allow"}],"value":"--demo"}])";

// What kVersionGameArgs must become once filled in, so the order of the pairs has to follow that
// text. "5" is the asset index id set by version_json. "--version" expects the plain game version
// such as "1.20.1", although the same ${version_name} inside a Forge profile's JVM arguments is
// expected to become the profile's id.
inline std::vector<std::string> version_game_args(std::string_view mc_version) {
    return {"--username",    "Steve", "--version",   std::string(mc_version),
            "--gameDir",     "{G}",   "--assetsDir", "{A}",
            "--assetIndex",  "5",     "--uuid",      "{U}",
            "--accessToken", "{T}",   "--userType",  "msa"};
}

// "-Dvanilla.only=1" is a marker: no expected tail contains it, so a command that takes over the
// vanilla JVM arguments beside a loader's profile fails the comparison. `libraries` is pasted in
// unquoted and must be the text of a JSON array.
inline std::string version_json(std::string_view libraries = "[]") {
    return std::string(R"({"assetIndex":{"id":"5"},"arguments":{"game":)") +
           std::string(kVersionGameArgs) + R"(,"jvm":["-Dvanilla.only=1"]},"libraries":)" +
           std::string(libraries) + "}";
}

// Order matters, since the results are compared element by element: `a` comes first, then `b`.
inline std::vector<std::string> concat(std::vector<std::string> a,
                                       const std::vector<std::string>& b) {
    // `a` is this function's own copy, so the iterators of `b` stay valid even when a caller
    // passes the same vector for both.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes `jars` (empty placeholder jars unless given bytes) below
// pack/"libraries" and `files` into the pack.
inline void write_pack_files(const std::filesystem::path& pack,
                             const std::vector<std::pair<std::string, std::string>>& jars,
                             const std::vector<std::pair<std::string, std::string>>& files) {
    // Empty bytes mean "make a placeholder", so a jar of zero bytes cannot be asked for here.
    for (const auto& [rel, bytes] : jars)
        write_file(pack / "libraries" / rel, bytes.empty() ? empty_jar(rel) : bytes);
    // These paths start at the pack's root, not at "libraries", which is how Fabric and Quilt
    // place "client.jar" beside that folder. The text is written unchanged, with no placeholder
    // for an empty one.
    for (const auto& [rel, text] : files)
        write_file(pack / rel, text);
}

// Forge 1.20.1: the profile names its module path.
inline LoaderPack write_forge_pack(const std::filesystem::path& pack, const EntryJars& jars) {
    // Several jars are here to be left out, each for its own reason: asm 9.5 and commons-lang3 3.9
    // are older versions, installertools is listed by the install profile, binarypatcher is a
    // processor's jar, and jopt-simple is named just by that processor's class path. guava
    // 31.1-jre stands on the same processor class path yet must stay, so a mention there is not
    // enough to drop a jar.
    write_pack_files(
        pack,
        {
            {"cpw/mods/bootstraplauncher/1.1.2/bootstraplauncher-1.1.2.jar", jars.bootstrap},
            {"cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar", ""},
            {"org/ow2/asm/asm/9.7/asm-9.7.jar", ""},
            {"org/ow2/asm/asm/9.5/asm-9.5.jar", ""},
            {"net/minecraftforge/fmlloader/1.20.1-47.3.0/fmlloader-1.20.1-47.3.0.jar", ""},
            {"com/google/guava/guava/31.1-jre/guava-31.1-jre.jar", ""},
            {"com/google/guava/guava/32.1.2-jre/guava-32.1.2-jre.jar", ""},
            {"org/apache/commons/commons-lang3/3.9/commons-lang3-3.9.jar", ""},
            {"org/apache/commons/commons-lang3/3.12.0/commons-lang3-3.12.0.jar", ""},
            {"net/minecraftforge/installertools/1.4.1/installertools-1.4.1.jar", ""},
            {"net/minecraftforge/binarypatcher/1.1.1/binarypatcher-1.1.1-fatjar.jar", ""},
            {"net/sf/jopt-simple/jopt-simple/5.0.4/jopt-simple-5.0.4.jar", ""},
            {"net/minecraft/client/1.20.1-20230612.114412/client-1.20.1-20230612.114412-srg.jar",
             ""},
            {"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar", ""},
            {"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar", ""},
            {"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar", ""},
            {"com/mojang/minecraft/1.20.1/minecraft-1.20.1-client.jar", jars.game},
        },
        {
            {"version.json",
             version_json(R"([{"name":"com.google.guava:guava:31.1-jre","downloads":{"artifact":)"
                          R"({"path":"com/google/guava/guava/31.1-jre/guava-31.1-jre.jar"}}}])")},
            {"forge-version.json",
             R"({"id":"1.20.1-forge-47.3.0","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
             R"("arguments":{"game":["--launchTarget","forgeclient","--fml.forgeVersion","47.3.0"],)"
             R"("jvm":["-DignoreList=bootstraplauncher,securejarhandler,asm,${version_name}.jar",)"
             R"("-DlibraryDirectory=${library_directory}","-p",)"
             R"("${library_directory}/cpw/mods/bootstraplauncher/1.1.2/bootstraplauncher-1.1.2.jar)"
             R"(${classpath_separator}${library_directory}/cpw/mods/securejarhandler/2.1.10/)"
             R"(securejarhandler-2.1.10.jar${classpath_separator}${library_directory}/org/ow2/asm/)"
             R"(asm/9.7/asm-9.7.jar","--add-modules","ALL-MODULE-PATH","--add-opens",)"
             R"("java.base/java.util.jar=cpw.mods.securejarhandler","--add-exports",)"
             R"("java.base/sun.security.util=cpw.mods.securejarhandler"]},)"
             R"("libraries":[{"name":"net.minecraftforge:fmlloader:1.20.1-47.3.0","downloads":)"
             R"({"artifact":{"path":"net/minecraftforge/fmlloader/1.20.1-47.3.0/)"
             R"(fmlloader-1.20.1-47.3.0.jar"}}}]})"},
            {"forge-install_profile.json",
             R"({"libraries":[{"name":"net.minecraftforge:installertools:1.4.1","downloads":)"
             R"({"artifact":{"path":"net/minecraftforge/installertools/1.4.1/)"
             R"(installertools-1.4.1.jar"}}}],"processors":[{"jar":)"
             R"("net.minecraftforge:binarypatcher:1.1.1:fatjar","classpath":)"
             R"(["net.sf.jopt-simple:jopt-simple:5.0.4","com.google.guava:guava:31.1-jre"]}]})"},
        });
    // The lists hold on Linux, as the kept natives show. The class path is in text order of the
    // paths, which puts "-natives-linux.jar" before ".jar" because '-' sorts before '.'. In
    // "-DignoreList", ${version_name} becomes the profile's id, giving "1.20.1-forge-47.3.0.jar".
    // The profile brings its own "-p" and "--add-exports" as separate arguments, so neither is
    // expected a second time; "-DlegacyClassPath" follows the profile's arguments and takes the
    // place of "-cp".
    return {
        "forge",
        "1.20.1",
        "cpw.mods.bootstraplauncher.BootstrapLauncher",
        {
            // Named by "version.json", so kept over the newer 32.1.2-jre.
            "libraries/com/google/guava/guava/31.1-jre/guava-31.1-jre.jar",
            "libraries/com/mojang/minecraft/1.20.1/minecraft-1.20.1-client.jar",
            "libraries/net/minecraftforge/fmlloader/1.20.1-47.3.0/fmlloader-1.20.1-47.3.0.jar",
            // 3.12.0 is newer than 3.9 although it sorts first as text.
            "libraries/org/apache/commons/commons-lang3/3.12.0/commons-lang3-3.12.0.jar",
            "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
            "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
        },
        {
            "libraries/cpw/mods/bootstraplauncher/1.1.2/bootstraplauncher-1.1.2.jar",
            "libraries/cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar",
            "libraries/org/ow2/asm/asm/9.7/asm-9.7.jar",
        },
        concat(
            {
                "-DignoreList=bootstraplauncher,securejarhandler,asm,1.20.1-forge-47.3.0.jar",
                "-DlibraryDirectory={L}",
                "-p",
                "{MP}",
                "--add-modules",
                "ALL-MODULE-PATH",
                "--add-opens",
                "java.base/java.util.jar=cpw.mods.securejarhandler",
                "--add-exports",
                "java.base/sun.security.util=cpw.mods.securejarhandler",
                "-DlegacyClassPath={CP}",
                "cpw.mods.bootstraplauncher.BootstrapLauncher",
            },
            concat(version_game_args("1.20.1"),
                   {"--launchTarget", "forgeclient", "--fml.forgeVersion", "47.3.0"})),
    };
}

// NeoForge 1.21.1: the profile names no module path, so the bootstrap jars
// of the pack make it.
inline LoaderPack write_neoforge_pack(const std::filesystem::path& pack, const EntryJars& jars) {
    // The version file names its libraries by coordinates alone, so their paths must be worked
    // out: "net.neoforged:neoforge:21.1.77:universal" stands for
    // net/neoforged/neoforge/21.1.77/neoforge-21.1.77-universal.jar. The install profile lists
    // that jar too, yet it must stay, on the module path. installertools and AutoRenamingTool
    // appear just in the install profile and must go. The "osx" rule checks that
    // "-XstartOnFirstThread" is dropped elsewhere.
    write_pack_files(
        pack,
        {
            {"cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar", jars.bootstrap},
            {"cpw/mods/securejarhandler/3.0.8/securejarhandler-3.0.8.jar", ""},
            {"cpw/mods/securejarhandler/3.0.10/securejarhandler-3.0.10.jar", ""},
            {"net/sf/jopt-simple/jopt-simple/5.0.4/jopt-simple-5.0.4.jar", ""},
            {"net/sf/jopt-simple/jopt-simple/6.0-alpha-3/jopt-simple-6.0-alpha-3.jar", ""},
            {"org/ow2/asm/asm/9.7/asm-9.7.jar", ""},
            {"net/neoforged/fancymodloader/loader/4.0.24/loader-4.0.24.jar", ""},
            {"net/neoforged/neoforge/21.1.77/neoforge-21.1.77-universal.jar", ""},
            {"net/neoforged/neoforge/21.1.77/neoforge-21.1.77-client.jar", ""},
            {"net/neoforged/installertools/installertools/2.1.2/installertools-2.1.2.jar", ""},
            {"net/neoforged/AutoRenamingTool/2.0.3/AutoRenamingTool-2.0.3-all.jar", ""},
            {"net/minecraft/client/1.21.1-20240808.144430/client-1.21.1-20240808.144430-srg.jar",
             ""},
            {"com/google/guava/guava/32.1.2-jre/guava-32.1.2-jre.jar", ""},
            {"org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar", ""},
            {"org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar", ""},
            {"com/mojang/minecraft/1.21.1/minecraft-1.21.1-client.jar", jars.game},
            {"loose/extra.jar", ""},
        },
        {
            {"version.json", version_json()},
            {"neoforge-version.json",
             R"({"id":"neoforge-21.1.77","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
             R"("arguments":{"game":["--fml.neoForgeVersion","21.1.77","--launchTarget",)"
             R"("forgeclient"],"jvm":["-DlibraryDirectory=${library_directory}",)"
             R"("-DignoreList=client-extra,${version_name}.jar","--add-modules","ALL-MODULE-PATH",)"
             R"({"rules":[{"action":"allow","os":{"name":"osx"}}],"value":["-XstartOnFirstThread"]}]},)"
             R"("libraries":[{"name":"net.neoforged.fancymodloader:loader:4.0.24"},)"
             R"({"name":"net.neoforged:neoforge:21.1.77:universal"}]})"},
            {"neoforge-install_profile.json",
             R"({"libraries":[{"downloads":{"artifact":{"path":)"
             R"("net/neoforged/neoforge/21.1.77/neoforge-21.1.77-universal.jar"}}},)"
             R"({"downloads":{"artifact":{"path":)"
             R"("net/neoforged/installertools/installertools/2.1.2/installertools-2.1.2.jar"}}}],)"
             R"("processors":[{"jar":"net.neoforged.installertools:installertools:2.1.2",)"
             R"("classpath":["net.neoforged:AutoRenamingTool:2.0.3:all"]}]})"},
        });
    // "loose/extra.jar" comes last although "loose" sorts before "org": it does not lie in a
    // group/artifact/version folder. As the profile gives neither "-p" nor "--add-exports", both
    // are expected after its own JVM arguments, the export as one argument joined with "=", unlike
    // Forge's two.
    return {
        "neoforge",
        "1.21.1",
        "cpw.mods.bootstraplauncher.BootstrapLauncher",
        {
            "libraries/com/google/guava/guava/32.1.2-jre/guava-32.1.2-jre.jar",
            "libraries/com/mojang/minecraft/1.21.1/minecraft-1.21.1-client.jar",
            "libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
            "libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar",
            "libraries/loose/extra.jar",
        },
        {
            // Table order; of each group the highest version (3.0.10 over
            // 3.0.8; jopt-simple only from 6 on), then the version file's
            // libraries that are present and not yet listed.
            "libraries/net/sf/jopt-simple/jopt-simple/6.0-alpha-3/jopt-simple-6.0-alpha-3.jar",
            "libraries/cpw/mods/securejarhandler/3.0.10/securejarhandler-3.0.10.jar",
            "libraries/cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar",
            "libraries/org/ow2/asm/asm/9.7/asm-9.7.jar",
            "libraries/net/neoforged/fancymodloader/loader/4.0.24/loader-4.0.24.jar",
            "libraries/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-universal.jar",
        },
        concat(
            {
                "-DlibraryDirectory={L}",
                "-DignoreList=client-extra,neoforge-21.1.77.jar",
                "--add-modules",
                "ALL-MODULE-PATH",
                "-p",
                "{MP}",
                "--add-exports=java.base/sun.security.util=cpw.mods.securejarhandler",
                "-DlegacyClassPath={CP}",
                "cpw.mods.bootstraplauncher.BootstrapLauncher",
            },
            concat(version_game_args("1.21.1"),
                   {"--fml.neoForgeVersion", "21.1.77", "--launchTarget", "forgeclient"})),
    };
}

// Fabric 1.20.1: the profile's main class and JVM argument, "version.json"'s
// game arguments.
inline LoaderPack write_fabric_pack(const std::filesystem::path& pack, const EntryJars& jars) {
    // The profile lists no libraries, so the expected class path rests on the jars found in the
    // pack, with asm 9.7 chosen over 9.6. The spaces around the class name in "-DFabricMcEmu" are
    // deliberate test data: trimming the argument or splitting it at blanks breaks the comparison.
    write_pack_files(pack,
                     {
                         {"net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar", jars.knot},
                         {"org/ow2/asm/asm/9.6/asm-9.6.jar", ""},
                         {"org/ow2/asm/asm/9.7/asm-9.7.jar", ""},
                         {"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar", ""},
                         {"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar", ""},
                         {"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar", ""},
                     },
                     {
                         {"client.jar", jars.game},
                         {"version.json", version_json()},
                         {"fabric-version.json",
                          R"({"id":"fabric-loader-0.16.9-1.20.1","inheritsFrom":"1.20.1",)"
                          R"("mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient",)"
                          R"("arguments":{"game":[],"jvm":)"
                          R"(["-DFabricMcEmu= net.minecraft.client.main.Main "]}})"},
                     });
    // The third value is the manifest's vanilla main class, while the tail names KnotClient: the
    // profile's "mainClass" has to win over the manifest's. "client.jar" ends the class path,
    // after the sorted libraries.
    return {
        "fabric",
        "1.20.1",
        "net.minecraft.client.main.Main",
        {
            "libraries/net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar",
            "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
            "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
            "libraries/org/ow2/asm/asm/9.7/asm-9.7.jar",
            "client.jar",
        },
        {},
        concat(
            {
                "-DFabricMcEmu= net.minecraft.client.main.Main ",
                "--add-exports=java.base/sun.security.util=cpw.mods.securejarhandler",
                "-cp",
                "{CP}",
                "net.fabricmc.loader.impl.launch.knot.KnotClient",
            },
            version_game_args("1.20.1")),
    };
}

// Quilt 1.20.1: neither "version.json" nor the profile gives a game
// argument, so the default ones follow the main class.
inline LoaderPack write_quilt_pack(const std::filesystem::path& pack, const EntryJars& jars) {
    // This pack writes its own "version.json" because version_json would bring game arguments, and
    // the default ones are expected just when both lists are empty. The asset index is still
    // given, as the defaults use it.
    write_pack_files(pack,
                     {
                         {"org/quiltmc/quilt-loader/0.26.4/quilt-loader-0.26.4.jar", jars.knot},
                     },
                     {
                         {"client.jar", jars.game},
                         {"version.json", R"({"assetIndex":{"id":"5"},"arguments":{"game":[]}})"},
                         {"quilt-version.json",
                          R"({"id":"quilt-loader-0.26.4-1.20.1",)"
                          R"("mainClass":"org.quiltmc.loader.impl.launch.knot.KnotClient",)"
                          R"("arguments":{"game":[]}})"},
                     });
    // The default arguments have the same eight names as version_game_args but another order, with
    // "--uuid" and "--accessToken" right after the user name, so that helper cannot build this
    // list.
    return {
        "quilt",
        "1.20.1",
        "net.minecraft.client.main.Main",
        {
            "libraries/org/quiltmc/quilt-loader/0.26.4/quilt-loader-0.26.4.jar",
            "client.jar",
        },
        {},
        {
            "--add-exports=java.base/sun.security.util=cpw.mods.securejarhandler",
            "-cp",
            "{CP}",
            "org.quiltmc.loader.impl.launch.knot.KnotClient",
            "--username",
            "Steve",
            "--uuid",
            "{U}",
            "--accessToken",
            "{T}",
            "--version",
            "1.20.1",
            "--gameDir",
            "{G}",
            "--assetsDir",
            "{A}",
            "--assetIndex",
            "5",
            "--userType",
            "msa",
        },
    };
}

// A launch of a generated pack: the configuration, the session and the
// manifest, and the context that borrows them.
struct TestLaunch {
    // The body runs after the members below have been built, so the addresses it stores in `ctx`
    // point at finished objects.
    TestLaunch(std::string loader, std::string mc_version, std::string main_class,
               const std::filesystem::path& data_dir)
        : manifest(test_manifest(std::move(loader), std::move(mc_version))) {
        // Replaces whatever main class test_manifest set, so that each test decides what the
        // manifest says.
        manifest.main_class = std::move(main_class);
        // `ctx` holds pointers into this object, so a test may still change `config`, `session` or
        // `manifest` after construction and the context sees it. It must not outlive the
        // TestLaunch.
        ctx.config = &config;
        ctx.data_dir = data_dir;
        // Has to match the folder name in "instances/one", where the end-to-end test writes the
        // pack.
        ctx.instance_id = "one";
        ctx.session = &session;
        ctx.manifest = &manifest;
    }
    TestLaunch(const LoaderPack& pack, const std::filesystem::path& data_dir)
        : TestLaunch(pack.loader, pack.mc_version, pack.main_class, data_dir) {}
    // A copy's `ctx` would still point at the members of the object it was copied from. Deleting
    // the copy also leaves the type without a move, so build it in place and pass it by reference.
    TestLaunch(const TestLaunch&) = delete;
    TestLaunch& operator=(const TestLaunch&) = delete;

    // "-Xms1G", "-Xmx1G" and the agent argument.
    std::vector<std::string> command_head() const {
        // Comes before the configuration's JVM arguments, which in turn come before
        // LoaderPack::tail. The address is read at the time of the call, so change
        // `config.auth_url` first; the two memory values are fixed and do not follow a changed
        // configuration. native() gives a std::string on POSIX systems, which this concatenation
        // needs.
        return {"-Xms1G", "-Xmx1G",
                "-javaagent:" + (ctx.data_dir / "authlib-injector.jar").native() + "=" +
                    config.auth_url};
    }

    Config config = test_config();
    LoginResponse session = test_session();
    Manifest manifest;
    LaunchCtx ctx;
};

// Joins with the launcher's own classpath_text, so the separator matches the command's. The order
// of `rel` is kept, and an empty list gives the text classpath_text makes of no paths.
inline std::string joined_paths(const std::filesystem::path& pack,
                                const std::vector<std::string>& rel) {
    std::vector<std::filesystem::path> paths;
    for (const auto& r : rel)
        paths.push_back(pack / r);
    return classpath_text(paths);
}

// The values known once a test has its folders and session. Callers fill it by position, and token
// and uuid are both strings, so mind their order.
struct CommandValues {
    LaunchFolders folders;
    std::string token;
    std::string uuid;
};

// `args` with the placeholders of LoaderPack::tail filled in ("{CP}" and
// "{MP}" from `pack`).
inline std::vector<std::string> fill_placeholders(const std::vector<std::string>& args,
                                                  const CommandValues& v,
                                                  const LoaderPack& pack = {}) {
    const std::string libraries = (v.folders.pack / "libraries").native();
    // With the default, empty `pack`, this and `mp` are the text of an empty path list, so pass
    // the pack whenever `args` contains "{CP}" or "{MP}".
    const std::string cp = joined_paths(v.folders.pack, pack.class_path);
    const std::string mp = joined_paths(v.folders.pack, pack.module_path);
    // The rows are views and own nothing, which is why the three built texts above are named
    // variables. native() returns a reference into `v`; string() would return a temporary and
    // leave the view dangling.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"{L}", libraries},
        {"{CP}", cp},
        {"{MP}", mp},
        {"{G}", v.folders.game.native()},
        {"{A}", v.folders.assets.native()},
        {"{T}", v.token},
        {"{U}", v.uuid}};
    std::vector<std::string> out;
    for (std::string s : args) {
        // The rows run one after another over the same string, so text filled in by an earlier row
        // is searched again for the later tokens.
        for (const auto& [token, value] : rows) {
            for (size_t at = s.find(token); at != std::string::npos; at = s.find(token, at)) {
                s.replace(at, token.size(), value);
                // Continues behind the inserted text, so a value that contains its own token
                // cannot loop forever. Example: in "-DlibraryDirectory={L}" the token is found at
                // 19; with "/p/libraries" (12 characters) the search goes on at 31, the end of the
                // string, and stops.
                at += value.size();
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

// The pack is used twice, for its tail and for the two path lists behind "{CP}" and "{MP}". The
// result still contains the main class, at which the end-to-end test splits it into JVM and game
// arguments.
inline std::vector<std::string> expected_tail(const LoaderPack& pack, const CommandValues& v) {
    return fill_placeholders(pack.tail, v, pack);
}

} // namespace ezu::testing_support
