// The command-line play as scripts/run uses it: the launcher program itself,
// a child process with a home of its own, against the demo data of the test
// service on a port of its own (so that it runs beside scripts/run's demo). A first run logs
// in and plays the vanilla server; a second run restores the stored session
// and plays the Fabric one.
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "backend/net_helpers.h"
#include "core/sha256.h"
#include "platform/process.h"
#include "support/devservice.h"
#include "support/leftover_processes.h"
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

// The runtime row `row` of the service: java handing over to the
// machine's, beside `padding` bytes that do not compress.
void write_padded_runtime(const fs::path& service_data, const std::string& row, size_t padding) {
    const fs::path zip = service_data / "runtime" / (row + ".zip");
    fs::create_directories(zip.parent_path());
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    ASSERT_EQ(archive_write_open_filename(a, zip.c_str()), ARCHIVE_OK);
    const std::string noise = [padding] {
        std::mt19937 random(7);
        std::string bytes(padding, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        return bytes;
    }();
    const std::string java = "#!/bin/sh\nexec java \"$@\"\n";
    for (const auto& [name, bytes, mode] :
         {std::tuple{"jdk/bin/java", &java, 0755}, std::tuple{"jdk/lib/modules", &noise, 0644}}) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name);
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, mode);
        archive_entry_set_size(e, static_cast<la_int64_t>(bytes->size()));
        archive_write_header(a, e);
        archive_write_data(a, bytes->data(), bytes->size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    testing_support::write_file(service_data / "runtime" / (row + ".sha256"),
                                *sha256_file_hex(zip) + "\n");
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

    // A runtime of about 3 MB: the download says the size the service's
    // archive has, not the figure the build knows for the row.
    write_padded_runtime(service.data_dir(), "linux-x64-java17", 3 << 20);

    const CliRun first = run_cli(home.root() / "first.txt", service.base_url(), "vanilla", [&] {
        return !service.requests("POST", "/api/auth/login").empty();
    });
    EXPECT_EQ(first.code, 0) << first.output;
    for (const char* line :
         {"вход выполнен: player", "Загружаю Java 17 (~3 МБ, один раз при первом запуске)…",
          "игра запущена (процесс", "Minecraft завершён"})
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

// The display the tests were given, read before any test home took it away.
const std::string g_display = [] {
    const char* d = std::getenv("DISPLAY");
    return std::string(d != nullptr ? d : "");
}();

// The launcher with `args`, its output (both streams) into `out_file`.
std::optional<ChildProcess>
start_launcher(const fs::path& out_file, std::vector<std::string> args,
               std::vector<std::pair<std::string, std::string>> env = {},
               std::vector<std::string> env_remove = {}) {
    auto out = open_for_overwrite(out_file);
    EXPECT_TRUE(out);
    if (!out) return std::nullopt;
    SpawnRequest request;
    request.program = EZU_LAUNCHER_BIN;
    request.args = std::move(args);
    request.stdout_fd = out->get();
    request.stderr_fd = out->get();
    request.env_set = std::move(env);
    request.env_remove = std::move(env_remove);
    auto child = spawn_process(request);
    EXPECT_TRUE(child);
    if (!child) return std::nullopt;
    return std::move(*child);
}

// The exit code, or -1 (and the child killed) when it had not ended by
// the deadline.
int wait_exit(ChildProcess& child, std::chrono::seconds limit) {
    auto code = child.wait_for(limit);
    if (code && code->has_value()) return **code;
    (void)child.kill();
    (void)child.wait();
    return -1;
}

// The help is the players' language and names every option, --service
// included (this is a development build); a wrong command line says what
// is wrong, in Russian, and shows the help.
TEST(CommandLine, HelpAndWrongArgumentsInRussian) {
    testing_support::TestHome home;
    struct Case {
        std::string_view name;
        std::vector<std::string> args;
        int code;
        std::vector<std::string_view> says;
        std::vector<std::pair<std::string, std::string>> env = {};
    };
    const std::vector<std::string_view> help = {"использование: ezu-launcher",
                                                "--cli",
                                                "--user ИМЯ",
                                                "--instance СЕРВЕР",
                                                "--service АДРЕС",
                                                "EZU_PASSWORD",
                                                "--help",
                                                "Ctrl-C",
                                                "130"};
    const Case cases[] = {
        {"--help", {"--help"}, 0, help},
        {"-h", {"-h"}, 0, help},
        {"an unknown option",
         {"--cli", "--bogus"},
         2,
         {"неизвестный аргумент «--bogus»", "--service"}},
        {"an option without its value", {"--cli", "--user"}, 2, {"после --user нужно значение"}},
        {"--user without --cli", {"--user", "x"}, 2, {"только вместе с --cli"}},
        {"a password without a name",
         {"--cli"},
         2,
         {"задан пароль в EZU_PASSWORD, но не указано имя: добавьте --user ИМЯ или уберите "
          "EZU_PASSWORD, чтобы играть с сохранённой сессией",
          "использование: ezu-launcher"},
         {{"EZU_PASSWORD", "secret-pw"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = home.root() / "help.txt";
        auto child = start_launcher(out, c.args, c.env);
        ASSERT_TRUE(child);
        EXPECT_EQ(wait_exit(*child, 60s), c.code);
        const std::string text = testing_support::read_file(out);
        for (std::string_view line : c.says)
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        EXPECT_EQ(text.find("usage"), std::string::npos) << text;
        EXPECT_EQ(text.find("secret-pw"), std::string::npos) << text;
    }
}

// Ctrl-C while the pack is synced: the sync is cancelled as the window's
// cancel does (its files rolled back), the launcher says so and exits 130,
// and every line it printed before is in the file its output went to (a
// file takes the output in blocks, which a process killed by the signal
// never wrote). It runs on the test's display without a session bus: the
// token is kept in the fallback file, and no bus or keyring daemon is
// started to outlive it.
TEST(CommandLinePlay, CtrlCCancelsTheSyncAndKeepsWhatWasPrinted) {
    testing_support::TestHome home;
    testing_support::ScopedEnv env;
    env.unset("EZU_JRE_DIR");
    env.set("EZU_PASSWORD", "secret-pw");
    env.set("EZU_GAME_DATA", home.data().native());
    testing_support::DevService service({"--demo", "--manifest-key", EZU_DEMO_MANIFEST_KEY});
    ASSERT_TRUE(service.ok());
    ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    const std::string manifest = "/api/launcher/instances/vanilla/manifest";
    service.fault({{"path", manifest}, {"stall", true}});

    const auto mark = testing_support::fresh_process_mark();
    std::vector<std::pair<std::string, std::string>> child_env = {mark};
    if (!g_display.empty()) child_env.emplace_back("DISPLAY", g_display);
    const fs::path out = home.root() / "out.txt";
    auto child = start_launcher(
        out,
        {"--cli", "--service", service.base_url(), "--user", "player", "--instance", "vanilla"},
        child_env, {"DBUS_SESSION_BUS_ADDRESS"});
    ASSERT_TRUE(child);
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (service.requests("GET", manifest).empty() &&
           std::chrono::steady_clock::now() < deadline) {
        if (auto ended = child->wait_for(50ms); !ended || ended->has_value()) break;
    }
    ASSERT_FALSE(service.requests("GET", manifest).empty())
        << "the sync never asked for the manifest\n"
        << testing_support::read_file(out);
    ASSERT_EQ(::kill(child->pid(), SIGINT), 0);
    EXPECT_EQ(wait_exit(*child, 60s), 130);

    const std::string text = testing_support::read_file(out);
    for (const char* line : {"вход выполнен: player", "серверы:", "* vanilla", "подготовка",
                             "прервано (Ctrl-C): Загрузка отменена"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.find("игра запущена"), std::string::npos) << text;

    EXPECT_EQ(testing_support::read_file(home.data() / "session.secret").empty(), false)
        << "the token went to the fallback file\n"
        << text;
    const auto left = testing_support::processes_marked(mark);
    EXPECT_TRUE(left.empty()) << "started and left behind:\n" << testing_support::describe(left);
    testing_support::kill_marked(left);
    EXPECT_FALSE(fs::exists(home.home() / ".dbus")) << "an auto-launched bus recorded itself";
}

// The stored session plays only for the person it belongs to, and a log-in
// is judged by its own answer: a refused one never plays as whoever was
// saved. The runs stop at a server id the list does not have, which names
// the ids it does have.
TEST(CommandLinePlay, TheSessionBelongsToWhoeverLoggedIn) {
    testing_support::TestHome home;
    testing_support::DevService service({"--demo", "--manifest-key", EZU_DEMO_MANIFEST_KEY});
    ASSERT_TRUE(service.ok());
    ASSERT_FALSE(service.add_user("alice", "alice-pw").empty());
    ASSERT_FALSE(service.add_user("bob", "bob-pw").empty());

    struct Step {
        std::string_view name;
        std::optional<std::string> user;
        std::optional<std::string> password;
        int code;
        std::vector<std::string_view> says;
        std::vector<std::string_view> never;
    };
    const std::string_view listed =
        "нет сервера «nosuch» в списке; есть: vanilla, fabric, quilt, forge, neoforge";
    const Step steps[] = {
        {"alice logs in", "alice", "alice-pw", 2, {"вход выполнен: alice", listed}, {}},
        {"bob with a wrong password",
         "bob",
         "wrong",
         1,
         {"вход не выполнен: "},
         {"вход выполнен", "сессия восстановлена", "серверы", "нет сервера"}},
        {"bob without a password",
         "bob",
         std::nullopt,
         2,
         {"сохранённая сессия принадлежит alice, а не bob"},
         {"вход выполнен", "сессия восстановлена", "нет сервера"}},
        {"alice's session, named", "Alice", std::nullopt, 2, {"сессия восстановлена: alice"}, {}},
        {"bob logs in over it",
         "bob",
         "bob-pw",
         2,
         {"вход выполнен: bob", listed},
         {"вход выполнен: alice"}},
        {"the saved session is bob's",
         std::nullopt,
         std::nullopt,
         2,
         {"сессия восстановлена: bob"},
         {"сессия восстановлена: alice"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.name));
        std::vector<std::string> args = {"--cli", "--service", service.base_url(), "--instance",
                                         "nosuch"};
        if (step.user) args.insert(args.end(), {"--user", *step.user});
        std::vector<std::pair<std::string, std::string>> env = {
            {"EZU_GAME_DATA", home.data().native()}};
        if (step.password) env.emplace_back("EZU_PASSWORD", *step.password);
        const fs::path out = home.root() / "out.txt";
        auto child = start_launcher(out, args, env);
        ASSERT_TRUE(child);
        EXPECT_EQ(wait_exit(*child, 120s), step.code);
        const std::string text = testing_support::read_file(out);
        for (std::string_view line : step.says)
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        for (std::string_view line : step.never)
            EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

// --user is the name the player logs in with. A session logged in as alice,
// whose game name is AliceMC and shown name Алиса, plays for "alice" without
// the password, and for neither of her other names. A session stored by an
// older version never learnt its log-in name: it plays for the game or shown
// name alone, as it did, until a log-in with the password ties it again.
TEST(CommandLinePlay, TheOwnerIsKnownByTheNameTheyLogInWith) {
    testing_support::TestHome home;
    testing_support::DevService service({"--demo", "--manifest-key", EZU_DEMO_MANIFEST_KEY});
    ASSERT_TRUE(service.ok());
    ASSERT_TRUE(service
                    .control("POST", "/__users",
                             {{"username", "alice"},
                              {"password", "alice-pw"},
                              {"minecraft_username", "AliceMC"},
                              {"display_username", "Алиса"}})
                    .is_object());
    struct Step {
        std::string_view name;
        std::string user;
        std::optional<std::string> password;
        std::vector<std::string_view> says;
        // The configuration loses what an older version did not write.
        bool older = false;
    };
    const std::string_view restored = "сессия восстановлена: Алиса";
    const Step steps[] = {
        {"alice logs in", "alice", "alice-pw", {"вход выполнен: Алиса"}},
        {"her log-in name", "alice", std::nullopt, {restored}},
        {"her log-in name in capitals", " ALICE ", std::nullopt, {restored}},
        {"her game name",
         "AliceMC",
         std::nullopt,
         {"сохранённая сессия принадлежит alice, а не AliceMC"}},
        {"her shown name",
         "Алиса",
         std::nullopt,
         {"сохранённая сессия принадлежит alice, а не Алиса"}},
        {"an older session, by its game name", "AliceMC", std::nullopt, {restored}, true},
        {"an older session, by its log-in name",
         "alice",
         std::nullopt,
         {"сохранённая сессия принадлежит Алиса, а не alice"}},
        {"the password ties it again", "alice", "alice-pw", {"вход выполнен: Алиса"}},
        {"and her log-in name plays", "alice", std::nullopt, {restored}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.name));
        if (step.older) {
            const fs::path config = home.data() / "config.json";
            auto json = nlohmann::json::parse(testing_support::read_file(config));
            ASSERT_TRUE(json.contains("login_name")) << json.dump();
            json.erase("login_name");
            json.erase("login_uuid");
            testing_support::write_file(config, json.dump(2));
        }
        std::vector<std::pair<std::string, std::string>> env = {
            {"EZU_GAME_DATA", home.data().native()}};
        if (step.password) env.emplace_back("EZU_PASSWORD", *step.password);
        const fs::path out = home.root() / "out.txt";
        auto child = start_launcher(
            out,
            {"--cli", "--service", service.base_url(), "--user", step.user, "--instance", "nosuch"},
            env);
        ASSERT_TRUE(child);
        // The runs stop at a server the list does not have, or at the refusal.
        EXPECT_EQ(wait_exit(*child, 120s), 2);
        const std::string text = testing_support::read_file(out);
        for (std::string_view line : step.says)
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        if (step.says.front().starts_with("сохранённая")) {
            EXPECT_EQ(text.find("сессия восстановлена"), std::string::npos) << text;
            EXPECT_EQ(text.find("серверы"), std::string::npos) << text;
        }
    }
}

// Command-line Plays one after another, each naming its server while the
// access check of the server chosen before it is still on its way (the
// service answers every check late): each Play goes on once its own check
// has answered, and no wait of the command line ever runs out. The waits
// are counted by the line each one that runs out leaves.
TEST(CommandLinePlay, APlayNeverWaitsOutAnAnswerThatCame) {
    testing_support::TestHome home;
    testing_support::ScopedEnv env;
    env.unset("EZU_JRE_DIR");
    env.set("EZU_GAME_DATA", home.data().native());
    testing_support::DevService service({"--demo", "--manifest-key", EZU_DEMO_MANIFEST_KEY});
    ASSERT_TRUE(service.ok());
    ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    const std::string access = "/api/launcher/instances/vanilla/access";
    service.fault({{"path", access}, {"delay_ms", 1000}});
    constexpr int kPlays = 4;
    for (int i = 0; i < kPlays; ++i) {
        SCOPED_TRACE("play " + std::to_string(i + 1));
        if (i == 0) {
            env.set("EZU_PASSWORD", "secret-pw");
        } else {
            env.unset("EZU_PASSWORD");
        }
        service.clear_log();
        const CliRun run = run_cli(home.root() / ("play" + std::to_string(i) + ".txt"),
                                   service.base_url(), "vanilla");
        EXPECT_EQ(run.code, 0) << run.output;
        EXPECT_NE(run.output.find("Minecraft завершён"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("cli: the wait for"), std::string::npos) << run.output;
        // The check of the choice followed the one before it.
        EXPECT_GE(service.requests("GET", access).size(), 2u) << run.output;
    }
}

// Neither endpoint answers: the race does not claim a pick (no "picked …
// (latency 0ms)"), it says it fell back, and the log-in fails as such.
TEST(CommandLinePlay, ADeadServiceIsNotReportedAsPicked) {
    testing_support::TestHome home;
    testing_support::ScopedEnv env;
    env.set("EZU_PASSWORD", "secret-pw");
    env.set("EZU_GAME_DATA", home.data().native());
    const std::string dead = testing_support::dead_base_url();
    const fs::path out = home.root() / "out.txt";
    auto child = start_launcher(
        out, {"--cli", "--service", dead, "--user", "player", "--instance", "vanilla"});
    ASSERT_TRUE(child);
    EXPECT_EQ(wait_exit(*child, 120s), 1);
    const std::string text = testing_support::read_file(out);
    EXPECT_EQ(text.find("picked"), std::string::npos) << text;
    EXPECT_NE(text.find("[endpoint-race] no endpoint answered; using " + dead), std::string::npos)
        << text;
    EXPECT_NE(text.find("вход не выполнен"), std::string::npos) << text;
}

} // namespace
} // namespace ezu
