/*
 * Assembles the java command line of a vanilla pack from its folders and the launch context.
 * begin_loader_command lays down the part that comes before the class path, and
 * build_vanilla_command appends the owner's arguments, the class path, the main class and the game
 * arguments. The order of the appends is the order java sees. An error from the first half is
 * passed on, so no partial command is returned.
 */
#include "launch/vanilla.h"

#include <fmt/format.h>

#include "launch/agent.h"
#include "launch/classpath.h"
#include "platform/sysinfo.h"

namespace ezu {

GameArgValues launch_game_arg_values(const LaunchFolders& folders, const LaunchCtx& ctx) {
    std::string index =
        assets_index_name(folders.pack / "version.json").value_or(ctx.manifest->mc_version);
    return game_arg_values(*ctx.session, *ctx.manifest, folders.game, folders.assets,
                           std::move(index));
}

JvmMemory launch_jvm_memory(const LaunchCtx& ctx) {
    JvmMemory memory;
    // Without a configuration, configured keeps JvmMemory's own initial value. GB become bytes by
    // the shift, after widening to 64 bits: 4 gives 4294967296, which 32 bits cannot hold.
    if (ctx.config != nullptr)
        memory.configured = uint64_t(instance_ram_gb(*ctx.config, ctx.instance_id).second) << 30;
    // Unknown physical memory is passed on as 0.
    memory.machine = physical_memory_bytes().value_or(0);
    return memory;
}

Result<JavaCommand> begin_loader_command(const LaunchFolders& folders, const LaunchCtx& ctx,
                                         const RejectSink& sink) {
    // Reads ctx.config unchecked, so a configuration must be present here, unlike in
    // launch_jvm_memory.
    const auto [min_gb, max_gb] = instance_ram_gb(*ctx.config, ctx.instance_id);
    JavaCommand cmd;
    cmd.program = resolve_java_exe(*ctx.config, ctx.data_dir, ctx.manifest->mc_version,
                                   ctx.manifest->loader.java_major);
    cmd.working_dir = folders.game;
    cmd.arg(fmt::format("-Xms{}G", min_gb));
    cmd.arg(fmt::format("-Xmx{}G", max_gb));
    TRY(authlib_injector_arg(cmd, ctx));
    for (auto& a : sanitize_jvm_args(split_jvm_args(ctx.config->jvm_args), JvmArgSource::Config,
                                     sink, {}, launch_jvm_memory(ctx)))
        cmd.arg(std::move(a));
    return cmd;
}

Result<JavaCommand> build_vanilla_command(const LaunchFolders& folders, const LaunchCtx& ctx,
                                          const RejectSink& sink) {
    const std::string class_path = classpath_text(library_classpath(folders.pack));
    JavaCommand cmd = TRY(begin_loader_command(folders, ctx, sink));
    add_owner_jvm_args(cmd, ctx.owner_jvm_args, sink, launch_jvm_memory(ctx));
    cmd.arg("-cp");
    cmd.arg(class_path);
    // Java hands everything after the main class to the game, so JVM flags must be added before
    // this line.
    cmd.arg(std::string(kVanillaMainClass));

    const GameArgValues values = launch_game_arg_values(folders, ctx);
    // A list that is present but empty still counts as given: no defaults are added then.
    if (auto game = read_game_args(folders.pack / "version.json")) {
        for (const auto& a : *game)
            cmd.arg(substitute_game_arg(a, values));
    } else {
        for (auto& a : default_game_args(values))
            cmd.arg(std::move(a));
    }
    return cmd;
}

} // namespace ezu
