// The library lists of install profiles and version files.
#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "launch/install_profile.h"
#include "launch_fixtures.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// Both readers run on the same file in each case, so a list meant for one must add nothing to the
// other's result.
TEST(InstallProfile, LibraryAndProcessorPaths) {
    struct Case {
        std::string_view name;
        std::string json; // "" = no file
        std::set<std::string> libraries;
        std::set<std::string> processors;
    };
    // Entries of the wrong kind are skipped one by one and do not spoil the rest of the list. For
    // processors, "g:a:1.0@zip" sets the file ending, an empty classifier as in "g:a:1.0::x"
    // counts as none and gives g/a/1.0/a-1.0.jar, and "g:a" has no version and yields no path. A
    // class path that is a text instead of a list is ignored.
    const Case cases[] = {
        {"artifact and classifiers",
         R"({"libraries":[{"downloads":{"artifact":{"path":"a/b/1/b-1.jar"},"classifiers":)"
         R"({"natives-linux":{"path":"a/b/1/b-1-natives-linux.jar"},"sources":{"url":"u"}}}},)"
         R"({"name":"only:a:name"},{"downloads":{"artifact":{"path":7}}},"text",)"
         R"({"downloads":{"artifact":{"path":"a/b/1/b-1.jar"}}}]})",
         {"a/b/1/b-1.jar", "a/b/1/b-1-natives-linux.jar"},
         {}},
        {"processor jar and class path",
         R"({"processors":[{"jar":"net.minecraftforge:binarypatcher:1.1.1:fatjar","classpath":)"
         R"(["net.sf.jopt-simple:jopt-simple:5.0.4","de.siegmar:fastcsv:2.0.0",7]},)"
         R"({"jar":"g:a:1.0@zip"},{"jar":"g:a:1.0::x"},{"jar":"g:a"},{"classpath":"g:b:1"}]})",
         {},
         {"net/minecraftforge/binarypatcher/1.1.1/binarypatcher-1.1.1-fatjar.jar",
          "net/sf/jopt-simple/jopt-simple/5.0.4/jopt-simple-5.0.4.jar",
          "de/siegmar/fastcsv/2.0.0/fastcsv-2.0.0.jar", "g/a/1.0/a-1.0.zip", "g/a/1.0/a-1.0.jar"}},
        {"lists of another kind", R"({"libraries":{"x":1},"processors":"p"})", {}, {}},
        {"not JSON", "{\"libraries\":[", {}, {}},
        {"no file", "", {}, {}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path file = tmp / "forge-install_profile.json";
        // A missing file has to act like a broken one: nothing is added and nothing fails.
        if (!c.json.empty()) write_file(file, c.json);
        // Added to what the set already holds.
        std::set<std::string> libraries = {"x/earlier.jar"};
        // The caller can collect several files into one set, so the entry already there must
        // survive, also when the file cannot be read.
        add_profile_libraries(file, libraries);
        std::set<std::string> expected = c.libraries;
        expected.insert("x/earlier.jar");
        EXPECT_EQ(libraries, expected) << c.name;
        std::set<std::string> processors;
        profile_processor_jars(file, processors);
        EXPECT_EQ(processors, c.processors) << c.name;
    }
}

} // namespace
} // namespace ezu
