// The java command of a vanilla pack: memory, the agent, the configuration's
// and the owner's sanitised JVM arguments, the library class path, the
// game's main class and the game arguments of the pack's "version.json"
// (or the default ones when it gives none).
//
// Promises: building writes nothing but the agent jar in the data folder
// and starts nothing; the command holds exactly the process's arguments.
#pragma once

#include <string_view>

#include "core/result.h"
#include "launch/command.h"
#include "launch/sanitizer.h"
#include "launch/version_files.h"

namespace ezu {

inline constexpr std::string_view kVanillaMainClass = "net.minecraft.client.main.Main";

// The placeholder values of a launch: the session, the manifest's version,
// the game and assets folders, and the asset index named by the pack's
// "version.json" (the manifest's game version when it names none).
GameArgValues launch_game_arg_values(const LaunchFolders& folders, const LaunchCtx& ctx);

// The memory the launch may ask java for: the instance's configured
// maximum and this machine's physical memory.
JvmMemory launch_jvm_memory(const LaunchCtx& ctx);

// java (the runtime the pack needs), the game folder as the working folder,
// "-Xms{}G", "-Xmx{}G", the agent and the configuration's JVM arguments.
Result<JavaCommand> begin_loader_command(const LaunchFolders& folders, const LaunchCtx& ctx,
                                         const RejectSink& sink);

Result<JavaCommand> build_vanilla_command(const LaunchFolders& folders, const LaunchCtx& ctx,
                                          const RejectSink& sink = log_rejected_arg);

} // namespace ezu
