/*
 * Builds the java command for the Fabric and Quilt loaders from the pack's version files, the
 * manifest and the launch context. The main class is settled and checked first, then the class
 * path is gathered. The command then grows in a fixed order: the common loader start, the
 * profile's JVM arguments, the owner's, the class path, the main class and the game arguments. The
 * argument list helpers treat an unreadable profile as absent rather than as a failure.
 */
#include "launch/fabric.h"

#include <fmt/format.h>

#include "core/fs.h"
#include "core/text.h"
#include "launch/agent.h"
#include "launch/classpath.h"
#include "launch/install_profile.h"
#include "launch/vanilla.h"
#include "launch/version_files.h"
#include "json/writer.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMainClassMaxBytes = 512;

bool identifier_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool identifier_part(char c) {
    return identifier_start(c) || (c >= '0' && c <= '9');
}

} // namespace

// Each piece between dots must be an ASCII identifier, so "net.Main$1" passes, while "net.1Main"
// fails on its leading digit and "-version" on its dash.
bool is_valid_main_class(std::string_view name) {
    if (name.empty() || name.size() > kMainClassMaxBytes) return false;
    for (std::string_view piece : split_text(name, ".")) {
        if (piece.empty() || !identifier_start(piece.front())) return false;
        for (char c : piece) {
            if (!identifier_part(c)) return false;
        }
    }
    return true;
}

void ensure_securejarhandler_export(std::vector<std::string>& args) {
    constexpr std::string_view flag = "--add-exports";
    // Skips the flag and the one separator after it, leaving the value as it looks when passed as
    // an argument of its own.
    const std::string_view value = kSecureJarHandlerExport.substr(flag.size() + 1);
    for (size_t i = 0; i < args.size(); ++i) {
        if (iequals_ascii(args[i], kSecureJarHandlerExport)) return;
        // The JVM accepts flag and value as two arguments as well, so that form also counts as
        // present; the bound guards a flag that ends the list.
        if (iequals_ascii(args[i], flag) && i + 1 < args.size() &&
            iequals_ascii(args[i + 1], value))
            return;
    }
    args.emplace_back(kSecureJarHandlerExport);
}

// Passing the text through the JSON writer escapes quotes and control characters, so a"b is shown
// as "a\"b".
std::string quoted_text(std::string_view text) {
    // Texts of version files and manifests are valid UTF-8; anything else
    // is shown as it stands.
    if (auto quoted = json::write_compact(json::Document(std::string(text)))) return *quoted;
    return fmt::format("\"{}\"", text);
}

std::optional<NfVersion> read_nf_version_file(const fs::path& file) {
    auto text = read_file_capped(file, kVersionFileMaxBytes);
    if (!text) return std::nullopt;
    auto version = parse_nf_version(*text);
    if (!version) return std::nullopt;
    return std::move(*version);
}

std::vector<std::string> profile_jvm_args(const std::optional<NfVersion>& profile) {
    if (!profile || !profile->arguments) return {};
    return flatten_version_args(profile->arguments->jvm);
}

std::vector<std::string> loader_game_args(const LaunchFolders& folders, const LaunchCtx& ctx,
                                          const fs::path& profile, DefaultGameArgs when) {
    const GameArgValues values = launch_game_arg_values(folders, ctx);
    auto game = read_game_args(folders.pack / "version.json");
    auto loader = read_game_args(profile);
    // The two modes differ for a file that was read but holds no arguments: WhenNoneRead accepts
    // the empty list, WhenEmpty falls back to the defaults.
    const bool use_default = when == DefaultGameArgs::WhenNoneRead
                                 ? !game && !loader
                                 : (!game || game->empty()) && (!loader || loader->empty());
    if (use_default) return default_game_args(values);
    std::vector<std::string> out;
    // The game's arguments come before the loader's, and a list that could not be read is passed
    // over.
    for (const auto* list : {&game, &loader}) {
        if (!*list) continue;
        for (const auto& a : **list)
            out.push_back(substitute_game_arg(a, values));
    }
    return out;
}

fs::path fabric_profile_path(const fs::path& pack, std::string_view loader) {
    return pack / (loader == "quilt" ? "quilt-version.json" : "fabric-version.json");
}

Result<JavaCommand> build_fabric_like_command(const LaunchFolders& folders, const LaunchCtx& ctx,
                                              std::string_view loader, const RejectSink& sink) {
    const fs::path profile_path = fabric_profile_path(folders.pack, loader);
    // The manifest's class is the fallback; a string "mainClass" in the profile replaces it.
    std::string main_class = ctx.manifest->main_class;
    if (auto doc = read_json_file(profile_path)) {
        if (const auto* m = doc->find("mainClass"); m && m->is_string())
            main_class = *m->as_string();
    }
    // Checked after both sources have had their say, so neither can bring in a name that java
    // would read as an option.
    if (!is_valid_main_class(main_class))
        return failf("invalid main_class for fabric-like: {}", quoted_text(main_class));

    const std::string class_path = classpath_text(library_classpath(folders.pack));
    JavaCommand cmd = TRY(begin_loader_command(folders, ctx, sink));
    auto profile_args =
        sanitize_jvm_args(profile_jvm_args(read_nf_version_file(profile_path)),
                          JvmArgSource::Profile, sink, folders.pack, launch_jvm_memory(ctx));
    // Runs on the sanitised list, so the check sees the arguments that will really be passed.
    ensure_securejarhandler_export(profile_args);
    for (auto& a : profile_args)
        cmd.arg(std::move(a));
    add_owner_jvm_args(cmd, ctx.owner_jvm_args, sink, launch_jvm_memory(ctx));
    cmd.arg("-cp");
    cmd.arg(class_path);
    // Java hands everything after the main class to the program, so all JVM options and the class
    // path must already be in place.
    cmd.arg(std::move(main_class));
    for (auto& a : loader_game_args(folders, ctx, profile_path, DefaultGameArgs::WhenEmpty))
        cmd.arg(std::move(a));
    return cmd;
}

} // namespace ezu
