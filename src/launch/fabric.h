// The java command of a Fabric or Quilt pack, and the pieces that the
// Forge/NeoForge command shares with it: the start of a loader command
// (java, memory, the agent, the configuration's JVM arguments), a loader
// profile's JVM and game arguments, the main-class check and the export
// that the secure jar handler needs.
//
// A Fabric/Quilt command reads: java, memory, the agent, the
// configuration's JVM arguments, the profile's JVM arguments (and the
// secure jar handler's export when the profile lacks it), the owner's
// arguments, "-cp" and the pack's library class path, the main class (the
// profile's "mainClass", else the manifest's), the game arguments of
// "version.json" and then of the profile (the default ones when both give
// none).
//
// Promises: a refused main class fails the build before anything is
// written; a missing or broken profile is no error, it only contributes
// nothing; building starts nothing and writes nothing but the agent jar.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "launch/command.h"
#include "launch/sanitizer.h"
#include "launch/vanilla.h"
#include "model/version_profile.h"

namespace ezu {

// The export, as one argument, that lets the secure jar handler reach the
// JDK's signature checks.
inline constexpr std::string_view kSecureJarHandlerExport =
    "--add-exports=java.base/sun.security.util=cpw.mods.securejarhandler";

// 1 to 512 bytes of "."-separated Java identifiers in ASCII: each piece
// starts with a letter, "_" or "$" and goes on with letters, digits, "_"
// or "$".
bool is_valid_main_class(std::string_view name);

// Appends kSecureJarHandlerExport unless the list already grants it, in the
// "=" form or as "--add-exports" followed by its value (ASCII case
// ignored). Runs after the sanitiser, so the appended argument is never
// judged.
void ensure_securejarhandler_export(std::vector<std::string>& args);

// A text in double quotes with the quote, the backslash and control
// characters escaped, as error texts show a refused value.
std::string quoted_text(std::string_view text);

// A version file read as a loader profile; none when it cannot be read or
// is not one.
std::optional<NfVersion> read_nf_version_file(const std::filesystem::path& file);

// The "jvm" list of a profile's "arguments", flattened with rules ignored;
// empty without a profile or without "arguments".
std::vector<std::string> profile_jvm_args(const std::optional<NfVersion>& profile);

// When the default game arguments replace those of the files.
enum class DefaultGameArgs {
    // Neither file gives a game list (an empty list counts as given).
    WhenNoneRead,
    // The two lists together hold no argument.
    WhenEmpty,
};

// The game arguments of the pack's "version.json", then of `profile`, with
// their placeholders filled in; the default game arguments as `when` says.
std::vector<std::string> loader_game_args(const LaunchFolders& folders, const LaunchCtx& ctx,
                                          const std::filesystem::path& profile,
                                          DefaultGameArgs when);

// "quilt-version.json" for the loader "quilt" (exactly), else
// "fabric-version.json", in the pack folder.
std::filesystem::path fabric_profile_path(const std::filesystem::path& pack,
                                          std::string_view loader);

// Errors: "invalid main_class for fabric-like: {}" (the main class quoted),
// the agent's errors.
Result<JavaCommand> build_fabric_like_command(const LaunchFolders& folders, const LaunchCtx& ctx,
                                              std::string_view loader,
                                              const RejectSink& sink = log_rejected_arg);

} // namespace ezu
