// The command-line play as scripts/run uses it: the launcher program itself,
// a child process with a home of its own, against the demo data of the test
// service on a port of its own (so that it runs beside scripts/run's demo). A first run logs
// in and plays the vanilla server; a second run restores the stored session
// and plays the Fabric one.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/devservice.h"
#include "support/test_files.h"
#include "support/test_home.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct CliRun {
    int code = -1;
    std::string output;
    // The child's /proc/<pid>/environ, read once it had logged in.
    std::string environ_after_login;
};

// `logged_in` says when the child has sent its log-in (its own output is
// buffered until it ends).
CliRun run_cli(const fs::path& out_file, const std::string& service, const std::string& instance,
               const std::function<bool()>& logged_in = {}) {
    auto out = open_for_overwrite(out_file);
    EXPECT_TRUE(out);
    if (!out) return {};
    SpawnRequest request;
    request.program = EZU_LAUNCHER_BIN;
    request.args = {"--cli", "--service", service, "--user", "player", "--instance", instance};
    request.stdout_fd = out->get();
    request.stderr_fd = out->get();
    auto child = spawn_process(request);
    EXPECT_TRUE(child);
    if (!child) return {};
    // While it runs: once it says it has logged in (the password was used),
    // what every user of the same uid reads of its environment.
    std::string environ_after_login;
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    for (;;) {
        auto code = child->wait_for(20ms);
        if (code && code->has_value())
            return {**code, testing_support::read_file(out_file), environ_after_login};
        if (!code || std::chrono::steady_clock::now() > deadline) break;
        if (environ_after_login.empty() && logged_in && logged_in()) {
            environ_after_login = testing_support::read_file(
                fs::path("/proc") / std::to_string(child->pid()) / "environ");
        }
    }
    (void)child->kill();
    (void)child->wait();
    return {-1, testing_support::read_file(out_file), environ_after_login};
}

TEST(CommandLinePlay, PlaysTheDemoServers) {
    testing_support::TestHome home;
    testing_support::ScopedEnv env;
    env.unset("EZU_JRE_DIR");
    env.set("EZU_PASSWORD", "secret-pw");
    // The child's data folder is the test's.
    env.set("EZU_GAME_DATA", home.data().native());
    testing_support::DevService service({"--demo", "--manifest-key", EZU_DEMO_MANIFEST_KEY});
    ASSERT_TRUE(service.ok());
    ASSERT_FALSE(service.add_user("player", "secret-pw").empty());

    const CliRun first = run_cli(home.root() / "first.txt", service.base_url(), "vanilla", [&] {
        return !service.requests("POST", "/api/auth/login").empty();
    });
    EXPECT_EQ(first.code, 0) << first.output;
    for (const char* line : {"вход выполнен: player", "игра запущена (pid", "Minecraft завершён"})
        EXPECT_NE(first.output.find(line), std::string::npos) << line << "\n" << first.output;
    EXPECT_EQ(first.output.find("secret-pw"), std::string::npos) << "the password is never shown";
    // Not in the launcher's own environment block either, which /proc shows
    // for the whole run whatever unsetenv did.
    EXPECT_NE(first.environ_after_login.find("EZU_GAME_DATA="), std::string::npos)
        << "the environment was read while the launcher ran";
    EXPECT_EQ(first.environ_after_login.find("secret-pw"), std::string::npos)
        << first.environ_after_login;
    // The game and its mods inherit the launcher's environment: the password
    // left it when it was read.
    const std::string report = testing_support::read_file(home.data() / "instances" / "vanilla" /
                                                          "profile" / "fakegame-report.json");
    EXPECT_NE(report.find("\"env\""), std::string::npos) << report;
    EXPECT_EQ(report.find("secret-pw"), std::string::npos) << report;
    EXPECT_EQ(report.find("EZU_PASSWORD"), std::string::npos) << report;

    env.unset("EZU_PASSWORD");
    const CliRun second = run_cli(home.root() / "second.txt", service.base_url(), "fabric");
    EXPECT_EQ(second.code, 0) << second.output;
    for (const char* line : {"сессия восстановлена: player", "Minecraft завершён"})
        EXPECT_NE(second.output.find(line), std::string::npos) << line << "\n" << second.output;
    const std::string log = testing_support::read_file(home.data() / "instances" / "fabric" /
                                                       "profile" / "minecraft.log");
    EXPECT_NE(log.find("net.fabricmc.loader.impl.launch.knot.KnotClient"), std::string::npos)
        << log;
}

} // namespace
} // namespace ezu
