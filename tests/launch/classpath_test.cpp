// The library class path of generated packs.
#include <algorithm>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "launch/classpath.h"
#include "launch_fixtures.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// Builds small library trees in temporary folders and checks which jars library_classpath selects
// and in what order. The first test covers the path rules alone, without files: the group comes
// from the folders and the classifier from the file name. make_pack then writes the shared jar
// list, forwards or reversed, and relative strips the pack folder so that packs in different
// places can be compared. The remaining tests cover absent folders, symbolic links and the joining
// of paths into one text.
TEST(JarCoords, GroupPathAndClassifier) {
    struct Case {
        std::string_view name;
        std::string_view rel; // below "libraries"
        std::optional<std::string> group;
        std::optional<std::string> classifier;
    };
    // The group is the folder path above the version folder, so a jar with too few folders above
    // it has none. The classifier is what follows artifact and version: after lwjgl-3.3.1- remains
    // natives-linux, while 31.1-jre is the whole name of the version folder and leaves nothing.
    const Case cases[] = {
        {"natives", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar", "org/lwjgl/lwjgl",
         "natives-linux"},
        {"plain", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar", "org/lwjgl/lwjgl", std::nullopt},
        {"version with suffix", "com/google/guava/guava/31.1-jre/guava-31.1-jre.jar",
         "com/google/guava/guava", std::nullopt},
        {"version glued to more text", "a/b/1.0/b-1.0x.jar", "a/b", std::nullopt},
        {"dash with nothing after", "a/b/1.0/b-1.0-.jar", "a/b", std::nullopt},
        {"directly below", "x.jar", std::nullopt, std::nullopt},
        {"one folder below", "loose/x.jar", std::nullopt, std::nullopt},
    };
    const fs::path libs = "/p/libraries";
    for (const auto& c : cases) {
        EXPECT_EQ(jar_group_path(libs / c.rel, libs), c.group) << c.name;
        if (c.group) {
            EXPECT_EQ(jar_maven_coords(libs / c.rel), c.classifier) << c.name;
        }
    }
    EXPECT_EQ(jar_group_path("/elsewhere/a/b/1/b-1.jar", libs), std::nullopt);
}

// Eight of these files belong in the class path. The Windows and macOS natives, the two older art
// versions, the nameless .jar and the text file drop out.
const std::vector<std::string> kPackJars = {
    "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
    "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
    "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux-arm64.jar",
    "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar",
    "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-macos.jar",
    "com/x/art/1.0.9/art-1.0.9.jar",
    "com/x/art/1.0.10/art-1.0.10.jar",
    "com/x/art/1.0.2/art-1.0.2.jar",
    "com/google/guava/guava/31.1-jre/guava-31.1-jre.jar",
    "UPPER/X/1/X-1.JAR",
    "a/b/1/.jar",
    "a/b/1/readme.txt",
    "direct.jar",
    "loose/one.jar",
};

// Creation order can change the order in which a folder lists its entries, and reversed lets a
// test show that the result does not depend on it.
fs::path make_pack(const fs::path& root, bool reversed) {
    std::vector<std::string> jars = kPackJars;
    if (reversed) std::reverse(jars.begin(), jars.end());
    for (const auto& j : jars)
        write_file(root / "libraries" / j, testing_support::empty_jar(j));
    write_file(root / "client.jar", testing_support::empty_jar("client"));
    return root;
}

std::vector<std::string> relative(const std::vector<fs::path>& jars, const fs::path& pack) {
    std::vector<std::string> out;
    for (const auto& j : jars)
        out.push_back(j.lexically_relative(pack).generic_string());
    return out;
}

TEST(LibraryClasspath, SelectionOrderAndLinuxNatives) {
    TempDir tmp;
    fs::path pack = make_pack(tmp / "pack", false);
    // Uppercase comes before lowercase, and '-' before '.', which puts the natives ahead of the
    // plain lwjgl jar. Jars without a group follow the grouped ones, and the game jar closes the
    // list.
    const std::vector<std::string> expected = {
        "libraries/UPPER/X/1/X-1.JAR",
        "libraries/com/google/guava/guava/31.1-jre/guava-31.1-jre.jar",
        // Versions compare as numbers: 1.0.10 is the newest of 1.0.2, 1.0.9, 1.0.10.
        "libraries/com/x/art/1.0.10/art-1.0.10.jar",
        "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux-arm64.jar",
        "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
        "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
        "libraries/direct.jar",
        "libraries/loose/one.jar",
        "client.jar",
    };
    EXPECT_EQ(relative(library_classpath(pack), pack), expected);

    // Made in the opposite order, the same files give the same class path.
    fs::path other = make_pack(tmp / "other", true);
    EXPECT_EQ(relative(library_classpath(other), other), expected);
}

TEST(LibraryClasspath, MissingPiecesGiveFewerJars) {
    TempDir tmp;
    EXPECT_TRUE(library_classpath(tmp / "none").empty());
    // The content is no ZIP archive and the jar is still listed, so selection goes by path.
    write_file(tmp / "p" / "libraries" / "g" / "a" / "1" / "a-1.jar", "x");
    EXPECT_EQ(relative(library_classpath(tmp / "p"), tmp / "p"),
              (std::vector<std::string>{"libraries/g/a/1/a-1.jar"}))
        << "no client.jar: no game jar";
}

TEST(LibraryClasspath, LinkedFoldersAreNotEntered) {
    TempDir tmp;
    write_file(tmp / "outside" / "evil" / "1" / "evil-1.jar", "x");
    fs::create_directories(tmp / "p" / "libraries" / "g");
    // If followed, the link would yield g/link/evil/1/evil-1.jar, a path with the usual group and
    // version folders, so an empty result shows that it was not entered.
    fs::create_directory_symlink(tmp / "outside", tmp / "p" / "libraries" / "g" / "link");
    EXPECT_TRUE(library_classpath(tmp / "p").empty());
}

TEST(ClasspathText, JoinedWithColonByteForByte) {
    // The byte \xff is not valid UTF-8, so a conversion of the path on the way would change the
    // text.
    EXPECT_EQ(classpath_text({"/a/x.jar", "/b/\xff.jar"}), "/a/x.jar:/b/\xff.jar");
    EXPECT_EQ(classpath_text({}), "");
}

} // namespace
} // namespace ezu
