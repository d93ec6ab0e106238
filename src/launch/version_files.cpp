/*
 * Reads game arguments and the asset index from version files, fills placeholders and picks the
 * java program. A file passes through the capped read and a parse, and a failure at either step
 * becomes an empty optional, which leaves the fallback to the caller. The session, manifest and
 * folders are gathered into one GameArgValues, which serves both the pack's own arguments and the
 * default list. No state is kept between calls.
 */
#include "launch/version_files.h"

#include <array>
#include <utility>

#include "core/fs.h"
#include "model/version_profile.h"
#include "sync/runtime.h"
#include "json/reader.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_version_text(const fs::path& file) {
    auto text = read_file_capped(file, kVersionFileMaxBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// Appends the texts found in v to out, depth first, so the file's order is kept. An object counts
// only through its "value", which may itself be a text or a list: {"value": ["--width", "800"]}
// adds two arguments. Numbers, booleans and null add nothing.
void walk_args(const json::Value& v, bool drop_rules, std::vector<std::string>& out) {
    if (const auto* s = v.as_string()) {
        out.push_back(*s);
    } else if (const auto* a = v.as_array()) {
        for (const auto& e : *a)
            walk_args(e, drop_rules, out);
    } else if (v.is_object()) {
        // The presence of the key is enough to drop the object; its content is not looked at. The
        // flag travels down the recursion, so nested objects are held to the same test.
        if (drop_rules && v.find("rules") != nullptr) return;
        if (const auto* value = v.find("value")) walk_args(*value, drop_rules, out);
    }
}

} // namespace

std::vector<std::string> version_args_no_rules(const std::vector<json::Value>& values) {
    std::vector<std::string> out;
    for (const auto& v : values)
        walk_args(v, true, out);
    return out;
}

std::vector<std::string> flatten_version_args(const std::vector<json::Value>& values) {
    std::vector<std::string> out;
    for (const auto& v : values)
        walk_args(v, false, out);
    return out;
}

std::optional<std::vector<std::string>> read_game_args(const fs::path& version_file) {
    auto text = read_version_text(version_file);
    if (!text) return std::nullopt;
    // The optional keeps two cases apart: none sends the caller to default_game_args, while an
    // "arguments" object with no usable entries gives an empty list.
    auto version = parse_nf_version(*text);
    if (!version || !version->arguments) return std::nullopt;
    return version_args_no_rules(version->arguments->game);
}

std::optional<std::string> assets_index_name(const fs::path& version_file) {
    auto text = read_version_text(version_file);
    if (!text) return std::nullopt;
    // Read as plain JSON, not through parse_nf_version, so the index name does not depend on the
    // rest of the file being a version profile.
    auto doc = json::read_document<json::Value>(*text);
    if (!doc || !doc->is_object()) return std::nullopt;
    // An empty text is returned as it is; only a missing or non-text "assets" leads on to
    // "assetIndex".
    if (const auto* assets = doc->find("assets"); assets && assets->is_string())
        return *assets->as_string();
    if (const auto* index = doc->find("assetIndex"); index && index->is_object()) {
        if (const auto* id = index->find("id"); id && id->is_string()) return *id->as_string();
    }
    return std::nullopt;
}

GameArgValues game_arg_values(const LoginResponse& session, const Manifest& manifest,
                              const fs::path& game_dir, const fs::path& assets_dir,
                              std::string assets_index) {
    GameArgValues v;
    v.player_name =
        session.display_username.empty() ? session.minecraft_username : session.display_username;
    v.uuid = session.uuid;
    v.access_token = session.token;
    v.version_name = manifest.mc_version;
    // Paths reach the game byte for byte: on Linux a path is bytes, and a
    // replaced byte would name another folder.
    v.game_directory = game_dir.native();
    v.assets_root = assets_dir.native();
    v.assets_index_name = std::move(assets_index);
    return v;
}

std::string substitute_game_arg(std::string_view arg, const GameArgValues& values) {
    // The entries are views into values, so nothing is copied until a match is appended. The last
    // five are constants that do not depend on the launch.
    const std::array<std::pair<std::string_view, std::string_view>, 12> table = {{
        {"auth_player_name", values.player_name},
        {"auth_uuid", values.uuid},
        {"auth_access_token", values.access_token},
        {"version_name", values.version_name},
        {"game_directory", values.game_directory},
        {"assets_root", values.assets_root},
        {"assets_index_name", values.assets_index_name},
        {"user_type", "msa"},
        {"clientid", ""},
        {"auth_xuid", ""},
        {"version_type", "release"},
        {"user_properties", "{}"},
    }};
    std::string out;
    out.reserve(arg.size());
    size_t i = 0;
    // i is the first character of arg not yet dealt with, and out holds the result for all before
    // it. For "--uuid=${auth_uuid}", open is 7 and close is 18, so the name is the 9 characters
    // from 9, and i moves to 19.
    while (i < arg.size()) {
        size_t open = arg.find("${", i);
        if (open == std::string_view::npos) break;
        out.append(arg.substr(i, open - i));
        size_t close = arg.find('}', open + 2);
        // Without a closing brace there can be no further placeholder; the append after the loop
        // copies the rest, "${" included.
        if (close == std::string_view::npos) {
            i = open;
            break;
        }
        // The name runs to the first "}", so it can swallow a second "${". In "${x${auth_uuid}"
        // the first name is "x${auth_uuid", which is unknown; the search resumes at 2 and then
        // replaces the inner placeholder.
        std::string_view name = arg.substr(open + 2, close - open - 2);
        const std::string_view* value = nullptr;
        for (const auto& [key, v] : table) {
            if (key == name) {
                value = &v;
                break;
            }
        }
        if (value != nullptr) {
            out.append(*value);
            // The search moves on in arg and never looks at out, which is what keeps an inserted
            // value from being expanded.
            i = close + 1;
        } else {
            // Not ours: keep "${" and look for a placeholder inside the rest.
            out.append("${");
            i = open + 2;
        }
    }
    // Copies what the loop left: the text after the last placeholder, or the whole argument when
    // it has none.
    out.append(arg.substr(std::min(i, arg.size())));
    return out;
}

std::vector<std::string> default_game_args(const GameArgValues& values) {
    // Names and values are separate arguments, so a folder with spaces needs no quoting. An empty
    // value still takes its place, which keeps the pairs aligned.
    return {
        "--username",    values.player_name,       "--uuid",      values.uuid,
        "--accessToken", values.access_token,      "--version",   values.version_name,
        "--gameDir",     values.game_directory,    "--assetsDir", values.assets_root,
        "--assetIndex",  values.assets_index_name, "--userType",  "msa",
    };
}

fs::path resolve_java_exe(const Config& config, const fs::path& data_dir,
                          std::string_view mc_version, std::optional<uint8_t> java_major) {
    // The configured path is the last resort: an installed runtime wins even when java_path is
    // set.
    if (auto exe = java_exe_path(data_dir, choose_runtime(java_major, mc_version))) return *exe;
    if (auto exe = java_exe_path(data_dir, RUNTIME_JAVA21_FULL)) return *exe;
    return fs::path(config.java_path);
}

} // namespace ezu
