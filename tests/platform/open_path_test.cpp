// Opening a path with the user's program, against stand-in openers on PATH:
// the one argument it gets, an opener that finds nothing to open with, one
// that keeps running (a viewer), and a path that does not exist.
#include "platform/open_path.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "support/test_home.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OpenPath : public ::testing::Test {
protected:
    // An `xdg-open` on PATH running `body`; "$1" is what it was given.
    void opener(const std::string& body) {
        const fs::path bin = dir.path() / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\n" << body << "\n";
        ::chmod((bin / "xdg-open").c_str(), 0755);
        const char* path = std::getenv("PATH");
        env.set("PATH", bin.native() + ":" + (path ? path : "/usr/bin:/bin"));
    }

    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
};

TEST_F(OpenPath, TheOpenersVerdictDecides) {
    const fs::path target = dir.path() / "папка с пробелом; $(touch x)";
    fs::create_directories(target);
    const fs::path got = dir.path() / "argument";
    struct Case {
        std::string name;
        std::string body;
        bool ok;
    };
    const Case cases[] = {
        {"a program took it", "printf '%s' \"$1\" > '" + got.native() + "'", true},
        {"nothing to open it with", "exit 3", false},
        {"a viewer still running when the wait ends", "sleep 5", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opener(c.body);
        auto opened = open_path(target, 500ms);
        EXPECT_EQ(opened.has_value(), c.ok) << (opened ? "" : opened.error().to_string());
        if (!c.ok) {
            EXPECT_NE(opened.error().to_string().find("code 3"), std::string::npos);
        }
    }
    // The one argument, absolute and whole.
    std::ifstream in(got);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), target.native());

    opener("exit 0");
    auto missing = open_path(dir.path() / "nowhere", 500ms);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

} // namespace
} // namespace ezu
