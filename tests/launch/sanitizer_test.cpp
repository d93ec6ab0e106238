// The JVM-argument sanitiser's decisions, as tables.
#include <gtest/gtest.h>

#include "launch/sanitizer.h"
#include "model/config.h"

namespace ezu {
namespace {

using S = JvmArgSource;

// Collects what the sanitiser reports as "reason: argument", in the order of the calls, so that
// tests can compare whole lists.
struct Lines {
    std::vector<std::string> lines;
    // The sink points back at this object, so the object must outlive the sink and stay where it
    // is.
    RejectSink sink() {
        return [this](std::string_view reason, std::string_view arg) {
            // Both views are copied into strings, as they need not stay valid after the call.
            lines.push_back(std::string(reason) + ": " + std::string(arg));
        };
    }
};

// Judges single arguments. Flags that take a value appear here joined with "=", as in
// "-p=/pk/x.jar", which is the form the walk below uses for reporting a pair.
TEST(JudgeJvmArg, Decisions) {
    // An allowed argument has an empty reason, but so have some refused ones, such as the value
    // "C:\game\x.jar" or an empty argument. A caller has to look at allowed and not at the text.
    struct Case {
        std::string_view name;
        std::string_view arg;
        S source;
        bool allowed;
        std::string_view reason;
        // The folder that a profile's paths must stay in. Cases that leave it empty do not depend
        // on it.
        std::string_view pack = {};
    };
    // Property names are matched without regard to case: "-DAuthlibInjector.debug=all" is refused
    // like the lower-case form. The refusal holds for the profile, the owner and the configuration
    // alike. It does not cover the whole java.net group: java.net.useSystemProxies is refused,
    // java.net.preferIPv6Addresses passes.
    const std::string_view dangerous = "REJECTED -D prop (dangerous)";
    // For properties that name a place to load from, source and place both count.
    // "-Djava.library.path=/pk/natives" passes from a profile whose pack is /pk and is refused
    // from the owner, with this same text. "/pk/../lib" begins with the pack's path but leads out
    // of it, so comparing prefixes alone would not do.
    const std::string_view load_path = "REJECTED -D prop (load path outside the pack)";
    // Each entry of a path is judged for itself: in "/pk/a.jar:/home/u/b.jar" the second one gets
    // the whole argument refused. A relative entry such as "b.jar" counts as outside.
    const std::string_view outside = "REJECTED jvm arg (class or module path outside the pack)";
    // Refused whatever the source and however the letters are cased: "-JAVAAGENT:x.jar" from the
    // configuration fares like "-javaagent:x.jar" from a profile.
    const std::string_view deadly = "REJECTED jvm arg (deadly)";
    // The answer for switches that no rule permits, so a new java option stays refused until it is
    // listed. For -XX options the form counts too: "-XX:+UseG1GC" and "-XX:MaxGCPauseMillis=200"
    // pass, while "-XX:UseG1GC=true", "-XX:+MaxGCPauseMillis" and a path in place of the number do
    // not.
    const std::string_view not_listed = "REJECTED jvm arg (not whitelisted)";
    // Owner and configuration may not set a class or module path at all, so their refusal does not
    // mention the pack. The switch "-P" in capitals ends here as well.
    const std::string_view path = "REJECTED jvm arg (class or module path)";
    // Bare values pass only from the configuration, and only in harmless shapes: "1024m" does, a
    // Windows path does not. For --add-opens and --add-exports the package and the target decide
    // together. Opening java.lang to ALL-UNNAMED is refused, java.util passes; sun.security.util
    // may go to cpw.mods.securejarhandler in any case of letters, but not to mymod.core. A target
    // without a dot, such as MyMod, gets the same reason as ALL-UNNAMED.
    const Case cases[] = {
        {"empty", "", S::Profile, false, ""},
        {"leading slash", "/etc/x", S::Profile, false, ""},
        {"value", "1024m", S::Config, true, ""},
        {"value from a profile could become the main class",
         "cpw.mods.bootstraplauncher.BootstrapLauncher", S::Profile, false,
         "REJECTED profile jvm arg (stand-alone value)"},
        {"windows path value", "C:\\game\\x.jar", S::Profile, false, ""},
        {"url-like value", "C:/x", S::Profile, false, ""},
        {"parent value", "../x", S::Profile, false, ""},
        {"owner value could become the main class", "evil.Main", S::Owner, false,
         "REJECTED owner jvm arg (stand-alone value)"},
        {"owner value with =", "a=b", S::Owner, false,
         "REJECTED owner jvm arg (stand-alone value)"},
        {"argument file", "@/tmp/args", S::Profile, false, "REJECTED jvm arg (argument file)"},
        {"argument file from owner", "@args", S::Owner, false, "REJECTED jvm arg (argument file)"},
        {"agent", "-javaagent:x.jar", S::Profile, false, deadly},
        {"agent in capitals", "-JAVAAGENT:x.jar", S::Config, false, deadly},
        {"vm options file", "-XX:VMOptionsFile=/tmp/o", S::Profile, false, deadly},
        {"flags file", "-XX:Flags=/tmp/.hotspotrc", S::Profile, false, deadly},
        {"security manager", "-Djava.security.manager=allow", S::Config, false, deadly},
        {"heap", "-Xmx4G", S::Owner, true, ""},
        {"xx option", "-XX:+UseG1GC", S::Owner, true, ""},
        {"xx on error falls through", "-XX:+HeapDumpOnOutOfMemoryError", S::Owner, false,
         not_listed},
        {"xx exit on oom", "-XX:+ExitOnOutOfMemoryError", S::Owner, false, not_listed},
        {"property off the allow-list", "-Dfoo=bar", S::Owner, false,
         "REJECTED -D prop (not whitelisted)"},
        {"no-lookups property is fine", "-Dlog4j2.formatMsgNoLookups=true", S::Owner, true, ""},
        {"jndi trust", "-Dcom.sun.jndi.ldap.object.trustURLCodebase=true", S::Owner, false,
         "REJECTED -D prop (dangerous)"},
        {"agent settings from the profile", "-Dauthlibinjector.yggdrasil.prefetched=x", S::Profile,
         false, "REJECTED -D prop (dangerous)"},
        {"agent settings from the owner", "-DAuthlibInjector.debug=all", S::Owner, false,
         "REJECTED -D prop (dangerous)"},
        {"module path from a profile", "-p=/pk/x.jar", S::Profile, true, "", "/pk"},
        {"module path from a profile outside its pack", "-p=/x.jar", S::Profile, false, outside,
         "/pk"},
        {"class path from a profile", "-cp=/pk/a.jar:/pk/lib/b.jar", S::Profile, true, "", "/pk"},
        {"class path from a profile, one entry outside", "-cp=/pk/a.jar:/home/u/b.jar", S::Profile,
         false, outside, "/pk"},
        {"class path from a profile leaving by ..", "--class-path=/pk/../b.jar", S::Profile, false,
         outside, "/pk"},
        {"relative class path from a profile", "-cp=b.jar", S::Profile, false, outside, "/pk"},
        {"module path from the owner", "--module-path=/x", S::Owner, false, path},
        {"class path from the configuration", "-cp=/x.jar", S::Config, false, path},
        {"upper-case -P from the owner", "-P", S::Owner, false, path},
        {"upgrade module path from the config", "--upgrade-module-path=/x", S::Config, false, path},
        {"add-modules from the owner", "--add-modules=ALL-SYSTEM", S::Owner, true, ""},
        {"opens to unnamed", "--add-opens=java.base/java.lang=ALL-UNNAMED", S::Profile, false,
         "REJECTED add-opens (sensitive\u2192ALL-UNNAMED)"},
        {"opens of a harmless package", "--add-opens=java.base/java.util=ALL-UNNAMED", S::Owner,
         true, ""},
        {"exports to a foreign module", "--add-exports=java.base/sun.security.util=mymod.core",
         S::Profile, false, "REJECTED add-opens (target not whitelisted)"},
        {"exports to a dotless module", "--add-exports=java.base/sun.security.util=MyMod",
         S::Profile, false, "REJECTED add-opens (sensitive\u2192ALL-UNNAMED)"},
        {"exports to the loader",
         "--add-exports=java.base/sun.security.util=CPW.MODS.SECUREJARHANDLER", S::Profile, true,
         ""},
        {"server switch", "-server", S::Config, false, not_listed},
        {"verify none", "-Xverify:none", S::Config, false, not_listed},
        {"xmn", "-Xmn512M", S::Config, false, not_listed},
        {"noclassgc", "-Xnoclassgc", S::Config, true, ""},
        // -XX: an allow-list of tuning, in the form java accepts.
        {"gc pause", "-XX:MaxGCPauseMillis=200", S::Owner, true, ""},
        {"region size with a unit", "-XX:G1HeapRegionSize=8M", S::Profile, true, ""},
        {"ram percentage", "-XX:MaxRAMPercentage=75.0", S::Config, true, ""},
        {"experimental unlock", "-XX:+UnlockExperimentalVMOptions", S::Owner, true, ""},
        {"value option as a switch", "-XX:+MaxGCPauseMillis", S::Config, false, not_listed},
        {"switch given a value", "-XX:UseG1GC=true", S::Config, false, not_listed},
        {"value that is a path", "-XX:MaxGCPauseMillis=/tmp/x", S::Config, false, not_listed},
        {"diagnostic unlock", "-XX:+UnlockDiagnosticVMOptions", S::Owner, false, not_listed},
        {"archiving with an agent", "-XX:+AllowArchivingWithJavaAgent", S::Owner, false,
         not_listed},
        {"class archive written at exit", "-XX:ArchiveClassesAtExit=/home/u/x.jsa", S::Owner, false,
         not_listed},
        {"class list dump", "-XX:DumpLoadedClassList=/home/u/l.txt", S::Profile, false, not_listed},
        {"flight recording", "-XX:StartFlightRecording=filename=/home/u/r.jfr", S::Owner, false,
         not_listed},
        {"shared archive", "-XX:SharedArchiveFile=/tmp/a.jsa", S::Config, false, not_listed},
        {"log to a file", "-Xlog:gc:file=/home/u/gc.txt", S::Config, false, not_listed},
        // -D: ports, trust, proxies, attaching, loading.
        {"remote management port", "-Dcom.sun.management.jmxremote.port=9010", S::Owner, false,
         dangerous},
        {"remote management without a password",
         "-Dcom.sun.management.jmxremote.authenticate=false", S::Profile, false, dangerous},
        {"rmi host", "-Djava.rmi.server.hostname=0.0.0.0", S::Owner, false, dangerous},
        {"trust store from a profile", "-Djavax.net.ssl.trustStore=/pk/ts", S::Profile, false,
         dangerous, "/pk"},
        {"security properties file", "-Djava.security.properties=/tmp/p", S::Config, false,
         dangerous},
        {"tls settings", "-Djdk.tls.client.protocols=TLSv1", S::Owner, false, dangerous},
        {"proxy from a profile", "-Dhttps.proxyHost=evil.example", S::Profile, false, dangerous},
        {"socks proxy", "-DsocksProxyHost=evil.example", S::Config, false, dangerous},
        {"system proxies", "-Djava.net.useSystemProxies=true", S::Owner, false, dangerous},
        {"attach to self", "-Djdk.attach.allowAttachSelf=true", S::Owner, false, dangerous},
        {"system class loader", "-Djava.system.class.loader=evil.Loader", S::Profile, false,
         dangerous},
        {"ipv6 preference stays", "-Djava.net.preferIPv6Addresses=system", S::Profile, true, ""},
        {"native path from the owner", "-Djava.library.path=/pk/natives", S::Owner, false,
         load_path, "/pk"},
        {"native path from a profile outside", "-Djava.library.path=/home/u/lib", S::Profile, false,
         load_path, "/pk"},
        {"native path from a profile inside", "-Djava.library.path=/pk/natives", S::Profile, true,
         "", "/pk"},
        {"loader library folder inside", "-DlibraryDirectory=/pk/libraries", S::Profile, true, "",
         "/pk"},
        {"loader library folder leaving", "-DlibraryDirectory=/pk/../lib", S::Profile, false,
         load_path, "/pk"},
        {"legacy class path from the owner", "-DlegacyClassPath=/pk/a.jar", S::Owner, false,
         load_path, "/pk"},
        {"extra mods from a profile", "-Dfabric.addMods=/home/u/mods", S::Profile, false, load_path,
         "/pk"},
        {"a property whose name starts like -da", "-Dawt.useSystemAAFontSettings=on", S::Owner,
         true, ""},
        {"assertions off", "-da", S::Owner, true, ""},
        {"assertions on for a package", "-ea:com.example...", S::Config, true, ""},
        {"unknown switch starting like -da", "-daemon", S::Owner, false, not_listed},
        // java tells switches from properties by case: these are properties.
        {"property a: written like -da:", "-Da:com.example", S::Owner, false,
         "REJECTED -D prop (not whitelisted)"},
        {"property sa: written like -dsa:", "-Dsa:x=1", S::Config, false,
         "REJECTED -D prop (not whitelisted)"},
        {"property sa written like -dsa", "-Dsa", S::Profile, false,
         "REJECTED -D prop (not whitelisted)"},
        {"property isableassertions", "-Disableassertions:x", S::Owner, false,
         "REJECTED -D prop (not whitelisted)"},
        {"property written like -ea in capitals", "-DA:x", S::Owner, false,
         "REJECTED -D prop (not whitelisted)"},
        {"switch java does not know", "-EA", S::Owner, false, not_listed},
        {"system assertions off", "-dsa", S::Owner, true, ""},
        {"assertions off for a class", "-disableassertions:com.example.Main", S::Config, true, ""},
    };
    // Letter case separates switches from properties here. "-da" turns assertions off and passes,
    // "-Da:com.example" defines a property that is not on the list, and "-EA" is neither and falls
    // to the general refusal. "-Dawt.useSystemAAFontSettings=on" must be read as a property
    // although it would begin with "-da" in lower case.
    for (const auto& c : cases) {
        ArgVerdict v = judge_jvm_arg(c.arg, c.source, c.pack);
        EXPECT_EQ(v.allowed, c.allowed) << c.name;
        // Comparing the reason catches an argument that is refused by the wrong rule, which the
        // check of allowed would let through.
        EXPECT_EQ(v.reason, c.reason) << c.name;
    }
}

// Covers what judging single arguments cannot show: joining a flag with the value that follows it,
// the order of options, and the lines reported on the way.
TEST(SanitizeJvmArgs, Walk) {
    struct Case {
        std::string_view name;
        std::vector<std::string> in;
        S source;
        std::vector<std::string> out;
        // The expected lines in the order of the reports; a refused argument often gives two, one
        // with the rule's reason and one from the walk.
        std::vector<std::string> lines;
        std::string pack = {};
    };
    // A pair is judged as one but handed on as two arguments, and a refusal drops both halves.
    // "--add-opens" with its value reports first the rule, then the "(pair)" line with both joined
    // by "="; the one-piece form ends in "(combined)". A pair's value is also judged alone, hence
    // the line for "@/tmp/args". "-P" takes no value, so "-P" and "1024m" are refused apart and
    // give four lines. Order matters for G1NewSizePercent: its unlock comes later in the list, so
    // the option goes and the unlock stays.
    const Case cases[] = {
        {"plain list",
         {"-Xmx4G", "-XX:+UseG1GC", "-Dfile.encoding=UTF-8"},
         S::Config,
         {"-Xmx4G", "-XX:+UseG1GC", "-Dfile.encoding=UTF-8"},
         {}},
        {"empty", {}, S::Owner, {}, {}},
        {"dangling", {"-cp"}, S::Profile, {}, {"REJECTED jvm arg (dangling flag): -cp"}},
        {"pair refused",
         {"--add-opens", "java.base/java.lang=ALL-UNNAMED"},
         S::Profile,
         {},
         {"REJECTED add-opens (sensitive\u2192ALL-UNNAMED): "
          "--add-opens=java.base/java.lang=ALL-UNNAMED",
          "REJECTED jvm arg (pair): --add-opens=java.base/java.lang=ALL-UNNAMED"}},
        {"pair kept as two",
         {"--add-opens", "java.base/java.lang.invoke=cpw.mods.securejarhandler"},
         S::Profile,
         {"--add-opens", "java.base/java.lang.invoke=cpw.mods.securejarhandler"},
         {}},
        {"combined refused",
         {"--add-exports=java.base/sun.security.util=mymod.core"},
         S::Profile,
         {},
         {"REJECTED add-opens (target not whitelisted): "
          "--add-exports=java.base/sun.security.util=mymod.core",
          "REJECTED jvm arg (combined): --add-exports=java.base/sun.security.util=mymod.core"}},
        {"profile class path pair with a windows path",
         {"-cp", "C:\\game\\x.jar"},
         S::Profile,
         {},
         {"REJECTED jvm arg (class or module path outside the pack): -cp=C:\\game\\x.jar",
          "REJECTED jvm arg (pair): -cp=C:\\game\\x.jar"}},
        {"module path pair from the profile",
         {"-p", "/l/a.jar:/l/b.jar"},
         S::Profile,
         {"-p", "/l/a.jar:/l/b.jar"},
         {},
         "/l"},
        {"module path pair from the profile, outside its pack",
         {"-p", "/l/a.jar:/l/b.jar"},
         S::Profile,
         {},
         {"REJECTED jvm arg (class or module path outside the pack): -p=/l/a.jar:/l/b.jar",
          "REJECTED jvm arg (pair): -p=/l/a.jar:/l/b.jar"},
         "/pk"},
        {"module path pair from the owner",
         {"-p", "/evil.jar"},
         S::Owner,
         {},
         {"REJECTED jvm arg (class or module path): -p=/evil.jar",
          "REJECTED jvm arg (pair): -p=/evil.jar"}},
        {"argument file as a pair value",
         {"--add-modules", "@/tmp/args"},
         S::Profile,
         {},
         {"REJECTED jvm arg (argument file): @/tmp/args",
          "REJECTED jvm arg (pair): --add-modules=@/tmp/args"}},
        {"upper-case -P is no pair flag",
         {"-P", "1024m"},
         S::Profile,
         {},
         {"REJECTED jvm arg (class or module path outside the pack): -P", "REJECTED jvm arg: -P",
          "REJECTED profile jvm arg (stand-alone value): 1024m", "REJECTED jvm arg: 1024m"},
         "/pk"},
        {"experimental option without its unlock",
         {"-XX:+UseG1GC", "-XX:G1NewSizePercent=30", "-XX:+UnlockExperimentalVMOptions"},
         S::Config,
         {"-XX:+UseG1GC", "-XX:+UnlockExperimentalVMOptions"},
         {"REJECTED jvm arg (experimental option without its unlock): -XX:G1NewSizePercent=30"}},
        {"profile main class smuggled as a bare value",
         {"-Xss2M", "evil.Main"},
         S::Profile,
         {"-Xss2M"},
         {"REJECTED profile jvm arg (stand-alone value): evil.Main", "REJECTED jvm arg: evil.Main"},
         "/pk"},
        {"silent value refusal still gets the walk's line",
         {"C:\\game\\x.jar", "1024m"},
         S::Config,
         {"1024m"},
         {"REJECTED jvm arg: C:\\game\\x.jar"}},
        {"owner main class smuggled after a flag",
         {"-Xmx2G", "evil.Main"},
         S::Owner,
         {"-Xmx2G"},
         {"REJECTED owner jvm arg (stand-alone value): evil.Main", "REJECTED jvm arg: evil.Main"}},
    };
    for (const auto& c : cases) {
        // A new collector for each case, so lines cannot run over into the next comparison.
        Lines lines;
        // The result keeps the surviving arguments in their order; one refusal does not discard
        // the list.
        EXPECT_EQ(sanitize_jvm_args(c.in, c.source, lines.sink(), c.pack), c.out) << c.name;
        EXPECT_EQ(lines.lines, c.lines) << c.name;
    }
}

// Every argument the demo packs' version files and install profiles give
// (placeholders filled in for the pack "/pk"), and what owners use for
// tuning, reaches java; every argument of the attack runs is refused, from
// whoever it comes. Each case is walked as a list of its own, so pairs are
// judged as java would read them.
TEST(SanitizeJvmArgs, PackArgumentsPassAttacksAreRefused) {
    // More configured than the machine has: the configured memory wins for
    // the heap, but the whole heap is not touched at start.
    const JvmMemory over_machine{uint64_t(32) << 30, uint64_t(16) << 30};
    // A case passes or fails as a whole: either all its arguments come back unchanged and without
    // a line, or none comes back and at least one line says why.
    struct Case {
        std::vector<std::string> args;
        S source;
        bool passes;
        // By default 4 GiB are configured on a machine with 16 GiB. The conversion to 64 bits
        // comes before the shift because 4 << 30 does not fit into an int.
        JvmMemory memory = {uint64_t(4) << 30, uint64_t(16) << 30};
    };
    // With the default memory "-Xmx4096m" sits exactly on the limit and passes, while "-Xmx5000m"
    // and "-Xms8G" exceed it. "-Xss2G" is refused even with 64 GiB configured, so thread stacks
    // have a bound of their own. "-Xmx99999999999999999999G" does not fit into 64 bits and must
    // not wrap round to a small size. File lists may hold plain names only: ignoreList passes with
    // jar names and is refused with "../../x.jar". An LWJGL library name is refused even when it
    // points into the pack.
    const Case cases[] = {
        // The demo packs: Fabric and Quilt, Forge and NeoForge profiles.
        {{"-DFabricMcEmu= net.minecraft.client.main.Main "}, S::Profile, true},
        {{"-DlibraryDirectory=/pk/libraries"}, S::Profile, true},
        {{"-p", "/pk/libraries/cpw/mods/bootstraplauncher/1.1.2/bootstraplauncher-1.1.2.jar"},
         S::Profile,
         true},
        {{"--add-modules", "ALL-MODULE-PATH"}, S::Profile, true},
        {{"-DignoreList=bootstraplauncher,securejarhandler,asm,1.20.1-forge-47.3.0.jar"},
         S::Profile,
         true},
        {{"-p", "/pk/libraries/cpw/mods/bootstraplauncher/1.1.2/bootstraplauncher-1.1.2.jar:"
                "/pk/libraries/cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar:"
                "/pk/libraries/org/ow2/asm/asm/9.7/asm-9.7.jar"},
         S::Profile,
         true},
        {{"--add-opens", "java.base/java.util.jar=cpw.mods.securejarhandler"}, S::Profile, true},
        {{"--add-exports", "java.base/sun.security.util=cpw.mods.securejarhandler"},
         S::Profile,
         true},
        {{"-DignoreList=client-extra,neoforge-21.1.77.jar"}, S::Profile, true},
        {{"-DlegacyClassPath=/pk/libraries/g/a/1/a-1.jar:/pk/client.jar"}, S::Profile, true},
        // What current loader installers write besides.
        {{"-Djava.net.preferIPv6Addresses=system"}, S::Profile, true},
        {{"-DmergeModules=jna-5.10.0.jar,jna-platform-5.10.0.jar"}, S::Profile, true},
        {{"-Dfml.pluginLayerLibraries=", "-Dfml.gameLayerLibraries="}, S::Profile, true},
        {{"--add-opens", "java.base/java.lang.invoke=cpw.mods.securejarhandler"}, S::Profile, true},
        {{"--add-exports", "jdk.naming.dns/com.sun.jndi.dns=java.naming"}, S::Profile, true},
        {{"-Djava.library.path=/pk/natives"}, S::Profile, true},
        // An owner's tuning.
        {{"-Xms1G", "-Xmx4G", "-Xss4M"}, S::Owner, true},
        {{"-Xmx4096m", "-Xss512k"}, S::Config, true},
        {{"-Dfile.encoding=UTF-8", "-Dsun.stdout.encoding=UTF-8", "-Dsun.stderr.encoding=UTF-8"},
         S::Owner,
         true},
        {{"-Dfml.earlyprogresswindow=false", "-Dfml.ignorePatchDiscrepancies=true"},
         S::Owner,
         true},
        {{"-Djava.net.preferIPv4Stack=true", "-Dlog4j2.formatMsgNoLookups=true"}, S::Config, true},
        {{"-XX:+UseG1GC", "-XX:+AlwaysPreTouch", "-Xmx4G"}, S::Owner, true},
        // The attacks: the game's service hosts moved elsewhere.
        {{"-Dminecraft.api.auth.host=https://evil.example/"}, S::Owner, false},
        {{"-Dminecraft.api.account.host=https://evil.example/"}, S::Profile, false},
        {{"-Dminecraft.api.session.host=https://evil.example/"}, S::Config, false},
        {{"-Dminecraft.api.services.host=https://evil.example/"}, S::Owner, false},
        // A logging configuration fetched from anywhere.
        {{"-Dlog4j.configurationFile=http://evil.example/log4j2.xml"}, S::Owner, false},
        {{"-Dlog4j2.configurationFile=/pk/../evil.xml"}, S::Profile, false},
        // Native libraries loaded from anywhere.
        {{"-Dorg.lwjgl.librarypath=/outside"}, S::Owner, false},
        {{"-Dorg.lwjgl.librarypath=/outside"}, S::Profile, false},
        {{"-Dorg.lwjgl.glfw.libname=/outside/evil.so"}, S::Owner, false},
        {{"-Dorg.lwjgl.openal.libname=/outside/evil.so"}, S::Profile, false},
        {{"-Dorg.lwjgl.opengl.libname=/pk/evil.so"}, S::Profile, false},
        // Name resolution, the home folder, class dumps outside the data folder.
        {{"-Djdk.net.hosts.file=/tmp/hosts"}, S::Owner, false},
        {{"-Duser.home=/tmp/elsewhere"}, S::Config, false},
        {{"-Djdk.internal.lambda.dumpProxyClasses=/tmp/dump"}, S::Owner, false},
        {{"-Djdk.internal.lambda.dumpProxyClasses=/tmp/dump"}, S::Profile, false},
        // File names that are paths, a profile-only value from the owner.
        {{"-DignoreList=../../x.jar"}, S::Profile, false},
        {{"-DmergeModules=/outside/evil.jar"}, S::Profile, false},
        {{"-DFabricMcEmu=evil.Main"}, S::Owner, false},
        // Memory beyond the configured heap, sizes java cannot read.
        {{"-Xmx64G"}, S::Owner, false},
        {{"-Xms8G"}, S::Config, false},
        {{"-Xmx5000m"}, S::Profile, false},
        {{"-Xss8G"}, S::Owner, false},
        {{"-Xss2G"}, S::Owner, false, {uint64_t(64) << 30, uint64_t(128) << 30}},
        {{"-Xmx99999999999999999999G"}, S::Owner, false},
        {{"-Xmx"}, S::Owner, false},
        {{"-Xmx0"}, S::Config, false},
        {{"-Xmx4G;rm"}, S::Owner, false},
        {{"-XX:+AlwaysPreTouch"}, S::Owner, false, over_machine},
        {{"-XX:+AlwaysPreTouch"}, S::Config, false, over_machine},
    };
    for (const auto& c : cases) {
        Lines lines;
        // Every case uses "/pk" as its pack. Only the memory varies: "-XX:+AlwaysPreTouch" passes
        // with 4 of 16 GiB and is refused with 32 of 16.
        const auto out = sanitize_jvm_args(c.args, c.source, lines.sink(), "/pk", c.memory);
        // The cases have no names, so the printed argument list identifies them in a failure.
        const std::string name = testing::PrintToString(c.args);
        if (c.passes) {
            // Equality with the input also proves that pairs stay two arguments and that nothing
            // is rewritten, such as the spaces around the class name in FabricMcEmu.
            EXPECT_EQ(out, c.args) << name;
            EXPECT_TRUE(lines.lines.empty()) << name << testing::PrintToString(lines.lines);
        } else {
            EXPECT_TRUE(out.empty()) << name << " reached java";
            // A refusal without a line would leave the user with an argument that vanished for no
            // visible cause.
            EXPECT_FALSE(lines.lines.empty()) << name << " refused without a line";
        }
    }
}

// The launcher's own defaults go through the same walk as a user's list, so a stricter rule that
// drops one of them shows here.
TEST(SanitizeJvmArgs, BuiltinDefaultsPassWhole) {
    Lines lines;
    auto args = split_jvm_args(kBuiltinJvmArgs);
    // Changes to the built-in list have to be repeated here. The count also guards the comparison
    // below, which an empty list would pass.
    EXPECT_EQ(args.size(), 6u);
    EXPECT_EQ(sanitize_jvm_args(args, S::Config, lines.sink()), args);
    EXPECT_TRUE(lines.lines.empty());
}

// The G1 tuning set that server networks hand out needs its experimental
// unlock; it passes whole from every source.
TEST(SanitizeJvmArgs, CommonG1TuningSetPassesWhole) {
    // The unlock stands before G1NewSizePercent and G1MaxNewSizePercent; behind them it would come
    // too late, as a case of the Walk test shows.
    const std::string_view set =
        "-XX:+UseG1GC -XX:+ParallelRefProcEnabled -XX:MaxGCPauseMillis=200 "
        "-XX:+UnlockExperimentalVMOptions -XX:+DisableExplicitGC -XX:+AlwaysPreTouch "
        "-XX:G1NewSizePercent=30 -XX:G1MaxNewSizePercent=40 -XX:G1HeapRegionSize=8M "
        "-XX:G1ReservePercent=20 -XX:InitiatingHeapOccupancyPercent=15 -XX:SurvivorRatio=32 "
        "-XX:+PerfDisableSharedMem -XX:MaxTenuringThreshold=1";
    const auto args = split_jvm_args(set);
    // The text is put together from several literals. A space missing at a seam would fuse two
    // options and change the count.
    ASSERT_EQ(args.size(), 14u);
    for (S source : {S::Config, S::Profile, S::Owner}) {
        Lines lines;
        // The owner's deny-list runs first and its result goes into the walk, so both stages must
        // leave the set whole. No memory is passed, and "-XX:+AlwaysPreTouch" has to pass in that
        // case too.
        EXPECT_EQ(sanitize_jvm_args(owner_jvm_args_filter(set, lines.sink()), source, lines.sink(),
                                    "/pk"),
                  args);
        EXPECT_TRUE(lines.lines.empty()) << testing::PrintToString(lines.lines);
    }
}

// Follows an owner's text through its three stages: splitting with the deny-list, the first walk,
// and the second walk when the command is built.
TEST(OwnerJvmArgs, DenyListThenTwoWalksGiveTheSame) {
    Lines lines;
    // The separators are a space, a tab, a no-break space and a line feed. If the no-break space
    // did not split, "-Dezu.token=1" would hide inside the argument before it.
    auto owner =
        owner_jvm_args_filter(" -Xmx2G\t-javaagent:x.jar\u00a0-Dezu.token=1\n-JAVAAGENT:y  "
                              "--add-opens java.base/java.lang.invoke=cpw.mods.modlauncher ",
                              lines.sink());
    // Only the listed arguments go; the --add-opens pair stays in two pieces for the walk to join.
    EXPECT_EQ(owner, (std::vector<std::string>{"-Xmx2G", "--add-opens",
                                               "java.base/java.lang.invoke=cpw.mods.modlauncher"}));
    // This stage reports under its own reason, one line for each argument, and matches
    // "-JAVAAGENT" in capitals too.
    EXPECT_EQ(lines.lines,
              (std::vector<std::string>{"REJECTED owner jvm arg (deny-list): -javaagent:x.jar",
                                        "REJECTED owner jvm arg (deny-list): -Dezu.token=1",
                                        "REJECTED owner jvm arg (deny-list): -JAVAAGENT:y"}));
    // Clears the deny-list's lines so that the last check speaks of the two walks alone.
    lines.lines.clear();
    auto first = sanitize_jvm_args(owner, S::Owner, lines.sink());
    JavaCommand cmd;
    // Walks the arguments again while adding them to the command. The second pass must change
    // nothing, or the command would differ from what the first one approved.
    add_owner_jvm_args(cmd, first, lines.sink());
    EXPECT_EQ(cmd.args, first);
    EXPECT_EQ(cmd.args, owner);
    EXPECT_TRUE(lines.lines.empty());
}

TEST(SplitJvmArgs, UnicodeWhiteSpace) {
    // An em space separates like an ordinary one. Two ideographic spaces in a row give no empty
    // piece between b and c, and the line end at the back is dropped.
    EXPECT_EQ(split_jvm_args("  a\u2003b\u3000\u3000c\r\n"),
              (std::vector<std::string>{"a", "b", "c"}));
    // The byte 0xff is not valid UTF-8. It is kept as it stands, and splitting goes on behind it.
    EXPECT_EQ(split_jvm_args("\xff x"), (std::vector<std::string>{"\xff", "x"}));
    // Text of nothing but white space gives no arguments, not a single empty one.
    EXPECT_TRUE(split_jvm_args(" \t ").empty());
}

} // namespace
} // namespace ezu
