// The authentication agent every java command carries: the jar is built
// into the program, kept as "authlib-injector.jar" in the data folder,
// checked by SHA-256 before every launch and rewritten when it is missing or
// differs, and named on the command line with the service's authentication
// endpoint.
//
// Promises: the file in the data folder is replaced only through a
// temporary beside it that was read back and checked, by one rename; a
// correct file is never written; the expected digest is computed from the
// built-in bytes once per process, whichever thread asks first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/embedded.h"
#include "core/result.h"
#include "launch/command.h"

namespace ezu {

inline constexpr std::string_view kAgentJarName = "authlib-injector.jar";

// The jar carried in the program (the build decides which one).
std::span<const uint8_t> builtin_agent_jar();
// The build's table of the jar ("authlib-injector.jar"); see resources/agent.
std::span<const EmbeddedFile> embedded_agent();

// Lower-case hex SHA-256 of the built-in jar.
const std::string& authlib_injector_sha();

// Makes data_dir/"authlib-injector.jar" hold the built-in jar and returns
// its path. Errors under "extract authlib-injector.jar": "create data_dir
// {}", "write authlib-injector to {}", "re-read tmp", "authlib-injector sha
// mismatch after write (got {}, expected {})", "rename {} -> {}".
Result<std::filesystem::path> ensure_agent_jar(const std::filesystem::path& data_dir);

// ensure_agent_jar, then appends "-javaagent:{jar}={auth_url}" as one
// argument.
Result<void> authlib_injector_arg(JavaCommand& command, const LaunchCtx& ctx);

// A failed rename as "rename {from} -> {to}" over the system's text.
Result<void> rename_with_context(std::error_code rename_result, const std::filesystem::path& from,
                                 const std::filesystem::path& to);

} // namespace ezu
