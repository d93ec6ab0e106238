#include "demo_packs.h"

#include <fstream>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "core/base64.h"

namespace devservice {

namespace {

using json = nlohmann::json;

// A jar built with the service, read when the demo is loaded. Missing
// (a build without Java) it is left out: the packs still sync, the launch
// then reports that the game cannot start.
std::optional<std::string> built_jar(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fmt::print(stderr, "demo: {} is missing; the demo packs carry no game\n", path);
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

json text_file(std::string path, std::string content) {
    return {{"path", std::move(path)}, {"content", std::move(content)}};
}

json binary_file(std::string path, const std::string& bytes) {
    return {{"path", std::move(path)}, {"base64", ezu::base64_encode(bytes)}};
}

// The game arguments of a release version file, so the demo shows every
// placeholder being filled in.
json vanilla_version(const std::string& mc_version) {
    return {{"id", mc_version},
            {"assetIndex", {{"id", "5"}}},
            {"arguments",
             {{"game",
               {"--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir",
                "${game_directory}", "--assetsDir", "${assets_root}", "--assetIndex",
                "${assets_index_name}", "--uuid", "${auth_uuid}", "--accessToken",
                "${auth_access_token}", "--userType", "${user_type}", "--versionType",
                "${version_type}"}},
              {"jvm", json::array()}}}};
}

// A loader's profile, as its installer writes it beside the game's
// version file.
json loader_profile(std::string id, std::string main_class, json game, json jvm) {
    return {{"id", std::move(id)},
            {"mainClass", std::move(main_class)},
            {"arguments", {{"game", std::move(game)}, {"jvm", std::move(jvm)}}}};
}

// The bootstrap launcher's main class, on the module path of Forge and
// NeoForge.
constexpr const char* kBootstrapMain = "cpw.mods.bootstraplauncher.BootstrapLauncher";

// The loader's files: Fabric and Quilt start their Knot client (in the
// loader's jar) from the class path, with the game as "client.jar"; Forge
// and NeoForge start their bootstrap launcher from the module path, which
// hands over to the game on the legacy class path. Forge names its module
// path in its profile; NeoForge's is made from the pack's bootstrap jars.
void add_loader_files(json& files, const DemoInstance& inst, const std::string& game) {
    const std::string loader = inst.loader;
    const std::string mc = inst.mc_version;
    const std::string version = inst.loader_version;
    if (loader == "fabric" || loader == "quilt") {
        const bool quilt = loader == "quilt";
        const std::string main = quilt ? "org.quiltmc.loader.impl.launch.knot.KnotClient"
                                       : "net.fabricmc.loader.impl.launch.knot.KnotClient";
        files.push_back(text_file(
            loader + "-version.json",
            loader_profile(fmt::format("{}-loader-{}-{}", loader, version, mc), main, json::array(),
                           json::array({"-DFabricMcEmu= net.minecraft.client.main.Main "}))
                .dump(2)));
        const std::string jar =
            quilt ? fmt::format("libraries/org/quiltmc/quilt-loader/{0}/quilt-loader-{0}.jar",
                                version)
                  : fmt::format("libraries/net/fabricmc/fabric-loader/{0}/fabric-loader-{0}.jar",
                                version);
        if (auto knot = built_jar(EZU_FAKEGAME_KNOT_JAR)) files.push_back(binary_file(jar, *knot));
        files.push_back(binary_file("client.jar", game));
        return;
    }
    const bool neoforge = loader == "neoforge";
    const std::string bootstrap = neoforge ? "2.0.2" : "1.1.2";
    const std::string bootstrap_jar =
        fmt::format("cpw/mods/bootstraplauncher/{0}/bootstraplauncher-{0}.jar", bootstrap);
    json jvm = json::array({"-DlibraryDirectory=${library_directory}"});
    if (!neoforge) {
        jvm.push_back("-p");
        jvm.push_back("${library_directory}/" + bootstrap_jar);
    }
    for (const char* a : {"--add-modules", "ALL-MODULE-PATH"})
        jvm.push_back(a);
    const json game_args =
        neoforge ? json::array({"--fml.neoForgeVersion", version, "--launchTarget", "forgeclient"})
                 : json::array({"--launchTarget", "forgeclient", "--fml.forgeVersion", version,
                                "--fml.mcVersion", mc});
    files.push_back(text_file(
        loader + "-version.json",
        loader_profile(neoforge ? "neoforge-" + version : fmt::format("{}-forge-{}", mc, version),
                       kBootstrapMain, game_args, std::move(jvm))
            .dump(2)));
    if (auto jar = built_jar(EZU_FAKEGAME_BOOTSTRAP_JAR))
        files.push_back(binary_file("libraries/" + bootstrap_jar, *jar));
    files.push_back(binary_file(
        fmt::format("libraries/com/mojang/minecraft/{0}/minecraft-{0}-client.jar", mc), game));
}

} // namespace

json demo_pack(const DemoInstance& inst) {
    json files = json::array({text_file("config/demo.toml", "demo = true\n"),
                              text_file("options.txt", "lang:ru_ru\n"),
                              text_file("version.json", vanilla_version(inst.mc_version).dump(2))});
    const std::string loader = inst.loader;
    if (auto jar = built_jar(EZU_FAKEGAME_JAR)) {
        if (loader == "vanilla")
            files.push_back(binary_file("client.jar", *jar));
        else
            add_loader_files(files, inst, *jar);
    }
    const bool bootstrap = loader == "forge" || loader == "neoforge";
    return {{"mc_version", inst.mc_version},
            {"loader", {{"type", inst.loader}, {"version", inst.loader_version}}},
            {"main_class", bootstrap ? kBootstrapMain : "net.minecraft.client.main.Main"},
            {"files", std::move(files)}};
}

} // namespace devservice
