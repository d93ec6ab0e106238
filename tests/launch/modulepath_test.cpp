// The bootstrap jars of a libraries folder and the joining of module paths.
#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "launch/modulepath.h"
#include "launch_fixtures.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// Every case builds a real folder and compares the result as a vector, so the order of the jars
// counts as much as the choice.
TEST(BootstrapModuleJars, NewestOfEachGroupThenTheVersionFile) {
    struct Case {
        std::string_view name;
        std::vector<std::string> files;    // below "libraries"
        std::string version_file;          // forge-version.json, "" = none
        std::vector<std::string> expected; // below "libraries"
    };
    // In the first case 2.1.24 beats 2.1.3 because 24 is greater than 3, and 10.0 beats 9.7;
    // comparing as text would pick the other jar both times. The files are listed with asm first,
    // yet securejarhandler leads the result. The suffix in 6.0-alpha-3 does not keep that version
    // from counting as 6. A jar with "-sources" in its name, or with its name in capitals, is not
    // taken for the library.
    const Case cases[] = {
        {"versions compare as dotted numbers",
         {"org/ow2/asm/asm/9.7/asm-9.7.jar", "org/ow2/asm/asm/10.0/asm-10.0.jar",
          "cpw/mods/securejarhandler/2.1.3/securejarhandler-2.1.3.jar",
          "cpw/mods/securejarhandler/2.1.24/securejarhandler-2.1.24.jar"},
         "",
         {"cpw/mods/securejarhandler/2.1.24/securejarhandler-2.1.24.jar",
          "org/ow2/asm/asm/10.0/asm-10.0.jar"}},
        {"jopt-simple only from 6 on",
         {"net/sf/jopt-simple/jopt-simple/5.0.4/jopt-simple-5.0.4.jar"},
         "",
         {}},
        {"jopt-simple 6 is taken",
         {"net/sf/jopt-simple/jopt-simple/5.0.4/jopt-simple-5.0.4.jar",
          "net/sf/jopt-simple/jopt-simple/6.0-alpha-3/jopt-simple-6.0-alpha-3.jar"},
         "",
         {"net/sf/jopt-simple/jopt-simple/6.0-alpha-3/jopt-simple-6.0-alpha-3.jar"}},
        {"only the exactly named jar counts",
         {"org/ow2/asm/asm/9.7/asm-9.7-sources.jar", "org/ow2/asm/asm/9.8/ASM-9.8.jar"},
         "",
         {}},
        {"table order whatever the listing",
         {"org/apache/logging/log4j/log4j-api/2.19.0/log4j-api-2.19.0.jar",
          "org/ow2/asm/asm/9.7/asm-9.7.jar",
          "cpw/mods/securejarhandler/2.1.24/securejarhandler-2.1.24.jar"},
         "",
         {"cpw/mods/securejarhandler/2.1.24/securejarhandler-2.1.24.jar",
          "org/ow2/asm/asm/9.7/asm-9.7.jar",
          "org/apache/logging/log4j/log4j-api/2.19.0/log4j-api-2.19.0.jar"}},
        {"version file libraries after the table, each once",
         {"org/ow2/asm/asm/9.7/asm-9.7.jar",
          "com/google/guava/guava/32.1.2-jre/guava-32.1.2-jre.jar",
          "g/h/art/1.0/art-1.0-natives-linux.jar"},
         R"({"libraries":[{"name":"org.ow2.asm:asm:9.7"},{"name":"com.google.guava:guava:32.1.2-jre"},)"
         R"({"name":"com.google.guava:guava:32.1.2-jre"},{"name":"a:b"},{"name":"x:missing:1"},)"
         R"({"name":"g.h:art:1.0:natives-linux"},{"name":"..:..:..:x"},{"name":7},"text"]})",
         {"org/ow2/asm/asm/9.7/asm-9.7.jar",
          "com/google/guava/guava/32.1.2-jre/guava-32.1.2-jre.jar",
          "g/h/art/1.0/art-1.0-natives-linux.jar"}},
        {"an older version named by the version file follows the newest",
         {"org/ow2/asm/asm/9.7/asm-9.7.jar", "org/ow2/asm/asm/9.8/asm-9.8.jar"},
         R"({"libraries":[{"name":"org.ow2.asm:asm:9.7"}]})",
         {"org/ow2/asm/asm/9.8/asm-9.8.jar", "org/ow2/asm/asm/9.7/asm-9.7.jar"}},
        {"a version file that is not JSON adds nothing",
         {"org/ow2/asm/asm/9.7/asm-9.7.jar"},
         "{",
         {"org/ow2/asm/asm/9.7/asm-9.7.jar"}},
    };
    // In the case with many library names, asm is already there from the table and guava is named
    // twice, so each appears once. A fourth part of the name goes to the end of the file name:
    // "g.h:art:1.0:natives-linux" becomes g/h/art/1.0/art-1.0-natives-linux.jar. Names with too
    // few parts, names without a file on disk and entries that are no objects add nothing and do
    // not stop the rest.
    for (const auto& c : cases) {
        // A fresh folder per case, since a jar left from the case before could win as the newest.
        TempDir tmp;
        // The version file is looked for beside the libraries folder, so both need a common
        // parent.
        const fs::path libs = tmp / "pack" / "libraries";
        // One byte is enough, because jars are chosen by path and not by content.
        for (const auto& f : c.files)
            write_file(libs / f, "x");
        // An empty string leaves the file out, which differs from the "{" case, where it exists
        // but cannot be parsed.
        if (!c.version_file.empty())
            write_file(tmp / "pack" / "forge-version.json", c.version_file);
        std::vector<std::string> got;
        for (const auto& jar : bootstrap_module_jars(libs))
            got.push_back(jar.lexically_relative(libs).generic_string());
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(BootstrapModuleJars, VersionFileOrder) {
    TempDir tmp;
    const fs::path libs = tmp / "pack" / "libraries";
    // Neither library belongs to the built-in table, so a jar in the result must come from a
    // version file.
    write_file(libs / "a/one/1/one-1.jar", "x");
    write_file(libs / "a/two/1/two-1.jar", "x");
    // The Forge file is read first; an unreadable one is passed over.
    fs::create_directories(tmp / "pack" / "forge-version.json");
    write_file(tmp / "pack" / "neoforge-version.json", R"({"libraries":[{"name":"a:one:1"}]})");
    write_file(tmp / "pack" / "version.json", R"({"libraries":[{"name":"a:two:1"}]})");
    auto jars = bootstrap_module_jars(libs);
    // The NeoForge file answers and version.json is not added to it; otherwise two-1.jar would be
    // here too.
    EXPECT_EQ(jars, (std::vector<fs::path>{libs / "a/one/1/one-1.jar"}));
    // A libraries folder that does not exist gives an empty list and no error.
    EXPECT_TRUE(bootstrap_module_jars(tmp / "none").empty());
}

TEST(JoinModulePath, NewJarsOnlyWhenNotThereYet) {
    struct Case {
        std::string_view name;
        // The path that is already set. Jars go behind it, joined with colons.
        std::string value;
        std::vector<fs::path> jars;
        std::string expected;
    };
    // "/l//./a.jar" and "/l/a.jar" are one file, so the second is dropped. The last case compares
    // in the same way but leaves the given value untouched: "/l/./a.jar" stays as written, a.jar
    // counts as present, and only ":/l/b.jar" is appended.
    const Case cases[] = {
        {"empty value", "", {"/l/a.jar", "/l/b.jar"}, "/l/a.jar:/l/b.jar"},
        {"the same file twice", "", {"/l/a.jar", "/l//./a.jar"}, "/l/a.jar"},
        {"case tells files apart", "", {"/L/A.jar", "/l/a.jar"}, "/L/A.jar:/l/a.jar"},
        {"value without jars", "x.jar", {}, "x.jar"},
        {"value kept as it stands", "/l/./a.jar", {"/l/a.jar", "/l/b.jar"}, "/l/./a.jar:/l/b.jar"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(join_module_path(c.value, c.jars), c.expected) << c.name;
    // The key used for comparing drops doubled slashes and "." parts but keeps the case of
    // letters.
    EXPECT_EQ(path_key("/g//p/./X.JAR"), "/g/p/X.JAR");
}

} // namespace
} // namespace ezu
