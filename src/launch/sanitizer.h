// The judge of every JVM argument the launcher does not write itself: the
// configuration's "jvm_args", a loader profile's JVM arguments and the
// instance owner's arguments that the service sends. Refused arguments are
// dropped with one standard-error line "ezu-launcher: {reason}: {argument}"
// each; a refusal never stops a launch.
//
// Promises, whoever supplies the arguments:
// - no agent, boot class path, patch module, error or dump hook, security
//   manager switch, argument file ("@..."), VM options file (-XX:Flags,
//   -XX:VMOptionsFile) or authlib-injector property (-Dauthlibinjector.*);
// - opens and exports of sensitive packages only to the loaders' modules;
// - -XX options only from an allow-list of memory, collector and compiler
//   tuning (no option that names a file or unlocks diagnostic options);
// - no property that opens a port (remote management, RMI), changes TLS
//   trust or security settings, sets a proxy, allows attaching, or replaces
//   the system class loader;
// - properties naming where native or class code is loaded from, class and
//   module paths: only from a loader profile, and only inside its pack;
// - -D properties only from an allow-list: what the game and its loaders
//   set in their version files and install profiles, and the encoding,
//   network-preference and Forge settings owners tune; a property that
//   names a file or folder only from a loader profile and only inside its
//   pack;
// - -Xms, -Xmx and -Xss a size java reads, no larger than the heap the
//   launch may take (the configured memory, bounded by the machine's);
//   -XX:+AlwaysPreTouch not when that heap is larger than the machine;
// - anything not on the allow-list is refused.
// For the owner and a profile in addition no value standing alone, which
// java would take for the main class.
//
// Comparisons are on the argument lower-cased in ASCII (A to Z only).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launch/command.h"

namespace ezu {

// Who supplied an argument; the rules differ a little.
enum class JvmArgSource { Config, Profile, Owner };

// Receives each refusal: the reason, then the argument.
using RejectSink = std::function<void(std::string_view reason, std::string_view arg)>;

// "ezu-launcher: {reason}: {arg}" on standard error.
void log_rejected_arg(std::string_view reason, std::string_view arg);

// The memory a launch may ask java for, in bytes; 0 where unknown.
struct JvmMemory {
    // The instance's configured maximum: it wins over any argument.
    uint64_t configured = 0;
    // The machine's physical memory.
    uint64_t machine = 0;

    // The largest -Xmx, -Xms or -Xss allowed: the configured maximum,
    // never more than the machine has; 0 for no bound.
    uint64_t heap_limit() const;
};

struct ArgVerdict {
    bool allowed = false;
    // Why it was refused; empty for the silent refusals (an empty argument,
    // a leading "/", a path-like value).
    std::string_view reason;
};

// The rule book for one argument (or one "flag=value" pair text).
// `pack` is the loader's pack folder: the only place a profile's class and
// module paths and load-path properties may point into.
ArgVerdict judge_jvm_arg(std::string_view arg, JvmArgSource source,
                         const std::filesystem::path& pack = {}, const JvmMemory& memory = {});

// judge_jvm_arg, reporting a refusal that has a reason to `sink`.
bool jvm_arg_allowed(std::string_view arg, JvmArgSource source,
                     const RejectSink& sink = log_rejected_arg,
                     const std::filesystem::path& pack = {}, const JvmMemory& memory = {});

// Walks the list: a pair flag ("-p", "--add-opens", ...) takes the next
// argument as its value and the pair is judged as "flag=value" and kept or
// dropped together; everything else is judged alone. Keeps the order. An
// experimental -XX option with no unlock kept before it in the same list is
// dropped too: java would not start.
std::vector<std::string> sanitize_jvm_args(std::vector<std::string> args, JvmArgSource source,
                                           const RejectSink& sink = log_rejected_arg,
                                           const std::filesystem::path& pack = {},
                                           const JvmMemory& memory = {});

// Splits at runs of Unicode white space; no empty pieces.
std::vector<std::string> split_jvm_args(std::string_view text);

// The owner's argument string split at white space, without the pieces the
// owner may never set (agents, proxies, trust stores, the launcher's own
// properties, ...): "REJECTED owner jvm arg (deny-list)" for each.
std::vector<std::string> owner_jvm_args_filter(std::string_view owner,
                                               const RejectSink& sink = log_rejected_arg);

// Appends the owner's (already filtered) arguments that pass the walk again.
void add_owner_jvm_args(JavaCommand& command, const std::vector<std::string>& owner_args,
                        const RejectSink& sink = log_rejected_arg, const JvmMemory& memory = {});

} // namespace ezu
