#include "demo_packs.h"

#include <fstream>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "packs.h"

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
    return {{"path", std::move(path)}, {"base64", base64_encode(bytes)}};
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

}  // namespace

json demo_pack(const DemoInstance& inst) {
    json files = json::array({text_file("config/demo.toml", "demo = true\n"),
                              text_file("options.txt", "lang:ru_ru\n")});
    const std::string loader = inst.loader;
    if (loader == "vanilla") {
        files.push_back(text_file("version.json", vanilla_version(inst.mc_version).dump(2)));
        if (auto jar = built_jar(EZU_FAKEGAME_JAR)) files.push_back(binary_file("client.jar", *jar));
    }
    return {{"mc_version", inst.mc_version},
            {"loader", {{"type", inst.loader}, {"version", inst.loader_version}}},
            {"files", std::move(files)}};
}

}  // namespace devservice
