// The application-data folders and the install-location record, under
// environments made per case.
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/install_location.h"
#include "platform/known_folders.h"
#include "support/test_home.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TestHome;

// Checks how the application-data folders follow from environment variables, and how the install
// record kept below the roaming folder is read back. Each table row sets up its own environment or
// home before asking. Absence is reported as an empty optional throughout, whether a variable, the
// record or usable content is what's lacking.
TEST(KnownFolders, FollowHomeAndXdgVariables) {
    struct Case {
        std::string_view name;
        std::optional<std::string> home, data_home, config_home;
        std::optional<AppDataFolders> expected;
    };
    // An XDG variable counts only when it holds an absolute path; otherwise the default below HOME
    // is used. HOME itself must be absolute even when both XDG variables would suffice: "/d" and
    // "/c" without it still give nothing.
    const Case cases[] = {
        {"defaults under home", "/h", std::nullopt, std::nullopt,
         AppDataFolders{"/h/.local/share", "/h/.config"}},
        {"xdg variables win", "/h", "/d", "/c", AppDataFolders{"/d", "/c"}},
        {"empty xdg variables ignored", "/h", "", "",
         AppDataFolders{"/h/.local/share", "/h/.config"}},
        {"relative xdg variables ignored", "/h", "d", "c",
         AppDataFolders{"/h/.local/share", "/h/.config"}},
        {"no home", std::nullopt, "/d", "/c", std::nullopt},
        {"empty home", "", "/d", "/c", std::nullopt},
        {"relative home", "h", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        ScopedEnv env;
        // Keeps unset and empty apart: nullopt removes the variable, while "" leaves it present
        // with no text.
        auto put = [&](const char* name, const std::optional<std::string>& v) {
            if (v)
                env.set(name, *v);
            else
                env.unset(name);
        };
        put("HOME", c.home);
        put("XDG_DATA_HOME", c.data_home);
        put("XDG_CONFIG_HOME", c.config_home);
        auto got = app_data_folders();
        // Stops the test on a mismatch, so inside the branch below a result implies an expected
        // value that can be dereferenced.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->local, c.expected->local) << c.name;
            EXPECT_EQ(got->roaming, c.expected->roaming) << c.name;
        }
    }
}

TEST(InstallLocation, ReadsTheOneLineRecord) {
    struct Case {
        std::string_view name;
        std::optional<std::string> content; // none: no record at all
        std::optional<fs::path> expected;
    };
    // One line end is dropped and other bytes stay as they are. At the limit, "/" plus 2047
    // letters makes 2048 bytes and is accepted; one letter more is refused outright, not cut
    // short. The NUL row passes the length 6 explicitly, because building the string from the bare
    // literal would stop after "/opt".
    const Case cases[] = {
        {"missing", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt},
        {"only a line end", "\n", std::nullopt},
        {"plain", "/opt/ezu", fs::path("/opt/ezu")},
        {"line end dropped", "/opt/ezu\n", fs::path("/opt/ezu")},
        {"crlf dropped", "/opt/ezu\r\n", fs::path("/opt/ezu")},
        {"spaces kept", " /opt/my games ", fs::path(" /opt/my games ")},
        {"non-UTF-8 bytes kept", "/opt/\xff", fs::path("/opt/\xff")},
        {"at the 2048-byte limit", "/" + std::string(2047, 'a'),
         fs::path("/" + std::string(2047, 'a'))},
        {"over the limit", "/" + std::string(2048, 'a'), std::nullopt},
        {"holding a NUL", std::string("/opt\0x", 6), std::nullopt},
    };
    for (const Case& c : cases) {
        TestHome home;
        auto file = install_location_file();
        ASSERT_TRUE(file) << c.name;
        EXPECT_EQ(*file, home.roaming() / "ezu-launcher" / "InstallLocation") << c.name;
        // The row without content creates neither folder nor file, so it covers a record whose
        // parent is missing too.
        if (c.content) {
            fs::create_directories(file->parent_path());
            std::ofstream(*file, std::ios::binary) << *c.content;
        }
        EXPECT_EQ(registry_install_location(), c.expected) << c.name;
    }
}

TEST(InstallLocation, UnreadableOrWithoutHomeIsNone) {
    TestHome home;
    auto file = install_location_file();
    ASSERT_TRUE(file);
    // A folder where the record should be cannot be read as one.
    fs::create_directories(*file);
    EXPECT_EQ(registry_install_location(), std::nullopt);

    ScopedEnv env;
    // Removing HOME is enough to lose the path, whatever the XDG variables hold, and the reader
    // then has no file to look for.
    env.unset("HOME");
    EXPECT_EQ(install_location_file(), std::nullopt);
    EXPECT_EQ(registry_install_location(), std::nullopt);
}

} // namespace
} // namespace ezu
