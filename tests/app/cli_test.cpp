// The command-line play as scripts/run uses it: the launcher program itself,
// a child process with a home of its own, against the demo data of the test
// service on a port of its own (so that it runs beside scripts/run's demo). A first run logs
// in and plays the vanilla server; a second run restores the stored session
// and plays the Fabric one.
#include <sys/mount.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/devservice.h"
#include "support/test_files.h"
#include "support/test_home.h"
#include "updater/storage_move.h"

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
               const std::function<bool()>& logged_in = {},
               const std::vector<std::pair<std::string, std::string>>& env = {}) {
    auto out = open_for_overwrite(out_file);
    EXPECT_TRUE(out);
    if (!out) return {};
    SpawnRequest request;
    request.program = EZU_LAUNCHER_BIN;
    request.args = {"--cli", "--service", service, "--user", "player", "--instance", instance};
    request.stdout_fd = out->get();
    request.stderr_fd = out->get();
    request.env_set = env;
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

// Requests that fetch bytes of a pack or of a runtime (not its manifest).
size_t downloads(testing_support::DevService& service) {
    size_t n = 0;
    for (const auto& e : service.log()) {
        const std::string path = e.value("path", "");
        if (path.find("/files/") != std::string::npos ||
            path.find("/files-batch") != std::string::npos ||
            (path.starts_with("/api/launcher/runtime/") && path.ends_with(".zip")))
            ++n;
    }
    return n;
}

// A real synced pack and its runtime, moved with the whole install root to
// another file system (a tmpfs where the test may mount one), play from the
// new root without fetching a byte again.
TEST(CommandLinePlay, AMovedInstallPlaysWithoutDownloading) {
    testing_support::TestHome home;
    testing_support::ScopedEnv env;
    env.unset("EZU_JRE_DIR");
    env.unset("EZU_GAME_DATA");
    env.set("EZU_PASSWORD", "secret-pw");
    testing_support::DevService service({"--demo", "--manifest-key", EZU_DEMO_MANIFEST_KEY});
    ASSERT_TRUE(service.ok());
    ASSERT_FALSE(service.add_user("player", "secret-pw").empty());

    const fs::path old_root = home.root() / "old" / "quorvel";
    const auto env_for = [](const fs::path& root) {
        return std::vector<std::pair<std::string, std::string>>{
            {"EZU_INSTALL_ROOT", root.native()}, {"EZU_GAME_DATA", (root / "game_data").native()}};
    };
    const CliRun first =
        run_cli(home.root() / "first.txt", service.base_url(), "vanilla", {}, env_for(old_root));
    ASSERT_EQ(first.code, 0) << first.output;
    ASSERT_GT(downloads(service), 0u) << "the first play fetches the pack";

    const fs::path other = home.root() / "other";
    fs::create_directories(other);
    const bool mounted = ::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=256m") == 0;
    updater::StorageMoveInput input{old_root, other, {}};
    if (!mounted) {
        std::cerr << "[ note ] no tmpfs could be mounted; the copy runs on one file system\n";
        input.hooks.force_copy = true;
    }
    std::string failure;
    std::optional<fs::path> moved;
    updater::run_storage_move(input,
                              [&](updater::StorageMoveEvent e) {
                                  if (auto* f = std::get_if<updater::storage_event::Failed>(&e))
                                      failure = f->text;
                                  if (auto* d = std::get_if<updater::storage_event::Done>(&e))
                                      moved = d->root;
                              },
                              {});
    ASSERT_TRUE(moved) << failure;
    EXPECT_EQ(*moved, other / "quorvel");
    // The old root stays until the next start; playing from the new one must
    // not lean on it.
    fs::rename(old_root, home.root() / "old" / "set-aside");

    service.clear_log();
    env.unset("EZU_PASSWORD");
    const CliRun second =
        run_cli(home.root() / "second.txt", service.base_url(), "vanilla", {}, env_for(*moved));
    EXPECT_EQ(second.code, 0) << second.output;
    EXPECT_NE(second.output.find("Minecraft завершён"), std::string::npos) << second.output;
    EXPECT_EQ(downloads(service), 0u) << service.log().dump(1);
    if (mounted) ::umount2(other.c_str(), MNT_DETACH);
}

} // namespace
} // namespace ezu
