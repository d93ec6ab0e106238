/*
 * Turns a pack folder into the java command for its loader. forge_module_groups reads the loader
 * profile first, since what goes on the module path decides which jars forge_classpath must leave
 * out. The remaining jars become one class path text, which fills the profile's placeholder and a
 * system property. build_forge_command hands the same ForgeModules value to the class path and to
 * the JVM arguments, so both work from one split of the jars.
 */
#include "launch/forge.h"

#include <algorithm>
#include <array>
#include <map>
#include <system_error>
#include <utility>

#include "core/text.h"
#include "core/version.h"
#include "launch/classpath.h"
#include "launch/fabric.h"
#include "launch/install_profile.h"
#include "launch/modulepath.h"
#include "launch/vanilla.h"
#include "model/paths.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

// The trailing slash belongs to the prefix, so what follows it is relative to the libraries
// folder, the same form that relative_key gives.
constexpr std::string_view kLibraryDirectory = "${library_directory}/";
constexpr std::string_view kSeparatorPlaceholder = "${classpath_separator}";
constexpr std::string_view kDefaultVersionName = "1.21.1";

// The value of a module path flag at args[i] ("-p x", "--module-path x",
// "-p=x", "--module-path=x"); `i` is moved past a separate value. A flag
// without its value still counts as one.
struct ModulePathFlag {
    bool found = false;
    std::optional<std::string_view> value;
};

ModulePathFlag module_path_flag(const std::vector<std::string>& args, size_t& i) {
    const std::string& a = args[i];
    if (a == "-p" || a == "--module-path") {
        if (i + 1 >= args.size()) return {true, std::nullopt};
        // Leaves `i` on the value; the caller's loop step then moves past it, so the value is not
        // examined as a flag.
        return {true, std::string_view(args[++i])};
    }
    for (std::string_view prefix : {"-p=", "--module-path="}) {
        if (a.starts_with(prefix)) return {true, std::string_view(a).substr(prefix.size())};
    }
    return {};
}

// A jar's path below `libraries` as a "/"-separated text; none when it is
// not below or not valid UTF-8.
std::optional<std::string> relative_key(const fs::path& jar, const fs::path& libraries) {
    fs::path rel = jar.lexically_relative(libraries);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    std::string key = rel.generic_string();
    if (!is_valid_utf8(key)) return std::nullopt;
    return key;
}

bool game_or_neoforge_jar(std::string_view key) {
    if (key.starts_with("net/minecraft/")) return true;
    // The leading slash demands a folder above "neoforge", as in
    // net/neoforged/neoforge/21.1.1/neoforge-21.1.1-universal.jar.
    return key.find("/neoforge/") != std::string_view::npos &&
           (key.ends_with("-client.jar") || key.ends_with("-universal.jar"));
}

// Relies on the Maven layout artifact/version/file.jar: for a/1.10/a-1.10.jar the folder holding
// the jar gives 1.10.
std::string version_folder(const fs::path& jar) {
    return jar.parent_path().filename().native();
}

} // namespace

fs::path forge_profile_path(const fs::path& pack) {
    fs::path neo = pack / "neoforge-version.json";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(neo, ec))) return neo;
    return pack / "forge-version.json";
}

ForgeModules forge_module_groups(const fs::path& pack) {
    const fs::path libraries = pack / "libraries";
    ForgeModules m;
    // These arguments are not yet substituted, which is why the loop looks for placeholders
    // instead of real paths and separators.
    const auto args = profile_jvm_args(read_nf_version_file(forge_profile_path(pack)));
    for (size_t i = 0; i < args.size(); ++i) {
        const ModulePathFlag flag = module_path_flag(args, i);
        if (!flag.found) continue;
        m.profile_module_path = true;
        // A flag without a value is the last argument, so nothing is left to read; the profile
        // still counts as naming a module path.
        if (!flag.value) break;
        for (std::string_view piece : split_text(*flag.value, kSeparatorPlaceholder)) {
            if (!piece.starts_with(kLibraryDirectory)) continue;
            std::string_view rel = piece.substr(kLibraryDirectory.size());
            m.jars.emplace(rel);
            auto parts = split_text(rel, "/");
            // The last two parts are the version and the file name, the rest is the group:
            // cpw/mods/x/2.0/x-2.0.jar has five parts and gives cpw/mods/x. A path of two parts or
            // fewer has no group and is kept off the class path by its exact path in `jars`.
            if (parts.size() <= 2) continue;
            std::string group;
            for (size_t k = 0; k + 2 < parts.size(); ++k) {
                if (k != 0) group += '/';
                group += parts[k];
            }
            m.groups.insert(std::move(group));
        }
    }
    // A flag whose pieces name no library jar still ends here, with empty sets and without the
    // bootstrap jars.
    if (m.profile_module_path) return m;
    m.bootstrap = bootstrap_module_jars(libraries);
    for (const auto& jar : m.bootstrap) {
        if (auto group = jar_group_path(jar, libraries)) m.groups.insert(std::move(*group));
        if (auto key = relative_key(jar, libraries)) m.jars.insert(std::move(*key));
    }
    return m;
}

std::set<std::string> version_file_libraries(const fs::path& pack) {
    std::set<std::string> listed;
    for (const char* name : {"version.json", "neoforge-version.json", "forge-version.json"})
        add_profile_libraries(pack / name, listed);
    return listed;
}

std::set<std::string> processor_only_jars(const fs::path& pack,
                                          const std::set<std::string>& listed) {
    // Both install profiles feed one set and the version files are subtracted afterwards, so a
    // library that installer and game share can still reach the class path.
    std::set<std::string> installer;
    add_profile_libraries(pack / "neoforge-install_profile.json", installer);
    add_profile_libraries(pack / "forge-install_profile.json", installer);
    profile_processor_jars(pack / "forge-install_profile.json", installer);
    profile_processor_jars(pack / "neoforge-install_profile.json", installer);
    std::set<std::string> out;
    for (const auto& jar : installer) {
        if (listed.contains(jar)) continue;
        // NeoForge's universal jar is the loader itself, not an installer
        // tool; the rule for NeoForge's own jars decides about it.
        if (jar.find("/neoforge/") != std::string::npos && jar.ends_with("-universal.jar"))
            continue;
        out.insert(jar);
    }
    return out;
}

Result<std::vector<fs::path>> forge_classpath(const fs::path& pack, const ForgeModules& modules,
                                              const std::set<std::string>& processor_only,
                                              const std::set<std::string>& listed) {
    const fs::path libraries = pack / "libraries";
    std::vector<fs::path> jars;
    std::error_code ec;
    if (fs::exists(libraries, ec)) collect_jars(libraries, jars);
    // Directory listings come in no fixed order; sorting makes the result repeatable and gives
    // "later path" a meaning in the tie-break below.
    std::sort(jars.begin(), jars.end());

    struct Chosen {
        size_t index;
        bool listed;
    };
    std::map<std::string, Chosen> chosen;
    std::vector<size_t> ungrouped;
    for (size_t i = 0; i < jars.size(); ++i) {
        const auto key = relative_key(jars[i], libraries);
        if (key && (processor_only.contains(*key) || game_or_neoforge_jar(*key) ||
                    modules.jars.contains(*key)))
            continue;
        auto group = jar_group_path(jars[i], libraries);
        if (!group) {
            ungrouped.push_back(i);
            continue;
        }
        // Catches other versions of a module path artifact: when the profile names x/2.0, a
        // leftover x/1.9 jar is dropped here although its exact path is not in `jars`.
        if (modules.groups.contains(*group)) continue;
        auto classifier = jar_maven_coords(jars[i]);
        if (classifier && !native_classifier_wanted(*classifier)) continue;
        const bool is_listed = key && listed.contains(*key);
        // The plain jar and the classified jars of one artifact get separate slots, such as "g:"
        // and "g:natives-linux" for group g, so neither pushes the other out.
        auto [slot, inserted] =
            chosen.try_emplace(*group + ":" + classifier.value_or(""), Chosen{i, is_listed});
        if (inserted) continue;
        Chosen& held = slot->second;
        // A version that a version file names wins over one that none names;
        // otherwise the higher version, and among equal ones the later path.
        bool take =
            is_listed != held.listed
                ? is_listed
                : compare_versions(version_folder(jars[i]), version_folder(jars[held.index])) >= 0;
        if (take) held = Chosen{i, is_listed};
    }

    // The map iterates in the order of its text keys; marking the chosen positions and walking the
    // sorted list gives path order instead.
    std::vector<bool> keep(jars.size(), false);
    for (const auto& [key, c] : chosen)
        keep[c.index] = true;
    std::vector<fs::path> out;
    for (size_t i = 0; i < jars.size(); ++i) {
        if (keep[i]) out.push_back(jars[i]);
    }
    for (size_t i : ungrouped)
        out.push_back(jars[i]);
    if (out.empty()) return failf("no classpath jars found under {}", path_text(pack));
    return out;
}

std::string forge_arg_substitute(std::string_view arg, const ForgeArgValues& values) {
    const std::array<std::pair<std::string_view, std::string_view>, 4> table = {{
        {"${library_directory}", values.library_directory},
        {kSeparatorPlaceholder, std::string_view(&kClassPathSeparator, 1)},
        {"${version_name}", values.version_name},
        {"${classpath}", values.classpath},
    }};
    std::string out;
    size_t i = 0;
    while (i < arg.size()) {
        const std::pair<std::string_view, std::string_view>* hit = nullptr;
        if (arg[i] == '$') {
            // The loop needs no early exit: each placeholder ends in a brace, so none is a prefix
            // of another and at most one row matches.
            for (const auto& row : table) {
                if (arg.substr(i).starts_with(row.first)) hit = &row;
            }
        }
        // An unknown placeholder matches no row and is copied through unchanged, byte by byte.
        if (hit == nullptr) {
            out.push_back(arg[i++]);
            continue;
        }
        out.append(hit->second);
        i += hit->first.size();
    }
    return out;
}

std::vector<std::string> forge_profile_jvm_args(const fs::path& pack, std::string_view class_path,
                                                const ForgeModules& modules) {
    const auto profile = read_nf_version_file(forge_profile_path(pack));
    if (!profile || !profile->arguments) return {};
    const ForgeArgValues values{
        (pack / "libraries").native(),
        profile->id.empty() ? std::string(kDefaultVersionName) : profile->id,
        std::string(class_path),
    };
    std::vector<std::string> args;
    for (const auto& a : profile_jvm_args(profile))
        args.push_back(forge_arg_substitute(a, values));
    bool has_module_path = false;
    for (size_t i = 0; i < args.size() && !has_module_path; ++i)
        has_module_path = module_path_flag(args, i).found;
    if (!has_module_path && !modules.bootstrap.empty()) {
        // Flag and value are two arguments and must stay adjacent, because java reads the argument
        // after "-p" as the path.
        args.emplace_back("-p");
        args.push_back(join_module_path("", modules.bootstrap));
    }
    return args;
}

Result<JavaCommand> build_forge_command(const LaunchFolders& folders, const LaunchCtx& ctx,
                                        const RejectSink& sink) {
    const fs::path& pack = folders.pack;
    const ForgeModules modules = forge_module_groups(pack);
    const std::set<std::string> listed = version_file_libraries(pack);
    const auto class_path = classpath_text(
        TRY(forge_classpath(pack, modules, processor_only_jars(pack, listed), listed)));
    const std::string& main_class = ctx.manifest->main_class;
    // Checked before begin_loader_command, because the agent jar may be written from there on.
    if (!is_valid_main_class(main_class))
        return failf("invalid main_class in manifest: {}", quoted_text(main_class));

    JavaCommand cmd = TRY(begin_loader_command(folders, ctx, sink));
    // Substitution comes first, so the sanitiser judges the final text and not the placeholders.
    auto profile_args =
        sanitize_jvm_args(forge_profile_jvm_args(pack, class_path, modules), JvmArgSource::Profile,
                          sink, pack, launch_jvm_memory(ctx));
    ensure_securejarhandler_export(profile_args);
    for (auto& a : profile_args)
        cmd.arg(std::move(a));
    cmd.arg("-DlegacyClassPath=" + class_path);
    add_owner_jvm_args(cmd, ctx.owner_jvm_args, sink, launch_jvm_memory(ctx));
    // java stops reading its own options at the main class and passes the rest to the game, so JVM
    // arguments must be added before this point and game arguments after it.
    cmd.arg(main_class);
    for (auto& a :
         loader_game_args(folders, ctx, forge_profile_path(pack), DefaultGameArgs::WhenNoneRead))
        cmd.arg(std::move(a));
    return cmd;
}

} // namespace ezu
