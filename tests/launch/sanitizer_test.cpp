// The JVM-argument sanitiser's decisions, as tables.
#include <gtest/gtest.h>

#include "launch/sanitizer.h"
#include "model/config.h"

namespace ezu {
namespace {

using S = JvmArgSource;

struct Lines {
    std::vector<std::string> lines;
    RejectSink sink() {
        return [this](std::string_view reason, std::string_view arg) {
            lines.push_back(std::string(reason) + ": " + std::string(arg));
        };
    }
};

TEST(JudgeJvmArg, Decisions) {
    struct Case {
        std::string_view name;
        std::string_view arg;
        S source;
        bool allowed;
        std::string_view reason;
    };
    const std::string_view deadly = "REJECTED jvm arg (deadly)";
    const std::string_view not_listed = "REJECTED jvm arg (not whitelisted)";
    const std::string_view path = "REJECTED jvm arg (class or module path)";
    const Case cases[] = {
        {"empty", "", S::Profile, false, ""},
        {"leading slash", "/etc/x", S::Profile, false, ""},
        {"value", "1024m", S::Config, true, ""},
        {"value from a profile", "cpw.mods.bootstraplauncher.BootstrapLauncher", S::Profile, true,
         ""},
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
        {"property", "-Dfoo=bar", S::Owner, true, ""},
        {"no-lookups property is fine", "-Dlog4j2.formatMsgNoLookups=true", S::Owner, true, ""},
        {"jndi trust", "-Dcom.sun.jndi.ldap.object.trustURLCodebase=true", S::Owner, false,
         "REJECTED -D prop (dangerous)"},
        {"agent settings from the profile", "-Dauthlibinjector.yggdrasil.prefetched=x", S::Profile,
         false, "REJECTED -D prop (dangerous)"},
        {"agent settings from the owner", "-DAuthlibInjector.debug=all", S::Owner, false,
         "REJECTED -D prop (dangerous)"},
        {"module path from a profile", "-p=/x.jar", S::Profile, true, ""},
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
    };
    for (const auto& c : cases) {
        ArgVerdict v = judge_jvm_arg(c.arg, c.source);
        EXPECT_EQ(v.allowed, c.allowed) << c.name;
        EXPECT_EQ(v.reason, c.reason) << c.name;
    }
}

TEST(SanitizeJvmArgs, Walk) {
    struct Case {
        std::string_view name;
        std::vector<std::string> in;
        S source;
        std::vector<std::string> out;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"plain list",
         {"-Xmx4G", "-XX:+UseG1GC", "-Dfoo=bar"},
         S::Config,
         {"-Xmx4G", "-XX:+UseG1GC", "-Dfoo=bar"},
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
         {"-cp", "C:\\game\\x.jar"},
         {}},
        {"module path pair from the profile",
         {"-p", "/l/a.jar:/l/b.jar"},
         S::Profile,
         {"-p", "/l/a.jar:/l/b.jar"},
         {}},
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
        {"upper-case -P is no pair flag", {"-P", "1024m"}, S::Profile, {"-P", "1024m"}, {}},
        {"silent value refusal still gets the walk's line",
         {"C:\\game\\x.jar", "1024m"},
         S::Profile,
         {"1024m"},
         {"REJECTED jvm arg: C:\\game\\x.jar"}},
        {"owner main class smuggled after a flag",
         {"-Xmx2G", "evil.Main"},
         S::Owner,
         {"-Xmx2G"},
         {"REJECTED owner jvm arg (stand-alone value): evil.Main", "REJECTED jvm arg: evil.Main"}},
    };
    for (const auto& c : cases) {
        Lines lines;
        EXPECT_EQ(sanitize_jvm_args(c.in, c.source, lines.sink()), c.out) << c.name;
        EXPECT_EQ(lines.lines, c.lines) << c.name;
    }
}

TEST(SanitizeJvmArgs, BuiltinDefaultsPassWhole) {
    Lines lines;
    auto args = split_jvm_args(kBuiltinJvmArgs);
    EXPECT_EQ(args.size(), 6u);
    EXPECT_EQ(sanitize_jvm_args(args, S::Config, lines.sink()), args);
    EXPECT_TRUE(lines.lines.empty());
}

TEST(OwnerJvmArgs, DenyListThenTwoWalksGiveTheSame) {
    Lines lines;
    auto owner =
        owner_jvm_args_filter(" -Xmx2G\t-javaagent:x.jar\u00a0-Dezu.token=1\n-JAVAAGENT:y  "
                              "--add-opens java.base/java.lang.invoke=cpw.mods.modlauncher ",
                              lines.sink());
    EXPECT_EQ(owner, (std::vector<std::string>{"-Xmx2G", "--add-opens",
                                               "java.base/java.lang.invoke=cpw.mods.modlauncher"}));
    EXPECT_EQ(lines.lines,
              (std::vector<std::string>{"REJECTED owner jvm arg (deny-list): -javaagent:x.jar",
                                        "REJECTED owner jvm arg (deny-list): -Dezu.token=1",
                                        "REJECTED owner jvm arg (deny-list): -JAVAAGENT:y"}));
    lines.lines.clear();
    auto first = sanitize_jvm_args(owner, S::Owner, lines.sink());
    JavaCommand cmd;
    add_owner_jvm_args(cmd, first, lines.sink());
    EXPECT_EQ(cmd.args, first);
    EXPECT_EQ(cmd.args, owner);
    EXPECT_TRUE(lines.lines.empty());
}

TEST(SplitJvmArgs, UnicodeWhiteSpace) {
    EXPECT_EQ(split_jvm_args("  a\u2003b\u3000\u3000c\r\n"),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(split_jvm_args("\xff x"), (std::vector<std::string>{"\xff", "x"}));
    EXPECT_TRUE(split_jvm_args(" \t ").empty());
}

} // namespace
} // namespace ezu
