// open_url for links from the service: what is refused for real, and what
// an accepted link becomes, seen by a stand-in xdg-open placed first on
// PATH that records its arguments (no browser is ever opened).
#include "platform/open_url.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/test_home.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Puts a recording script named xdg-open ahead of any other on PATH. A test calls open_url and
// then looks at `record`: the file's existence shows that the program was started, its contents
// what it was given.
class OpenUrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        bin = home.root() / "bin";
        record = home.root() / "xdg-open.args";
        fs::create_directories(bin);
        // One line with the argument count, then each argument between
        // markers, written in one go at the end so a half-written file is
        // never read.
        std::ofstream script(bin / "xdg-open");
        // For a single argument U the file reads "1", then "<U>", each on its own line. The paths
        // stand in single quotes within the script, so the home's path must not contain one.
        script << "#!/bin/sh\n"
               << "{ echo \"$#\"; for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done; } > '"
               << record.native() << ".tmp'\n"
               << "mv '" << record.native() << ".tmp' '" << record.native() << "'\n";
        // Closing flushes the text and drops the write handle before the script is run; Linux can
        // refuse to execute a file that is still open for writing.
        script.close();
        ::chmod((bin / "xdg-open").c_str(), 0755);
        const char* path = std::getenv("PATH");
        // The old PATH stays behind the new directory because the script itself needs mv from it.
        env.set("PATH", bin.native() + ":" + (path ? path : "/usr/bin:/bin"));
    }

    // What the stand-in recorded, waiting up to ten seconds for it.
    std::string recorded() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        // If the file never came, the stream does not open and the result is empty, so the
        // caller's comparison fails instead of hanging.
        std::ifstream in(record);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testing_support::TestHome home;
    testing_support::ScopedEnv env;
    fs::path bin, record;
};

TEST_F(OpenUrlTest, RefusesEverythingButWebLinks) {
    struct Case {
        std::string_view name;
        std::string url;
        std::string log_scheme;
    };
    const Case cases[] = {
        {"a local file", "file:///etc/passwd", "file"},
        {"script", "javascript:alert(1)", "javascript"},
        {"a bare path", "/etc/passwd", "none"},
        {"a relative path", "passwd", "none"},
        {"an option for xdg-open", "--help", "none"},
        {"a scheme without its slashes", "http:example.com", "http"},
        {"only the scheme", "https://", "https"},
        {"a line break inside", "https://pay.example/\nfile:///etc/passwd", "https"},
        {"empty", "", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(is_web_url(c.url));
        CaptureStderr();
        auto r = open_url(c.url);
        std::string log = GetCapturedStderr();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "refused: not an http or https link");
        // Comparing the whole log shows that only the scheme is written, not the refused link
        // itself.
        EXPECT_EQ(log, "open_url: refused a link that is not http or https (scheme: " +
                           c.log_scheme + ")\n");
    }
    // A script started by mistake would write its file a little later, so an immediate check could
    // miss it. One wait after the loop serves all the cases.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(record)) << "xdg-open was started for a refused link";
}

TEST_F(OpenUrlTest, HandsAWebLinkToXdgOpenAsOneArgumentWithoutAShell) {
    struct Case {
        std::string_view name;
        std::string url;
    };
    // A shell would split the first link at ";" and run what stands in "$(...)" and the
    // backquotes. The second must be accepted and passed on with its capitals unchanged.
    const Case cases[] = {
        {"a payment link with shell characters",
         "https://pay.example/p?id=1&sum=300;$(touch /tmp/x)`id` 'q' \"d\" *"},
        {"upper-case scheme", "HTTP://EXAMPLE.COM/Pay"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, recorded() would find the previous case's file and return at once.
        fs::remove(record);
        EXPECT_TRUE(is_web_url(c.url));
        auto r = open_url(c.url);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(recorded(), "1\n<" + c.url + ">\n");
    }
}

TEST_F(OpenUrlTest, AMissingXdgOpenIsAnError) {
    env.set("PATH", (home.root() / "empty").native());
    auto r = open_url("https://pay.example/");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("xdg-open")) << r.error().to_string();
}

} // namespace
} // namespace ezu
