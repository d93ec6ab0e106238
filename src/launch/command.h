// The java command of a game launch as a plain value, built apart from
// starting it so that every builder can be checked as data: the program,
// its arguments in order, the working folder and the environment variables
// the child must not inherit. Also the launch context that every command
// builder reads, and the folders of one launch.
//
// Promises: a command holds exactly the arguments the process will get, one
// element per argument, never quoted or joined; building one starts nothing.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backend/auth.h"
#include "model/config.h"
#include "sync/manifest.h"

namespace ezu {

// Variables through which a JVM picks up options nobody passed on its
// command line; the game never inherits them. CLASSPATH belongs here too:
// the Forge and NeoForge commands carry no "-cp", so an inherited one would
// become the game's class path.
inline constexpr std::array<std::string_view, 5> kJavaOptionVariables = {
    "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "JAVA_OPTIONS", "CLASSPATH"};

// Secrets the launcher itself reads from its environment: removed from it
// once read, and never inherited by the game or its mods in any case.
inline constexpr std::array<std::string_view, 1> kSecretVariables = {"EZU_PASSWORD"};

// Class and module paths are joined the Linux way.
inline constexpr char kClassPathSeparator = ':';

struct JavaCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::filesystem::path working_dir;
    std::vector<std::string> env_remove = [] {
        std::vector<std::string> names(kJavaOptionVariables.begin(), kJavaOptionVariables.end());
        names.insert(names.end(), kSecretVariables.begin(), kSecretVariables.end());
        return names;
    }();

    void arg(std::string a) { args.push_back(std::move(a)); }
};

// What the command builders, the agent and the owner-argument step read.
// Borrows everything; lives for one launch.
struct LaunchCtx {
    const Config* config = nullptr;
    std::filesystem::path data_dir;
    std::string instance_id;
    const LoginResponse* session = nullptr;
    const Manifest* manifest = nullptr;
    std::string server_addr;
    // The instance's name, or its id when the name is empty.
    std::string server_name;
    // The instance owner's JVM arguments, filtered and sanitised once.
    std::vector<std::string> owner_jvm_args;
};

// The folders of one launch: the pack P, the game folder G (the game's
// working folder) and the assets folder A inside the pack.
struct LaunchFolders {
    std::filesystem::path pack;
    std::filesystem::path game;
    std::filesystem::path assets;

    static LaunchFolders of_instance(const std::filesystem::path& instance_dir) {
        return {instance_dir / "pack", instance_dir / "profile", instance_dir / "pack" / "assets"};
    }
};

} // namespace ezu
