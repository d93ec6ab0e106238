// Each loader's pack started for real: the play pipeline builds the command
// and java runs the fake game behind the loader's entry (the Knot client of
// Fabric or Quilt on the class path, the bootstrap launcher of Forge or
// NeoForge on the module path), whose report shows what the JVM was given.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include <thread>

#include "backend/auth.h"
#include "backend/clients.h"
#include "backend/instances.h"
#include "launch/pipeline.h"
#include "launch/sanitizer.h"
#include "loader_packs.h"
#include "support/devservice.h"
#include "support/test_home.h"
#include "sync/sync.h"
#include "sync/verify.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::read_file;

testing_support::EntryJars built_entry_jars() {
    return {read_file(EZU_FAKEGAME_JAR), read_file(EZU_FAKEGAME_KNOT_JAR),
            read_file(EZU_FAKEGAME_BOOTSTRAP_JAR)};
}

// JVM options as the JVM reports them: a flag and its separate value joined
// with "=" ("-p" under its long name), the class path left out (java
// reports it on its own).
std::vector<std::string> as_reported(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-cp") {
            ++i;
        } else if (a == "-p" || a == "--add-modules" || a == "--add-opens" ||
                   a == "--add-exports") {
            out.push_back((a == "-p" ? "--module-path" : a) + "=" + args.at(++i));
        } else {
            out.push_back(a);
        }
    }
    return out;
}

class LoaderEndToEnd : public ::testing::Test {
protected:
    using Writer = testing_support::LoaderPack (*)(const fs::path&,
                                                   const testing_support::EntryJars&);

    // Starts the pack that `write` makes through the play pipeline and
    // checks the fake game's report; `entry` is the main class the command
    // names and `entry_line` what that entry writes into the log.
    void start_and_check(Writer write, const std::string& entry, const std::string& entry_line) {
        env.unset("EZU_JRE_DIR");
        // Without "-cp" java would take its class path from here; the game
        // must not inherit it.
        env.set("CLASSPATH", "/leaked/from/the/environment.jar");
        const fs::path data = home.data();
        const testing_support::LoaderPack pack =
            write(data / "instances" / "one" / "pack", built_entry_jars());
        const LaunchFolders f = LaunchFolders::of_instance(data / "instances" / "one");
        testing_support::TestLaunch launch(pack, data);
        launch.config.backend_url = "http://127.0.0.1:9";
        std::vector<InstanceInfo> instances(1);
        instances[0].id = "one";
        instances[0].name = pack.loader;

        PlayRequest req;
        req.pending_manifest = launch.manifest;
        req.selected_id = "one";
        req.instances = &instances;
        req.session = &launch.session;
        req.config = &launch.config;
        req.data_dir = data;
        PlayOutcome out = play_pipeline(req, {});
        auto* started = std::get_if<GameStarted>(&out);
        ASSERT_NE(started, nullptr) << std::get<PlayFailed>(out).text;
        auto code = started->process.wait_for(60s);
        ASSERT_TRUE(code && code->has_value()) << "the fake game did not end within a minute";
        const std::string log = read_file(f.game / "minecraft.log");
        ASSERT_EQ(**code, 0) << log;
        EXPECT_NE(log.find("fakegame: entry " + entry_line + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find("Setting user: Steve\n"), std::string::npos) << log;

        auto report =
            nlohmann::json::parse(read_file(f.game / "fakegame-report.json"), nullptr, false);
        ASSERT_TRUE(report.is_object()) << log;
        const auto tail =
            testing_support::expected_tail(pack, {f, launch.session.token, launch.session.uuid});
        const auto main = std::find(tail.begin(), tail.end(), entry);
        ASSERT_NE(main, tail.end());
        EXPECT_EQ(report["args"].get<std::vector<std::string>>(),
                  std::vector<std::string>(main + 1, tail.end()));

        auto jvm =
            testing_support::concat(launch.command_head(), split_jvm_args(launch.config.jvm_args));
        jvm.insert(jvm.end(), tail.begin(), main);
        std::vector<std::string> reported;
        for (const auto& a : report["jvm_args"]) {
            if (!a.get<std::string>().starts_with("-Djava.class.path="))
                reported.push_back(a.get<std::string>());
        }
        EXPECT_EQ(reported, as_reported(jvm));
        EXPECT_EQ(report["module_path"], testing_support::joined_paths(f.pack, pack.module_path));
        // Forge and NeoForge hand their class path over as a property only.
        EXPECT_EQ(report["class_path"], pack.module_path.empty()
                                            ? testing_support::joined_paths(f.pack, pack.class_path)
                                            : ".");
        EXPECT_EQ(report["agent_args"], launch.config.auth_url);
    }

    testing_support::TestHome home;
    testing_support::ScopedEnv env;
};

TEST_F(LoaderEndToEnd, Forge) {
    start_and_check(testing_support::write_forge_pack,
                    "cpw.mods.bootstraplauncher.BootstrapLauncher",
                    "cpw.mods.bootstraplauncher.BootstrapLauncher in module "
                    "cpw.mods.bootstraplauncher");
}

TEST_F(LoaderEndToEnd, NeoForge) {
    start_and_check(testing_support::write_neoforge_pack,
                    "cpw.mods.bootstraplauncher.BootstrapLauncher",
                    "cpw.mods.bootstraplauncher.BootstrapLauncher in module "
                    "cpw.mods.bootstraplauncher");
}

TEST_F(LoaderEndToEnd, Fabric) {
    start_and_check(testing_support::write_fabric_pack,
                    "net.fabricmc.loader.impl.launch.knot.KnotClient",
                    "net.fabricmc.loader.impl.launch.knot.KnotClient");
}

TEST_F(LoaderEndToEnd, Quilt) {
    start_and_check(testing_support::write_quilt_pack,
                    "org.quiltmc.loader.impl.launch.knot.KnotClient",
                    "org.quiltmc.loader.impl.launch.knot.KnotClient");
}

// Waits for exactly one message of a worker that answers once.
// The demo data of the local test service: each instance, synced as a
// "Play" press syncs it, starts its fake game, behind the loader's entry
// where it has a loader.
TEST(DemoData, EveryInstanceStartsItsFakeGame) {
    testing_support::TestHome home;
    testing_support::ScopedEnv env;
    env.unset("EZU_JRE_DIR");
    env.unset("CLASSPATH");
    testing_support::DevService service({"--demo", "--manifest-key", EZU_DEMO_MANIFEST_KEY});
    ASSERT_TRUE(service.ok());
    ASSERT_FALSE(service.add_user("player", "secret-pw").empty());

    // Over the application's own clients.
    const auto clients = make_service_clients();
    auto session = log_in(clients->auth, service.base_url(), "player", "secret-pw", {});
    ASSERT_TRUE(session) << session.error().to_string();
    auto instances = fetch_instances(clients->instance_list, service.base_url(), {});
    ASSERT_TRUE(instances) << instances.error().to_string();

    Config config = testing_support::test_config();
    config.backend_url = service.base_url();
    config.auth_url = service.base_url() + "/yggdrasil";
    const fs::path data = home.data();
    // The loader's entry names itself in the log; vanilla has none.
    const std::pair<std::string, std::string> cases[] = {
        {"vanilla", ""},
        {"fabric", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
        {"quilt", "org.quiltmc.loader.impl.launch.knot.KnotClient"},
        {"forge",
         "cpw.mods.bootstraplauncher.BootstrapLauncher in module cpw.mods.bootstraplauncher"},
        {"neoforge",
         "cpw.mods.bootstraplauncher.BootstrapLauncher in module cpw.mods.bootstraplauncher"},
    };
    for (const auto& [id, entry] : cases) {
        const fs::path pack = data / "instances" / id / "pack";
        auto [tx, rx] = make_channel<SyncEvent>();
        std::thread worker(sync_instance, SyncJob{.events = std::move(tx),
                                                  .backend_url = service.base_url(),
                                                  .instance_id = id,
                                                  .pack_dir = pack,
                                                  .data_dir = data,
                                                  .manifest_retry_base = 10ms,
                                                  .download_retry_base = 5ms,
                                                  .connect_check_timeout = 2000ms});
        std::optional<Manifest> manifest;
        for (auto deadline = std::chrono::steady_clock::now() + 120s;
             std::chrono::steady_clock::now() < deadline;) {
            auto got = rx.recv_for(200ms);
            if (std::holds_alternative<ChannelClosed>(got)) break;
            auto* ev = std::get_if<SyncEvent>(&got);
            if (auto* done = ev ? std::get_if<sync_event::Done>(ev) : nullptr)
                manifest = *done->manifest;
            else if (auto* failed = ev ? std::get_if<sync_event::Failed>(ev) : nullptr)
                ADD_FAILURE() << id << ": sync failed: " << failed->error.to_string();
        }
        worker.join();
        ASSERT_TRUE(manifest) << id;
        EXPECT_EQ(manifest->loader.type, id);

        PlayRequest req;
        req.pending_manifest = *manifest;
        req.selected_id = id;
        req.instances = &*instances;
        req.session = &*session;
        req.config = &config;
        req.data_dir = data;
        PlayOutcome out = play_pipeline(req, verify_pack(manifest->files, pack).value());
        auto* started = std::get_if<GameStarted>(&out);
        ASSERT_NE(started, nullptr) << id << ": " << std::get<PlayFailed>(out).text;
        auto code = started->process.wait_for(60s);
        ASSERT_TRUE(code && code->has_value()) << id;
        const std::string log = read_file(data / "instances" / id / "profile" / "minecraft.log");
        EXPECT_EQ(**code, 0) << id << ": " << log;
        EXPECT_EQ(log.find("fakegame: entry " + entry + "\n") != std::string::npos, !entry.empty())
            << id << log;
        const LoginResponse& who = *session;
        const std::string player =
            who.display_username.empty() ? who.minecraft_username : who.display_username;
        EXPECT_NE(log.find("Setting user: " + player + "\n"), std::string::npos) << id << log;
        // The game folder got the pack's seed files and the server list.
        const fs::path game = data / "instances" / id / "profile";
        EXPECT_EQ(read_file(game / "config" / "demo.toml"), "demo = true\n") << id;
        for (const InstanceInfo& listed : *instances) {
            if (listed.id != id) continue;
            EXPECT_NE(read_file(game / "servers.dat").find(listed.name), std::string::npos) << id;
        }
    }
}

} // namespace
} // namespace ezu
