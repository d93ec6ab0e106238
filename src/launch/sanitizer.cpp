#include "launch/sanitizer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"

namespace ezu {

namespace fs = std::filesystem;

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

// Properties the JVM or its libraries act on in ways no pack needs: ports
// opened for remote management, TLS trust, proxies, attaching to the
// running game, the system class loader and security settings.
constexpr std::string_view kRefusedPropPrefixes[] = {
    "-dcom.sun.management.",
    "-djdk.management.",
    "-djava.rmi.",
    "-dsun.rmi.",
    "-djavax.net.",
    "-djdk.tls.",
    "-dcom.sun.net.ssl.",
    "-djava.security.",
    "-dsun.security.",
    "-djdk.security.",
    "-djdk.certpath.",
    "-dhttp.proxy",
    "-dhttps.proxy",
    "-dftp.proxy",
    "-dhttp.nonproxyhosts",
    "-dftp.nonproxyhosts",
    "-dsocksproxy",
    "-dsocksnonproxyhosts",
    "-djava.net.socks.",
    "-djava.net.usesystemproxies",
    "-dproxyhost",
    "-dproxyport",
    "-dproxyset",
    "-djdk.attach.",
    "-dsun.tools.attach.",
    "-djava.system.class.loader",
};

// Properties whose value names folders or jars that native or class code is
// loaded from. A loader profile may point them into the pack and nowhere
// else; nobody else may set them.
constexpr std::string_view kLoadPathProps[] = {
    "-djava.library.path",     "-djna.library.path",        "-djna.boot.library.path",
    "-dorg.lwjgl.librarypath", "-dsun.boot.library.path",   "-djava.class.path",
    "-djdk.module.path",       "-djdk.module.upgrade.path", "-djava.ext.dirs",
    "-djava.endorsed.dirs",    "-dlegacyclasspath",         "-dlibrarydirectory",
    "-dfabric.addmods",        "-dfabric.gamejarpath",      "-dloader.addmods",
    "-dloader.gamejarpath",
};

// What an allowed property's value may be.
enum class PropValue {
    // Anything: a switch, a number, an encoding's name.
    Any,
    // A list of file names (",", ";" or ":" between them): never a path.
    Names,
    // A value only a loader profile sets.
    FromProfile,
};

struct AllowedProp {
    std::string_view key; // lower-case, with its "-d"
    bool prefix;
    PropValue value;
};

// The -D properties that pass, besides the load paths above: what the game's
// version file and the loaders' install profiles set, and what owners tune
// (encodings, the network stack's preferences, font smoothing, Forge's own
// settings). Everything else, such as the game's service hosts, logging
// configuration files, native library names, the hosts file, the home folder
// or class dumps, is refused.
constexpr AllowedProp kAllowedProps[] = {
    {"-dignorelist", false, PropValue::Names},
    {"-dmergemodules", false, PropValue::Names},
    {"-dfabricmcemu", false, PropValue::FromProfile},
    {"-dfml.", true, PropValue::Any},
    {"-dforge.logging.", true, PropValue::Any},
    {"-dminecraft.launcher.brand", false, PropValue::Any},
    {"-dminecraft.launcher.version", false, PropValue::Any},
    {"-dfile.encoding", false, PropValue::Any},
    {"-dsun.jnu.encoding", false, PropValue::Any},
    {"-dsun.stdout.encoding", false, PropValue::Any},
    {"-dsun.stderr.encoding", false, PropValue::Any},
    {"-dstdout.encoding", false, PropValue::Any},
    {"-dstderr.encoding", false, PropValue::Any},
    {"-djava.net.preferipv4stack", false, PropValue::Any},
    {"-djava.net.preferipv6addresses", false, PropValue::Any},
    {"-djava.awt.headless", false, PropValue::Any},
    {"-dawt.usesystemaafontsettings", false, PropValue::Any},
    {"-dswing.aatext", false, PropValue::Any},
    {"-dlog4j2.formatmsgnolookups", false, PropValue::Any},
    {"-djava.util.concurrent.forkjoinpool.common.parallelism", false, PropValue::Any},
};

// java's own ceiling for a thread's stack.
constexpr uint64_t kMaxThreadStack = uint64_t(1) << 30;

// The -XX options a pack may tune: memory, garbage collectors and the
// compilers. None names a file or unlocks diagnostic options; the unlock of
// experimental options stays, since common G1 tuning sets need it and java
// refuses to start when an experimental option comes without it.
enum class XxKind { Bool, Value };
struct XxOption {
    std::string_view name; // lower-case
    XxKind kind;
    bool experimental = false;
};

constexpr XxOption kXxAllowed[] = {
    {"unlockexperimentalvmoptions", XxKind::Bool},
    {"useg1gc", XxKind::Bool},
    {"usezgc", XxKind::Bool},
    {"zgenerational", XxKind::Bool},
    {"useshenandoahgc", XxKind::Bool},
    {"useparallelgc", XxKind::Bool},
    {"useserialgc", XxKind::Bool},
    {"parallelrefprocenabled", XxKind::Bool},
    {"disableexplicitgc", XxKind::Bool},
    {"explicitgcinvokesconcurrent", XxKind::Bool},
    {"alwayspretouch", XxKind::Bool},
    {"perfdisablesharedmem", XxKind::Bool},
    {"usestringdeduplication", XxKind::Bool},
    {"usecompressedoops", XxKind::Bool},
    {"usecompressedclasspointers", XxKind::Bool},
    {"uselargepages", XxKind::Bool},
    {"usetransparenthugepages", XxKind::Bool},
    {"usenuma", XxKind::Bool},
    {"useadaptivesizepolicy", XxKind::Bool},
    {"tieredcompilation", XxKind::Bool},
    {"usecodecacheflushing", XxKind::Bool},
    {"omitstacktraceinfastthrow", XxKind::Bool},
    {"segmentedcodecache", XxKind::Bool},
    {"classunloading", XxKind::Bool},
    {"classunloadingwithconcurrentmark", XxKind::Bool},
    {"g1useadaptiveihop", XxKind::Bool},
    {"maxgcpausemillis", XxKind::Value},
    {"gcpauseintervalmillis", XxKind::Value},
    {"g1newsizepercent", XxKind::Value, true},
    {"g1maxnewsizepercent", XxKind::Value, true},
    {"g1heapregionsize", XxKind::Value},
    {"g1reservepercent", XxKind::Value},
    {"g1heapwastepercent", XxKind::Value},
    {"g1mixedgccounttarget", XxKind::Value},
    {"g1mixedgclivethresholdpercent", XxKind::Value, true},
    {"g1rsetupdatingpausetimepercent", XxKind::Value},
    {"g1periodicgcinterval", XxKind::Value},
    {"g1concrefinementthreads", XxKind::Value},
    {"initiatingheapoccupancypercent", XxKind::Value},
    {"survivorratio", XxKind::Value},
    {"maxtenuringthreshold", XxKind::Value},
    {"newratio", XxKind::Value},
    {"newsize", XxKind::Value},
    {"maxnewsize", XxKind::Value},
    {"parallelgcthreads", XxKind::Value},
    {"concgcthreads", XxKind::Value},
    {"softreflrupolicymspermb", XxKind::Value},
    {"metaspacesize", XxKind::Value},
    {"maxmetaspacesize", XxKind::Value},
    {"reservedcodecachesize", XxKind::Value},
    {"maxdirectmemorysize", XxKind::Value},
    {"maxrampercentage", XxKind::Value},
    {"initialrampercentage", XxKind::Value},
    {"minrampercentage", XxKind::Value},
    {"maxheapfreeratio", XxKind::Value},
    {"minheapfreeratio", XxKind::Value},
    {"tieredstopatlevel", XxKind::Value},
    {"cicompilercount", XxKind::Value},
    {"maxinlinelevel", XxKind::Value},
    {"maxinlinesize", XxKind::Value},
    {"freqinlinesize", XxKind::Value},
};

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

bool starts_with_any(std::string_view s, std::span<const std::string_view> prefixes) {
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

// The -XX option on the allow-list that `l` (lower-cased) sets in the form
// java accepts: "+name"/"-name" for a switch, "name=number" with an optional
// size letter for a value. None for anything else.
const XxOption* xx_option(std::string_view l) {
    if (!l.starts_with("-xx:")) return nullptr;
    std::string_view rest = l.substr(4);
    const bool is_switch = rest.starts_with('+') || rest.starts_with('-');
    std::string_view name = is_switch ? rest.substr(1) : rest.substr(0, rest.find('='));
    for (const auto& option : kXxAllowed) {
        if (option.name != name) continue;
        if (option.kind == XxKind::Bool)
            return is_switch && name == rest.substr(1) ? &option : nullptr;
        if (is_switch || name.size() == rest.size()) return nullptr;
        std::string_view value = rest.substr(name.size() + 1);
        if (!value.empty() && (value.back() == 'k' || value.back() == 'm' || value.back() == 'g' ||
                               value.back() == 't'))
            value.remove_suffix(1);
        bool digits = false, dot = false;
        for (char c : value) {
            if (c >= '0' && c <= '9') {
                digits = true;
            } else if (c == '.' && !dot && digits) {
                dot = true;
            } else {
                return nullptr;
            }
        }
        return digits && !value.ends_with('.') ? &option : nullptr;
    }
    return nullptr;
}

// Judged on the argument as given: java matches its switches case by case,
// so "-Da:x" or "-Dsa:x" is the property "a:x" or "sa:x", never a switch.
bool is_assertion_switch(std::string_view a) {
    for (std::string_view s :
         {"-da", "-ea", "-dsa", "-esa", "-disableassertions", "-enableassertions"}) {
        if (a == s || (a.starts_with(s) && a[s.size()] == ':')) return true;
    }
    return false;
}

// Whether every entry of a class-path-like list is an absolute path inside
// `pack` once "." and ".." are resolved; an empty list or pack never is.
bool paths_inside(std::string_view list, const fs::path& pack) {
    if (list.empty() || pack.empty()) return false;
    const fs::path root = pack.lexically_normal();
    size_t start = 0;
    for (;;) {
        const size_t end = list.find(kClassPathSeparator, start);
        const std::string_view piece = list.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const fs::path p = fs::path(piece).lexically_normal();
        if (piece.empty() || !p.is_absolute()) return false;
        auto it = p.begin();
        for (const auto& part : root) {
            if (part.empty()) continue;
            if (it == p.end() || *it != part) return false;
            ++it;
        }
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// A size as java reads it after -Xmx and the like: digits with an optional
// k, m, g or t (either case). None for anything else, zero or an overflow.
std::optional<uint64_t> java_size(std::string_view text) {
    uint64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 'k':
        case 'K':
            unit = uint64_t(1) << 10;
            break;
        case 'm':
        case 'M':
            unit = uint64_t(1) << 20;
            break;
        case 'g':
        case 'G':
            unit = uint64_t(1) << 30;
            break;
        case 't':
        case 'T':
            unit = uint64_t(1) << 40;
            break;
        default:
            break;
        }
        if (unit != 1) text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v == 0 || v > UINT64_MAX / unit) return std::nullopt;
    return v * unit;
}

// The verdict on "-Xms", "-Xmx" or "-Xss" with its size.
ArgVerdict memory_verdict(std::string_view l, const JvmMemory& memory) {
    const auto size = java_size(l.substr(4));
    if (!size) return {false, "REJECTED jvm arg (not a size)"};
    const uint64_t limit = memory.heap_limit();
    if (limit != 0 && *size > limit)
        return {false, "REJECTED jvm arg (more memory than the launch may take)"};
    if (l.starts_with("-xss") && *size > kMaxThreadStack)
        return {false, "REJECTED jvm arg (more memory than the launch may take)"};
    return {true, {}};
}

// Whether a list of file names holds no path.
bool names_only(std::string_view value) {
    return !contains(value, "/") && !contains(value, "\\") && !contains(value, "..");
}

} // namespace

uint64_t JvmMemory::heap_limit() const {
    if (configured == 0) return machine;
    if (machine == 0) return configured;
    return std::min(configured, machine);
}

void log_rejected_arg(std::string_view reason, std::string_view arg) {
    log_line("", fmt::format("ezu-launcher: {}: {}", reason, arg));
}

ArgVerdict judge_jvm_arg(std::string_view a, JvmArgSource source, const fs::path& pack,
                         const JvmMemory& memory) {
    if (a.empty()) return {false, {}};
    if (a.starts_with('/')) return {false, {}};
    // java expands "@file" into the file's arguments before anyone sees them.
    if (a.starts_with('@')) return {false, "REJECTED jvm arg (argument file)"};
    if (!a.starts_with('-')) {
        if ((a.size() > 1 && a.starts_with("..")) || contains(a, ":\\") || contains(a, ":/"))
            return {false, {}};
        // Before "-cp" (or as the only thing after the options, where a
        // loader's main class is expected) a lone value would be taken for
        // the main class.
        if (source == JvmArgSource::Owner)
            return {false, "REJECTED owner jvm arg (stand-alone value)"};
        if (source == JvmArgSource::Profile)
            return {false, "REJECTED profile jvm arg (stand-alone value)"};
        return {true, {}};
    }
    const std::string l = to_lower_ascii(a);
    if (starts_with_any(l, kDeadlyPrefixes)) return {false, "REJECTED jvm arg (deadly)"};
    if (l.starts_with(kAgentProps)) return {false, "REJECTED -D prop (dangerous)"};
    for (std::string_view p : {"-xms", "-xmx", "-xss"}) {
        if (l.starts_with(p)) return memory_verdict(l, memory);
    }
    if (is_assertion_switch(a)) return {true, {}};
    if (l.starts_with("-xx:")) {
        // Touching every page of a heap larger than the machine at start
        // pushes everything else out of memory.
        if (l == "-xx:+alwayspretouch" && memory.machine != 0 && memory.configured > memory.machine)
            return {false, "REJECTED jvm arg (pre-touch of a heap larger than the machine)"};
        if (xx_option(l) != nullptr) return {true, {}};
        return {false, "REJECTED jvm arg (not whitelisted)"};
    }
    // java knows properties only as "-D" in capitals.
    if (a.starts_with("-D")) {
        const std::string_view key = std::string_view(l).substr(0, l.find('='));
        if (starts_with_any(l, kDangerousProps) || starts_with_any(key, kRefusedPropPrefixes))
            return {false, "REJECTED -D prop (dangerous)"};
        for (auto prop : kLoadPathProps) {
            if (key != prop) continue;
            const size_t eq = a.find('=');
            if (source == JvmArgSource::Profile && eq != std::string_view::npos &&
                paths_inside(a.substr(eq + 1), pack))
                return {true, {}};
            return {false, "REJECTED -D prop (load path outside the pack)"};
        }
        const size_t eq = a.find('=');
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : a.substr(eq + 1);
        for (const auto& prop : kAllowedProps) {
            if (prop.prefix ? !key.starts_with(prop.key) : key != prop.key) continue;
            switch (prop.value) {
            case PropValue::Any:
                return {true, {}};
            case PropValue::Names:
                if (names_only(value)) return {true, {}};
                return {false, "REJECTED -D prop (a path where file names belong)"};
            case PropValue::FromProfile:
                if (source == JvmArgSource::Profile) return {true, {}};
                return {false, "REJECTED -D prop (only a loader profile sets it)"};
            }
        }
        return {false, "REJECTED -D prop (not whitelisted)"};
    }
    for (const auto& f : kModuleFlags) {
        if (l == f.exact || l.starts_with(f.prefix)) {
            if (!f.path) return {true, {}};
            // Only a loader profile sets class or module paths, and only
            // inside its pack; the launcher writes the class path itself.
            if (source != JvmArgSource::Profile)
                return {false, "REJECTED jvm arg (class or module path)"};
            if (l.starts_with(f.prefix) && paths_inside(a.substr(f.prefix.size()), pack))
                return {true, {}};
            return {false, "REJECTED jvm arg (class or module path outside the pack)"};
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

bool jvm_arg_allowed(std::string_view arg, JvmArgSource source, const RejectSink& sink,
                     const fs::path& pack, const JvmMemory& memory) {
    ArgVerdict v = judge_jvm_arg(arg, source, pack, memory);
    if (!v.allowed && !v.reason.empty() && sink) sink(v.reason, arg);
    return v.allowed;
}

std::vector<std::string> sanitize_jvm_args(std::vector<std::string> args, JvmArgSource source,
                                           const RejectSink& sink, const fs::path& pack,
                                           const JvmMemory& memory) {
    auto reject = [&](std::string_view reason, std::string_view arg) {
        if (sink) sink(reason, arg);
    };
    std::vector<std::string> out;
    out.reserve(args.size());
    bool unlocked = false;
    for (size_t i = 0; i < args.size();) {
        std::string a = std::move(args[i++]);
        if (a.find('=') != std::string::npos) {
            if (!jvm_arg_allowed(a, source, sink, pack, memory)) {
                reject("REJECTED jvm arg (combined)", a);
                continue;
            }
            if (const XxOption* xx = xx_option(to_lower_ascii(a));
                xx != nullptr && xx->experimental && !unlocked) {
                // java would refuse to start at all.
                reject("REJECTED jvm arg (experimental option without its unlock)", a);
                continue;
            }
            out.push_back(std::move(a));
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
                allowed = jvm_arg_allowed(joined, source, sink, pack, memory);
            }
            if (allowed) {
                out.push_back(std::move(a));
                out.push_back(std::move(v));
            } else {
                reject("REJECTED jvm arg (pair)", joined);
            }
            continue;
        }
        if (!jvm_arg_allowed(a, source, sink, pack, memory)) {
            reject("REJECTED jvm arg", a);
            continue;
        }
        const std::string l = to_lower_ascii(a);
        const XxOption* xx = xx_option(l);
        if (xx != nullptr && xx->experimental && !unlocked) {
            // java would refuse to start at all.
            reject("REJECTED jvm arg (experimental option without its unlock)", a);
            continue;
        }
        if (l == "-xx:+unlockexperimentalvmoptions") unlocked = true;
        out.push_back(std::move(a));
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
                        const RejectSink& sink, const JvmMemory& memory) {
    for (auto& a : sanitize_jvm_args(owner_args, JvmArgSource::Owner, sink, {}, memory))
        command.arg(std::move(a));
}

} // namespace ezu
