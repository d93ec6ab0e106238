#include "launch/sanitizer.h"

#include <array>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"

namespace ezu {

namespace {

constexpr std::array<std::string_view, 14> kDeadlyPrefixes = {
    "-javaagent",
    "-agentlib",
    "-agentpath",
    "-xbootclasspath",
    "-xx:onerror",
    "-xx:onoutofmemoryerror",
    "-xx:errorfile",
    "-xx:heapdumppath",
    "-xx:logfile",
    "--patch-module",
    "-djava.security.manager",
    "-djdk.io.permissionsuseca",
    // Both read further options from a file, out of the sanitiser's sight.
    "-xx:vmoptionsfile",
    "-xx:flags",
};

constexpr std::array<std::string_view, 4> kDangerousProps = {
    "-dcom.sun.jndi.ldap.object.trustur",
    "-dcom.sun.jndi.rmi.object.trustur",
    "-dlog4j.formatmsglookup",
    "-dlog4j2.formatmsglookup",
};

// The agent's own settings come from the launcher alone. Tested before the
// "-da" (disable assertions) prefix, which every "-Da..." property matches.
constexpr std::string_view kAgentProps = "-dauthlibinjector.";

struct PathFlag {
    std::string_view exact;
    std::string_view prefix;
    bool path; // names a class or module path
};

constexpr std::array<PathFlag, 8> kModuleFlags = {{
    {"-p", "-p=", true},
    {"--module-path", "--module-path=", true},
    {"--upgrade-module-path", "--upgrade-module-path=", true},
    {"--limit-modules", "--limit-modules=", false},
    {"--add-modules", "--add-modules=", false},
    {"--add-reads", "--add-reads=", false},
    {"--class-path", "--class-path=", true},
    {"-cp", "-cp=", true},
}};

constexpr std::array<std::string_view, 6> kSensitivePackages = {
    "java.base/java.lang",    "java.base/java.lang.reflect", "java.base/java.lang.invoke",
    "java.base/sun.security", "java.base/jdk.internal",      "jdk.internal.misc",
};

constexpr std::array<std::string_view, 11> kAllowedTargets = {
    "cpw.mods.securejarhandler",
    "cpw.mods.bootstraplauncher",
    "cpw.mods.modlauncher",
    "cpw.mods.securemodules",
    "net.minecraftforge.coremod",
    "net.minecraftforge.fmlloader",
    "net.minecraftforge.eventbus",
    "net.neoforged.fancymodloader.core",
    "net.neoforged.fancymodloader.loader",
    "org.spongepowered.mixin",
    "java.naming",
};

constexpr std::array<std::string_view, 11> kPairFlags = {
    "-p",
    "-cp",
    "--add-opens",
    "--add-reads",
    "--class-path",
    "--add-exports",
    "--add-modules",
    "--module-path",
    "--patch-module",
    "--limit-modules",
    "--upgrade-module-path",
};

constexpr std::array<std::string_view, 23> kOwnerDenyList = {
    "-javaagent",
    "-agentlib",
    "-agentpath",
    "-xbootclasspath",
    "--patch-module",
    "-xx:onerror",
    "-xx:onoutofmemoryerror",
    "-dhttp.proxyhost",
    "-dhttp.proxyport",
    "-dhttps.proxyhost",
    "-dhttps.proxyport",
    "-dsocksproxyhost",
    "-dsocksproxyport",
    "-dproxyhost",
    "-dproxyport",
    "-djavax.net.ssl.",
    "-dtrust_all_cert",
    "-djava.security.manager",
    "-dezu.",
    "-dquorvel.",
    "-dauth.",
    "-dyggdrasil",
    "-dbackend.",
};

template <size_t N>
bool starts_with_any(std::string_view s, const std::array<std::string_view, N>& prefixes) {
    for (auto p : prefixes) {
        if (s.starts_with(p)) return true;
    }
    return false;
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

bool is_pair_flag(std::string_view a) {
    for (auto f : kPairFlags) {
        if (a == f) return true;
    }
    return false;
}

// One UTF-8 sequence at s[i]: its length and whether it is Unicode white
// space. Invalid bytes count as one non-space byte.
size_t utf8_space_at(std::string_view s, size_t i, bool& space) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    space = false;
    if (b0 < 0x80) {
        space = b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D);
        return 1;
    }
    size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 1;
    char32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 1;
        cp = (cp << 6) | (b & 0x3F);
    }
    space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
            cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    return len;
}

} // namespace

void log_rejected_arg(std::string_view reason, std::string_view arg) {
    log_line("", fmt::format("ezu-launcher: {}: {}", reason, arg));
}

ArgVerdict judge_jvm_arg(std::string_view a, JvmArgSource source) {
    if (a.empty()) return {false, {}};
    if (a.starts_with('/')) return {false, {}};
    // java expands "@file" into the file's arguments before anyone sees them.
    if (a.starts_with('@')) return {false, "REJECTED jvm arg (argument file)"};
    if (!a.starts_with('-')) {
        if ((a.size() > 1 && a.starts_with("..")) || contains(a, ":\\") || contains(a, ":/"))
            return {false, {}};
        // Before "-cp" a lone value would be taken for the main class.
        if (source == JvmArgSource::Owner)
            return {false, "REJECTED owner jvm arg (stand-alone value)"};
        return {true, {}};
    }
    const std::string l = to_lower_ascii(a);
    if (starts_with_any(l, kDeadlyPrefixes)) return {false, "REJECTED jvm arg (deadly)"};
    if (l.starts_with(kAgentProps)) return {false, "REJECTED -D prop (dangerous)"};
    for (std::string_view p : {"-xms", "-xmx", "-xss", "-da", "-ea"}) {
        if (l.starts_with(p)) return {true, {}};
    }
    if (l.starts_with("-xx:") && !contains(l, "onerror") && !contains(l, "onoutof") &&
        !contains(l, "errorfile"))
        return {true, {}};
    if (l.starts_with("-d")) {
        if (starts_with_any(l, kDangerousProps)) return {false, "REJECTED -D prop (dangerous)"};
        return {true, {}};
    }
    for (const auto& f : kModuleFlags) {
        if (l == f.exact || l.starts_with(f.prefix)) {
            // Only a loader profile sets class or module paths; the launcher
            // writes the class path itself.
            if (f.path && source != JvmArgSource::Profile)
                return {false, "REJECTED jvm arg (class or module path)"};
            return {true, {}};
        }
    }
    if (l.starts_with("--add-opens") || l.starts_with("--add-exports")) {
        bool sensitive = false;
        for (auto p : kSensitivePackages) {
            if (contains(l, p)) sensitive = true;
        }
        if (!sensitive) return {true, {}};
        size_t eq = a.rfind('=');
        std::string target = to_lower_ascii(eq == std::string_view::npos ? a : a.substr(eq + 1));
        if (target.empty() || target == "all-unnamed" || !contains(target, "."))
            return {false, "REJECTED add-opens (sensitive\u2192ALL-UNNAMED)"};
        for (auto t : kAllowedTargets) {
            if (target == t) return {true, {}};
        }
        return {false, "REJECTED add-opens (target not whitelisted)"};
    }
    if (l.starts_with("-xfuture") || l.starts_with("-xnoclassgc")) return {true, {}};
    return {false, "REJECTED jvm arg (not whitelisted)"};
}

bool jvm_arg_allowed(std::string_view arg, JvmArgSource source, const RejectSink& sink) {
    ArgVerdict v = judge_jvm_arg(arg, source);
    if (!v.allowed && !v.reason.empty() && sink) sink(v.reason, arg);
    return v.allowed;
}

std::vector<std::string> sanitize_jvm_args(std::vector<std::string> args, JvmArgSource source,
                                           const RejectSink& sink) {
    auto reject = [&](std::string_view reason, std::string_view arg) {
        if (sink) sink(reason, arg);
    };
    std::vector<std::string> out;
    out.reserve(args.size());
    for (size_t i = 0; i < args.size();) {
        std::string a = std::move(args[i++]);
        if (a.find('=') != std::string::npos) {
            if (jvm_arg_allowed(a, source, sink))
                out.push_back(std::move(a));
            else
                reject("REJECTED jvm arg (combined)", a);
            continue;
        }
        if (is_pair_flag(a)) {
            if (i >= args.size()) {
                reject("REJECTED jvm arg (dangling flag)", a);
                continue;
            }
            std::string v = std::move(args[i++]);
            std::string joined = a + "=" + v;
            bool allowed;
            if (v.starts_with('@')) {
                reject("REJECTED jvm arg (argument file)", v);
                allowed = false;
            } else {
                allowed = jvm_arg_allowed(joined, source, sink);
            }
            if (allowed) {
                out.push_back(std::move(a));
                out.push_back(std::move(v));
            } else {
                reject("REJECTED jvm arg (pair)", joined);
            }
            continue;
        }
        if (jvm_arg_allowed(a, source, sink))
            out.push_back(std::move(a));
        else
            reject("REJECTED jvm arg", a);
    }
    return out;
}

std::vector<std::string> split_jvm_args(std::string_view text) {
    std::vector<std::string> out;
    std::string piece;
    for (size_t i = 0; i < text.size();) {
        bool space = false;
        size_t len = utf8_space_at(text, i, space);
        if (space) {
            if (!piece.empty()) out.push_back(std::move(piece));
            piece.clear();
        } else {
            piece.append(text.substr(i, len));
        }
        i += len;
    }
    if (!piece.empty()) out.push_back(std::move(piece));
    return out;
}

std::vector<std::string> owner_jvm_args_filter(std::string_view owner, const RejectSink& sink) {
    std::vector<std::string> out;
    for (auto& piece : split_jvm_args(owner)) {
        if (starts_with_any(to_lower_ascii(piece), kOwnerDenyList)) {
            if (sink) sink("REJECTED owner jvm arg (deny-list)", piece);
            continue;
        }
        out.push_back(std::move(piece));
    }
    return out;
}

void add_owner_jvm_args(JavaCommand& command, const std::vector<std::string>& owner_args,
                        const RejectSink& sink) {
    for (auto& a : sanitize_jvm_args(owner_args, JvmArgSource::Owner, sink))
        command.arg(std::move(a));
}

} // namespace ezu
