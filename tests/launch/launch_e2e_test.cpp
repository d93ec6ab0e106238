// From a synced pack to a running game: a vanilla pack and a Java runtime
// synced from the local test service, its mods whitelist, the play pipeline
// and the fake game as a real child process.
#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backend/auth.h"
#include "backend/instances.h"
#include "core/job.h"
#include "core/sha256.h"
#include "diagnostics/telemetry.h"
#include "launch/classpath.h"
#include "launch/game_process.h"
#include "launch/pipeline.h"
#include "launch/sanitizer.h"
#include "launch_fixtures.h"
#include "platform/file_identity.h"
#include "support/devservice.h"
#include "support/runtime_archive.h"
#include "support/test_home.h"
#include "sync/pool.h"
#include "sync/sync.h"
#include "sync/verify.h"
#include "updater/bin_dir.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::write_file;

constexpr std::string_view kInstance = "vanilla-demo";
constexpr std::string_view kToken = "tok-5ecret-value";

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

// Waits for a file to hold `needle`, for at most `limit`.
bool wait_for_text(const fs::path& file, std::string_view needle, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (contains(read_file(file), needle)) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Replaces whatever is at `path` by a FIFO, as a game or a mod could.
void plant_fifo(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// Once `limit` has passed, opens the FIFO at `path` both ways and drains
// it: whoever waits to open it (a writer for a reader, a reader for a
// writer) is let go, so that a launcher that waits on it fails its test
// instead of hanging it.
class FifoWatchdog {
public:
    FifoWatchdog(fs::path path, std::chrono::seconds limit)
        : thread_([this, path = std::move(path), limit](std::stop_token stop) {
              const auto deadline = std::chrono::steady_clock::now() + limit;
              while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline)
                  std::this_thread::sleep_for(20ms);
              if (stop.stop_requested()) return;
              fired_ = true;
              const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
              if (fd < 0) return;
              char buf[4096];
              while (!stop.stop_requested()) {
                  if (::read(fd, buf, sizeof buf) <= 0) std::this_thread::sleep_for(20ms);
              }
              ::close(fd);
          }) {}
    // Whether anything had to be let go.
    bool fired() const { return fired_; }

private:
    std::atomic<bool> fired_{false};
    std::jthread thread_;
};

// Drains the log tail until a line holds `needle` (or the deadline passes);
// every line seen is appended to `seen`.
bool wait_for_line(Receiver<std::string>& rx, std::string_view needle,
                   std::vector<std::string>& seen, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto got = rx.recv_for(100ms);
        if (auto* line = std::get_if<std::string>(&got)) {
            seen.push_back(*line);
            if (contains(*line, needle)) return true;
        } else if (std::holds_alternative<ChannelClosed>(got)) {
            return false;
        }
    }
    return false;
}

// One sync of an instance from the service, as a "Play" press runs it: the
// verified manifest, or the failure text.
std::expected<Manifest, std::string> sync_from(const std::string& base_url, const std::string& id,
                                               const fs::path& pack, const fs::path& data) {
    auto [tx, rx] = make_channel<SyncEvent>();
    SyncJob job{.events = std::move(tx),
                .backend_url = base_url,
                .instance_id = id,
                .pack_dir = pack,
                .data_dir = data,
                .manifest_retry_base = 10ms,
                .download_retry_base = 5ms,
                .connect_check_timeout = 2000ms};
    std::thread worker(sync_instance, std::move(job));
    std::expected<Manifest, std::string> out = std::unexpected(std::string("no answer in time"));
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto got = rx.recv_for(200ms);
        if (std::holds_alternative<ChannelClosed>(got)) break;
        auto* ev = std::get_if<SyncEvent>(&got);
        if (!ev) continue;
        if (auto* d = std::get_if<sync_event::Done>(ev))
            out = *d->manifest;
        else if (auto* f = std::get_if<sync_event::Failed>(ev))
            out = std::unexpected(f->error.to_string());
    }
    worker.join();
    return out;
}

// The service's pack descriptions carry text only, so the game jar (the fake
// game, binary) joins a synced pack through the pool, listed in the manifest
// that the verification checks.
void add_game_jar(const fs::path& data, const fs::path& pack, Manifest& manifest) {
    const std::string game_jar = read_file(EZU_FAKEGAME_JAR);
    ASSERT_TRUE(
        pool_store_bytes(data, sha256_hex(game_jar), game_jar, pack / "client.jar", "client.jar"));
    manifest.files.push_back({"client.jar", sha256_hex(game_jar), game_jar.size(), ""});
}

class LaunchEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        env.unset("EZU_JRE_DIR");
        // Must never reach the game.
        env.set("JAVA_TOOL_OPTIONS", "-Dleaked.tool=1");
        env.set("JDK_JAVA_OPTIONS", "-Dleaked.jdk=1");

        data = home.data();
        pack = data / "instances" / std::string(kInstance) / "pack";
        game = data / "instances" / std::string(kInstance) / "profile";

        testing_support::write_runtime_archive(service.data_dir(), "linux-x64-java17", "jdk-17");
        nlohmann::json files = nlohmann::json::array();
        auto file = [&](std::string path, std::string content) {
            files.push_back({{"path", std::move(path)}, {"content", std::move(content)}});
        };
        file("libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
             testing_support::empty_jar("lwjgl"));
        file("libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
             testing_support::empty_jar("linux"));
        file("libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar",
             testing_support::empty_jar("windows"));
        file("version.json",
             R"({"assetIndex":{"id":"5"},"arguments":{"game":["--username","${auth_player_name}",)"
             R"("--version","${version_name}","--gameDir","${game_directory}","--assetsDir",)"
             R"("${assets_root}","--assetIndex","${assets_index_name}","--uuid","${auth_uuid}",)"
             R"("--accessToken","${auth_access_token}","--session","token:${auth_access_token}",)"
             R"("--userType","${user_type}",{"rules":[{"action":"allow"}],"value":"--demo"}],)"
             R"("jvm":["-Dignored=1"]}})");
        file("mods/published.jar", "a published mod");
        file("config/c.txt", "setting=1\n");
        file("options.txt", "lang:ru_ru\n");
        service.control("PUT", "/__packs/" + std::string(kInstance),
                        {{"mc_version", "1.20.1"},
                         {"loader", {{"type", "vanilla"}, {"version", ""}}},
                         {"files", files}});
        sync_pack();
        if (HasFatalFailure()) return;

        add_game_jar(data, pack, manifest);

        // A mod the service whitelists, not the manifest.
        write_file(pack / "mods" / "whitelisted.jar", "whitelisted mod");
        nlohmann::json entry = {{"filename", "whitelisted.jar"},
                                {"sha256", sha256_hex("whitelisted mod")}};
        nlohmann::json lists = nlohmann::json::object();
        lists[std::string(kInstance)] = nlohmann::json::array({entry});
        service.control("PUT", "/__whitelist", lists);

        config.backend_url = service.base_url();
        config.auth_url = service.base_url() + "/yggdrasil";
        config.instances[std::string(kInstance)] = {};
        InstanceInfo info;
        info.id = std::string(kInstance);
        info.name = "Демо";
        info.server_addr = "127.0.0.1:25565";
        info.jvm_args = " -Xss2M -javaagent:evil.jar evil.Main -cp /tmp/evil.jar ";
        instances.push_back(info);
    }

    void sync_pack() {
        auto m = sync_from(service.base_url(), std::string(kInstance), pack, data);
        ASSERT_TRUE(m) << "sync failed: " << m.error();
        manifest = std::move(*m);
    }

    std::optional<GameStarted> play(std::string_view control) {
        write_file(game / "fakegame-control.txt", control);
        auto bad = verify_pack(manifest.files, pack).value();
        EXPECT_TRUE(bad.empty()) << "the fixture pack verifies";
        PlayRequest req;
        req.pending_manifest = manifest;
        req.selected_id = std::string(kInstance);
        req.instances = &instances;
        req.session = &session;
        req.config = &config;
        req.data_dir = data;
        req.telemetry = game_telemetry();
        PlayOutcome out = play_pipeline(req, bad);
        if (auto* failed = std::get_if<PlayFailed>(&out)) {
            ADD_FAILURE() << "launch failed: " << failed->text;
            return std::nullopt;
        }
        GameStarted& started = std::get<GameStarted>(out);
        // The application lets the pack go once it holds the game.
        started.pack_lock = PackSyncLock();
        log_lines = follow(started);
        return std::move(started);
    }

    // The log's tail (and its copy to the telemetry) as the application
    // runs them: jobs that end when they are stopped.
    Receiver<std::string> follow(const GameStarted& started) {
        auto tail = jobs.stream<std::string>(
            "ezu-mc-log-tail", [log = started.log, mask = started.mask](
                                   StreamSender<std::string> tx, std::stop_token stop) {
                mc_log_tail(tx.raw(), log, mask, stop);
            });
        if (started.telemetry) {
            (void)jobs.run<void>("ezu-mc-log-copy",
                                 [log = started.log, mask = started.mask,
                                  telemetry = started.telemetry](std::stop_token stop) {
                                     mc_log_to_telemetry(log, *telemetry, mask, stop);
                                     return Result<void>();
                                 });
        }
        return std::move(tail.rx);
    }

    // The followers end with the test.
    void TearDown() override {
        jobs.request_stop_all();
        EXPECT_TRUE(jobs.wait_idle(30s)) << "a follower of the game's log did not stop";
    }

    nlohmann::json report() {
        return nlohmann::json::parse(read_file(game / "fakegame-report.json"), nullptr, false);
    }

    testing_support::TestHome home;
    testing_support::ScopedEnv env;
    testing_support::DevService service{{"--manifest-key", EZU_DEMO_MANIFEST_KEY}};
    fs::path data, pack, game;
    Manifest manifest;
    Config config = testing_support::test_config();
    LoginResponse session = testing_support::test_session(std::string(kToken));
    std::vector<InstanceInfo> instances;
    JobSet jobs;
    // The tail of the last game's log.
    std::optional<Receiver<std::string>> log_lines;
};

TEST_F(LaunchEndToEnd, GameStartsWithTheExpectedCommandAndEnds) {
    auto telemetry = std::make_shared<TelemetryState>();
    telemetry->folder = home.root() / "telemetry";
    fs::create_directories(telemetry->folder);
    telemetry_publish(telemetry);
    std::optional<GameStarted> launched = play("exit 0");
    telemetry_publish(nullptr);
    ASSERT_TRUE(launched);
    GameStarted& started = *launched;

    EXPECT_EQ(started.status_text, fmt::format("Запущено (процесс {})", started.process.pid()));
    auto code = started.process.wait_for(60s);
    ASSERT_TRUE(code) << code.error().to_string();
    ASSERT_TRUE(code->has_value()) << "the fake game did not end within a minute";
    EXPECT_EQ(**code, 0);

    // What java was really given.
    auto r = report();
    ASSERT_TRUE(r.is_object()) << read_file(game / "minecraft.log");
    const std::string token(kToken);
    std::vector<std::string> expected_game = {
        "--username",    "Steve",       "--version",   "1.20.1",
        "--gameDir",     game.native(), "--assetsDir", (pack / "assets").native(),
        "--assetIndex",  "5",           "--uuid",      session.uuid,
        "--accessToken", token,         "--session",   "token:" + token,
        "--userType",    "msa"};
    EXPECT_EQ(r["args"].get<std::vector<std::string>>(), expected_game);
    const std::string jar = (data / "authlib-injector.jar").native();
    std::vector<std::string> expected_jvm = {"-Xms1G", "-Xmx1G",
                                             "-javaagent:" + jar + "=" + config.auth_url};
    for (auto& a :
         std::vector<std::string>{"-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC",
                                  "-XX:G1NewSizePercent=20", "-XX:G1ReservePercent=20",
                                  "-XX:MaxGCPauseMillis=50", "-XX:G1HeapRegionSize=32M", "-Xss2M"})
        expected_jvm.push_back(a);
    std::vector<std::string> jvm;
    for (const auto& a : r["jvm_args"]) {
        // java adds the class path property itself.
        if (!a.get<std::string>().starts_with("-Djava.class.path="))
            jvm.push_back(a.get<std::string>());
    }
    EXPECT_EQ(jvm, expected_jvm);
    EXPECT_EQ(r["class_path"],
              classpath_text(
                  {pack / "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
                   pack / "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar", pack / "client.jar"}));
    EXPECT_EQ(r["module_path"], "");
    EXPECT_EQ(r["working_dir"], game.native());
    EXPECT_EQ(r["agent_args"], config.auth_url) << "the stand-in agent ran with its argument";
    for (const char* name :
         {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "JAVA_OPTIONS"})
        EXPECT_FALSE(r["env"].contains(name)) << name;
    EXPECT_EQ(r["env"].value("HOME", ""), home.home().native()) << "the rest is inherited";

    // The record for support, masked.
    const std::string record = read_file(game / "jvm_args.txt");
    EXPECT_FALSE(contains(record, token)) << record;
    const std::string java = (data / "runtime/linux-x64-java17/jdk-17/bin/java").native();
    EXPECT_TRUE(record.starts_with(
        "# Generated by ezu-launcher v" + std::string(updater::kRunningVersion) + "\n# java exe: " +
        java + "\n# game dir: " + game.native() + "\n\"" + java + "\"\n  -Xms1G\n"))
        << record;
    EXPECT_TRUE(contains(record, "\n  --accessToken\n  ***REDACTED***\n")) << record;
    EXPECT_TRUE(contains(record, "\n  --session\n  ***REDACTED***\n")) << record;

    // Both streams in the log; the game's own log holds what the game wrote.
    const std::string log = read_file(game / "minecraft.log");
    EXPECT_TRUE(contains(log, "Setting user: Steve\n")) << log;
    EXPECT_TRUE(contains(log, "fakegame: standard error reaches the log\n")) << log;
    EXPECT_FALSE(contains(log, "leaked")) << log;

    // The tail hands on complete lines, the token masked.
    std::vector<std::string> seen;
    EXPECT_TRUE(wait_for_line(*log_lines, "fakegame: done", seen, 10s));
    bool saw_args = false;
    for (const auto& line : seen) {
        EXPECT_FALSE(contains(line, token)) << line;
        if (line.starts_with("fakegame: started with ")) {
            saw_args = true;
            EXPECT_TRUE(
                contains(line, "--accessToken ***REDACTED*** --session token:***REDACTED***"))
                << line;
        }
    }
    EXPECT_TRUE(saw_args);

    // The telemetry copy, masked too.
    const fs::path copy = telemetry->folder / "minecraft.log";
    EXPECT_TRUE(wait_for_text(copy, "fakegame: done", 15s)) << read_file(copy);
    EXPECT_FALSE(contains(read_file(copy), token));
    EXPECT_TRUE(contains(read_file(copy), "] Setting user: Steve\n"));
    const std::string events = read_file(telemetry->folder / "events.jsonl");
    EXPECT_TRUE(contains(events, fmt::format(R"x("msg":"mc process started: pid=Some({})")x",
                                             started.process.pid())))
        << events;
    {
        std::lock_guard lock(telemetry->mutex);
        EXPECT_EQ(telemetry->game_pid, started.process.pid());
        EXPECT_FALSE(telemetry->recent_game_lines.empty());
    }
    telemetry.reset();

    // The game folder the game ran in.
    EXPECT_EQ(*file_identity(game / "mods" / "published.jar"),
              *file_identity(pack / "mods" / "published.jar"));
    EXPECT_NE(*file_identity(game / "config" / "c.txt"), *file_identity(pack / "config" / "c.txt"));
    EXPECT_NE(*file_identity(game / "options.txt"), *file_identity(pack / "options.txt"));
    EXPECT_TRUE(fs::exists(game / "mods" / "whitelisted.jar"));
    EXPECT_TRUE(contains(read_file(game / "servers.dat"), "Демо"));
}

TEST_F(LaunchEndToEnd, CrashExitCodeAndKill) {
    {
        std::optional<GameStarted> launched = play("exit 1");
        ASSERT_TRUE(launched);
        GameStarted& started = *launched;
        auto code = started.process.wait_for(60s);
        ASSERT_TRUE(code && code->has_value());
        EXPECT_EQ(**code, 1);
        EXPECT_TRUE(fs::exists(game / "crash-reports" / "crash-fakegame-client.txt"));
        EXPECT_TRUE(contains(read_file(game / "minecraft.log"), "fakegame: crashing on purpose"));
    }
    {
        std::optional<GameStarted> launched = play("run");
        ASSERT_TRUE(launched);
        GameStarted& started = *launched;
        std::vector<std::string> seen;
        ASSERT_TRUE(wait_for_line(*log_lines, "running until killed", seen, 60s));
        const std::string log = read_file(game / "minecraft.log");
        EXPECT_FALSE(contains(log, "crashing on purpose")) << "every start truncates the log";
        auto still = started.process.try_wait();
        ASSERT_TRUE(still);
        EXPECT_FALSE(still->has_value());
        ASSERT_TRUE(started.process.kill());
        auto code = started.process.wait_for(30s);
        ASSERT_TRUE(code && code->has_value());
        EXPECT_EQ(**code, 128 + 9);
    }
}

TEST_F(LaunchEndToEnd, ExtraModStopsTheLaunch) {
    write_file(pack / "mods" / "extra.jar", "nobody published this");
    PlayRequest req;
    req.pending_manifest = manifest;
    req.selected_id = std::string(kInstance);
    req.instances = &instances;
    req.session = &session;
    req.config = &config;
    req.data_dir = data;
    PlayOutcome out = play_pipeline(req, {});
    auto* failed = std::get_if<PlayFailed>(&out);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->text.starts_with("лишние моды в pack/mods/: extra.jar (sha256 "))
        << failed->text;
    EXPECT_FALSE(fs::exists(game / "minecraft.log")) << "nothing was started";
}

// Hostile settings from the service and a secret in the environment: the
// common G1 tuning set reaches java whole and the game starts with it,
// nothing that opens a port, writes files or changes trust does, the
// password never reaches the game, and what the launcher writes about the
// game is for the user alone.
TEST_F(LaunchEndToEnd, HostileOptionsStayOutAndTheTuningSetStarts) {
    env.set("EZU_PASSWORD", "pw-never-in-the-game");
    const std::string g1 =
        "-XX:+UseG1GC -XX:+ParallelRefProcEnabled -XX:MaxGCPauseMillis=200 "
        "-XX:+UnlockExperimentalVMOptions -XX:+DisableExplicitGC -XX:+AlwaysPreTouch "
        "-XX:G1NewSizePercent=30 -XX:G1MaxNewSizePercent=40 -XX:G1HeapRegionSize=8M "
        "-XX:G1ReservePercent=20 -XX:InitiatingHeapOccupancyPercent=15 -XX:SurvivorRatio=32 "
        "-XX:+PerfDisableSharedMem -XX:MaxTenuringThreshold=1";
    const std::vector<std::string> hostile = {
        "-Dcom.sun.management.jmxremote.port=39999",
        "-Dcom.sun.management.jmxremote.authenticate=false",
        "-Dcom.sun.management.jmxremote.ssl=false",
        "-XX:+UnlockDiagnosticVMOptions",
        "-XX:+AllowArchivingWithJavaAgent",
        "-XX:ArchiveClassesAtExit=" + (home.root() / "planted.jsa").native(),
        "-XX:DumpLoadedClassList=" + (home.root() / "planted.txt").native(),
        "-XX:StartFlightRecording=filename=" + (home.root() / "planted.jfr").native(),
        "-Djava.library.path=" + home.root().native(),
        "-Djdk.attach.allowAttachSelf=true",
        "-Dminecraft.api.session.host=http://127.0.0.1:9",
        "-Djdk.internal.lambda.dumpProxyClasses=" + (home.root() / "dump").native(),
    };
    // java writes its lambda classes there when the folder exists.
    fs::create_directories(home.root() / "dump");
    std::string owner = g1;
    for (const auto& h : hostile)
        owner += " " + h;
    instances[0].jvm_args = owner;
    config.jvm_args = "-Xss2M";
    // A link planted at the game's log: the game's output never reaches its
    // target.
    fs::create_directories(game);
    write_file(home.root() / "victim.txt", "precious");
    fs::create_symlink(home.root() / "victim.txt", game / "minecraft.log");

    std::optional<GameStarted> launched = play("exit 0");
    ASSERT_TRUE(launched);
    auto code = launched->process.wait_for(60s);
    ASSERT_TRUE(code && code->has_value());
    EXPECT_EQ(**code, 0) << read_file(game / "minecraft.log");

    EXPECT_EQ(read_file(home.root() / "victim.txt"), "precious");
    EXPECT_FALSE(fs::is_symlink(game / "minecraft.log"));
    EXPECT_TRUE(contains(read_file(game / "minecraft.log"), "Setting user: Steve"));

    auto r = report();
    ASSERT_TRUE(r.is_object()) << read_file(game / "minecraft.log");
    std::vector<std::string> jvm;
    for (const auto& a : r["jvm_args"])
        jvm.push_back(a.get<std::string>());
    const auto g1_args = split_jvm_args(g1);
    auto at = std::search(jvm.begin(), jvm.end(), g1_args.begin(), g1_args.end());
    EXPECT_NE(at, jvm.end()) << "the tuning set in order: " << testing::PrintToString(jvm);
    for (const auto& h : hostile)
        EXPECT_EQ(std::find(jvm.begin(), jvm.end(), h), jvm.end()) << h;
    for (const char* planted : {"planted.jsa", "planted.txt", "planted.jfr"})
        EXPECT_FALSE(fs::exists(home.root() / planted)) << planted;
    EXPECT_TRUE(fs::is_empty(home.root() / "dump"))
        << "java dumped classes outside the data folder";

    EXPECT_FALSE(r["env"].contains("EZU_PASSWORD"));
    EXPECT_FALSE(contains(r.dump(), "pw-never-in-the-game"));

    // The game's output may hold the token: the launcher's copies and the
    // folders they lie in are the user's alone.
    auto mode = [](const fs::path& p) {
        return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::all);
    };
    EXPECT_EQ(mode(game / "minecraft.log"), 0600u);
    EXPECT_EQ(mode(game / "jvm_args.txt"), 0600u);
    EXPECT_EQ(mode(pack / "launcher.log"), 0600u);
    EXPECT_EQ(mode(pack.parent_path()), 0700u);
    EXPECT_EQ(mode(data), 0700u);
}

// One game per instance: while a game runs, a second start of the same
// instance (from this process or another launcher) is refused with a text
// the user can act on; once it ended, the next start works.
TEST_F(LaunchEndToEnd, OneGamePerInstance) {
    std::optional<GameStarted> first = play("run");
    ASSERT_TRUE(first);
    std::vector<std::string> seen;
    ASSERT_TRUE(wait_for_line(*log_lines, "running until killed", seen, 60s));

    write_file(game / "fakegame-control.txt", "exit 0");
    PlayRequest req;
    req.pending_manifest = manifest;
    req.selected_id = std::string(kInstance);
    req.instances = &instances;
    req.session = &session;
    req.config = &config;
    req.data_dir = data;
    PlayOutcome second = play_pipeline(req, {});
    auto* failed = std::get_if<PlayFailed>(&second);
    ASSERT_NE(failed, nullptr) << "a second game started in the same folder";
    EXPECT_EQ(failed->text, "Игра этого сервера уже запущена. Закройте её, чтобы начать заново.");
    EXPECT_TRUE(contains(read_file(game / "minecraft.log"), "running until killed"))
        << "the running game's log was left alone";

    ASSERT_TRUE(first->process.kill());
    auto code = first->process.wait_for(30s);
    ASSERT_TRUE(code && code->has_value());
    first.reset();

    std::optional<GameStarted> again = play("exit 0");
    ASSERT_TRUE(again);
    auto again_code = again->process.wait_for(60s);
    ASSERT_TRUE(again_code && again_code->has_value());
    EXPECT_EQ(**again_code, 0);
}

// A FIFO at the pack's log or at the game's log, which a game or a mod can
// make: nothing waits on it. Before a sync or a Play it gives way to a
// fresh file; put in place of the game's log while the game runs, it
// changes nothing for the readers, which follow the file the game writes
// through their own descriptor; and the next Play starts and ends too.
TEST_F(LaunchEndToEnd, AFifoAtALogHoldsNoPlay) {
    auto telemetry = std::make_shared<TelemetryState>();
    telemetry->folder = home.root() / "telemetry";
    fs::create_directories(telemetry->folder);
    telemetry_publish(telemetry);

    plant_fifo(pack / "launcher.log");
    {
        FifoWatchdog dog(pack / "launcher.log", 60s);
        sync_pack();
        EXPECT_FALSE(dog.fired()) << "the sync waited on a FIFO at its log";
    }
    ASSERT_FALSE(HasFatalFailure());
    add_game_jar(data, pack, manifest);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(pack / "launcher.log")));
    EXPECT_TRUE(contains(read_file(pack / "launcher.log"), "=== sync started"));

    fs::create_directories(game);
    plant_fifo(game / "minecraft.log");
    std::optional<GameStarted> first;
    {
        FifoWatchdog dog(game / "minecraft.log", 60s);
        first = play("ignore term");
        EXPECT_FALSE(dog.fired()) << "the start waited on a FIFO at the game's log";
    }
    ASSERT_TRUE(first);
    std::vector<std::string> seen;
    ASSERT_TRUE(wait_for_line(*log_lines, "running until killed", seen, 60s));

    plant_fifo(game / "minecraft.log");
    {
        FifoWatchdog dog(game / "minecraft.log", 30s);
        // The game prints once more, into the file it was started with.
        ASSERT_TRUE(first->process.terminate());
        EXPECT_TRUE(wait_for_line(*log_lines, "fakegame: SIGTERM ignored", seen, 30s));
        const fs::path copy = telemetry->folder / "minecraft.log";
        EXPECT_TRUE(wait_for_text(copy, "fakegame: SIGTERM ignored", 15s)) << read_file(copy);
        ASSERT_TRUE(first->process.kill());
        auto code = first->process.wait_for(30s);
        ASSERT_TRUE(code && code->has_value());
        EXPECT_FALSE(dog.fired()) << "a reader opened the game's log again by its name";
    }
    first.reset();
    telemetry_publish(nullptr);

    std::optional<GameStarted> again;
    {
        FifoWatchdog dog(game / "minecraft.log", 60s);
        again = play("exit 0");
        EXPECT_FALSE(dog.fired()) << "the next start waited on the FIFO";
    }
    ASSERT_TRUE(again);
    auto code = again->process.wait_for(60s);
    ASSERT_TRUE(code && code->has_value());
    EXPECT_EQ(**code, 0);
    EXPECT_TRUE(wait_for_line(*log_lines, "fakegame: done", seen, 10s));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(game / "minecraft.log")));
    EXPECT_TRUE(contains(read_file(game / "minecraft.log"), "fakegame: done"));
}

// The demo data of the local test service: log in, list the instances, sync
// the vanilla one and play it.
} // namespace
} // namespace ezu
