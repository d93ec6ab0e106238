// Hand-over to the host program: where it is looked for, the guard that
// keeps the host from handing over again, and a failed start that carries on.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "platform/handover.h"
#include "platform/run_capture.h"
#include "support/test_home.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

void touch(const fs::path& p, fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\nexit 0\n";
    fs::permissions(p, perms);
}

TEST(Handover, HostIsTakenBesideThenOneFolderUpButNeverItself) {
    struct Case {
        std::string_view name;
        std::vector<std::string> files; // relative to the temporary folder
        std::string self;
        std::string host;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"beside wins over the parent",
         {"app/bin/host", "app/host"},
         "app/bin/launcher",
         "host",
         "app/bin/host"},
        {"parent when none beside", {"app/host"}, "app/bin/launcher", "host", "app/host"},
        {"itself is no host", {"app/bin/host"}, "app/bin/host", "host", std::nullopt},
        {"itself beside, the parent's taken",
         {"app/bin/host", "app/host"},
         "app/bin/host",
         "host",
         "app/host"},
        {"none", {}, "app/bin/launcher", "host", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        for (const auto& f : c.files)
            touch(tmp.path() / f);
        auto found = find_host_program(tmp.path() / c.self, c.host);
        if (c.want) {
            ASSERT_TRUE(found) << c.name;
            EXPECT_EQ(*found, tmp.path() / *c.want) << c.name;
        } else {
            EXPECT_FALSE(found) << c.name << ": " << found->native();
        }
    }
}

TEST(Handover, GuardVariablesSuppressItEvenWhenEmpty) {
    TempDir tmp;
    touch(tmp.path() / "bin" / "host");
    for (const char* var : {"EZU_REEXEC_GUARD", "EZU_INSTALL_ROOT"}) {
        testing_support::ScopedEnv env;
        env.unset("EZU_REEXEC_GUARD");
        env.unset("EZU_INSTALL_ROOT");
        env.set(var, "");
        auto handed =
            hand_over_to_host({.host_name = "host", .self_exe = tmp.path() / "bin" / "l"});
        EXPECT_EQ(handed.outcome, HandoverOutcome::Suppressed) << var;
    }
}

TEST(Handover, HostThatCannotRunIsAFailedStartAndTheSecondCandidateIsNotTried) {
    TempDir tmp;
    testing_support::ScopedEnv env;
    env.unset("EZU_REEXEC_GUARD");
    env.unset("EZU_INSTALL_ROOT");
    touch(tmp.path() / "bin" / "host", fs::perms::owner_read | fs::perms::owner_write);
    touch(tmp.path() / "host");
    auto handed = hand_over_to_host({.host_name = "host", .self_exe = tmp.path() / "bin" / "l"});
    EXPECT_EQ(handed.outcome, HandoverOutcome::StartFailed);
    EXPECT_EQ(handed.host, tmp.path() / "bin" / "host");
}

// The real road: the launcher starts the host (a link to the probe named
// like the host) and ends with 0; the host, which finds a host beside the
// same path in turn, sees the guard and does not start another one.
TEST(Handover, HostStartsOnceWithTheGuardAndDoesNotHandOverAgain) {
    TempDir tmp;
    testing_support::ScopedEnv env;
    env.unset("EZU_REEXEC_GUARD");
    env.unset("EZU_INSTALL_ROOT");
    fs::create_directories(tmp.path() / "bin");
    fs::create_symlink(EZU_PLATFORM_PROBE, tmp.path() / "bin" / "ezu-test-host");
    fs::path out = tmp.path() / "host-runs.txt";
    fs::path self = tmp.path() / "bin" / "launcher";
    env.set("EZU_PROBE_OUT", out.native());
    env.set("EZU_PROBE_SELF", self.native());

    SpawnRequest req;
    req.program = EZU_PLATFORM_PROBE;
    req.args = {"handover", self.native(), "ezu-test-host"};
    auto run = run_and_capture(req, 20s);
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_EQ(run->exit_status, 0) << run->err;
    EXPECT_EQ(run->out, "started\n");

    auto read = [&] {
        std::ifstream in(out);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (read().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // Time for a second host to show up, if the guard were broken.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(read(), "host guard=1 outcome=suppressed\n");
}

} // namespace
} // namespace ezu
