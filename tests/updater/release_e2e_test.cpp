// The self-update road against the test service: a build is published,
// checked, fetched (as a delta made by bsdiff, or whole), verified, staged,
// handed to the host program at the next start, and marked healthy; or it
// is refused, quarantined and rolled back. Real files in a temporary bin
// folder, real child processes (the host and stand-in builds).
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "build_inputs.h"
#include "support/devservice.h"
#include "support/test_home.h"
#include "updater/apply.h"
#include "updater/bin_dir.h"
#include "updater/release.h"
#include "updater/verify.h"
#include "updater/version_mark.h"
#include "updater/workers.h"
#include "updater_support.h"

namespace ezu::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::fake_build;
using testing_support::read_bytes;
using testing_support::run_program;
using testing_support::write_bytes;

struct Events {
    std::mutex mutex;
    std::vector<UpdaterEvent> list;
    EventSink sink() {
        return [this](UpdaterEvent e) {
            std::lock_guard lock(mutex);
            list.push_back(std::move(e));
        };
    }
    std::vector<std::string> statuses() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto& e : list) {
            if (auto* s = std::get_if<updater_event::Status>(&e)) out.push_back(s->text);
        }
        return out;
    }
    template <class T> std::vector<T> all() {
        std::lock_guard lock(mutex);
        std::vector<T> out;
        for (auto& e : list) {
            if (auto* s = std::get_if<T>(&e)) out.push_back(*s);
        }
        return out;
    }
};

// The updater family's client, as the application's jobs use it.
const http::Client& updater_client() {
    static const auto* client = [] {
        auto built = http::Client::build(http::family::updater());
        return new http::Client(built ? std::move(*built) : http::Client::broken(built.error()));
    }();
    return *client;
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// Waits until the file holds `part`, for at most ten seconds.
bool wait_for_text(const fs::path& file, std::string_view part) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (contains(read_bytes(file), part)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class SelfUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        env.unset("EZU_BIN_DIR");
        env.unset("EZU_LAUNCH_VERSION");
        env.set("EZU_HOST_HEALTH_TIMEOUT_MS", "20000");
        install_build("0.1.91");
        write_bytes(bin / "current.txt", "0.1.91");
        write_bytes(bin / "healthy-0.1.91.txt", "1");
        write_bytes(bin / "EZULauncher", read_bytes(EZU_HOST_BIN));
        fs::permissions(bin / "EZULauncher", fs::perms(0755));
        site.exe = core_exe_path(bin, "0.1.91");
        site.bin = bin;
        site.running_version = "0.1.91";
        site.pubkey_hex = std::string(build_inputs::kUpdaterPubkeyHex);
    }

    void install_build(const std::string& version, std::string_view carried = {}) {
        const fs::path exe = core_exe_path(bin, version);
        std::string bytes = fake_build(version, carried);
        write_bytes(exe, bytes);
        fs::permissions(exe, fs::perms(0755));
        write_bytes(exe.parent_path() / "launcher-core.sha256", sha256_hex(bytes));
        write_bytes(exe.parent_path() / "launcher-core.sig", testing_support::demo_sign(bytes));
    }

    // Publishes one build of `version` on `channel`; `extra` adds to its
    // record (overrides, deltas).
    void publish(const std::string& channel, const std::string& version,
                 nlohmann::json extra = nlohmann::json::object(), std::string_view carried = {}) {
        const fs::path file = root / "published" / version;
        write_bytes(file, fake_build(version, carried));
        nlohmann::json build = {{"version", version}, {"path", file.native()}};
        build.update(extra);
        service.control("POST", "/__releases",
                        {{"channel", channel}, {"latest", version}, {"builds", {build}}});
    }

    Result<bool> check(ChannelChoice choice = {"stable", "stable"}) {
        return check_and_stage(updater_client(), site, service.base_url(), choice, events.sink());
    }

    size_t file_gets(const std::string& path) { return service.requests("GET", path).size(); }

    testing_support::TempDir root;
    testing_support::ScopedEnv env;
    testing_support::DevService service{{"--release-key", EZU_DEMO_UPDATER_KEY}};
    fs::path bin = root / "bin";
    UpdaterSite site;
    Events events;
};

TEST_F(SelfUpdate, ADeltaBuildIsStagedAppliedByTheHostAndMarkedHealthy) {
    publish("stable", "0.1.92",
            {{"deltas", {{{"from", "0.1.91"}, {"from_path", site.exe.native()}}}}});
    auto staged = check();
    ASSERT_TRUE(staged) << staged.error().to_string();
    EXPECT_TRUE(*staged);

    // Fetched as the delta alone, applied to the byte, proven and staged.
    EXPECT_EQ(file_gets("/files/releases/stable/0.1.92/delta/0.1.91"), 1u);
    EXPECT_EQ(file_gets("/files/releases/stable/0.1.92"), 0u);
    const fs::path exe = core_exe_path(bin, "0.1.92");
    EXPECT_TRUE(read_bytes(exe) == fake_build("0.1.92"));
    EXPECT_EQ(read_bytes(exe.parent_path() / "launcher-core.sha256"), sha256_hex(read_bytes(exe)));
    EXPECT_EQ(read_bytes(bin / "staged.txt"), "0.1.92");
    EXPECT_EQ(read_bytes(bin / "channel.txt"), "stable");
    auto statuses = events.statuses();
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses[0], "Скачивание обновления 0.1.92…");
    EXPECT_EQ(statuses[1], "Загрузка дельта-патча…");
    EXPECT_EQ(statuses.back(), "Применение патча…");
    ASSERT_EQ(events.all<updater_event::Ready>().size(), 1u);
    EXPECT_EQ(events.all<updater_event::Ready>()[0].version, "0.1.92");
    EXPECT_TRUE(events.all<updater_event::LastChannel>().empty());

    // The next start hands over to the host, which applies and watches it.
    auto target = apply_staged(site);
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, bin / "EZULauncher");
    EXPECT_EQ(read_bytes(bin / "current.txt"), "0.1.91") << "the host applies, not the build";
    EXPECT_EQ(run_program({target->native()}), 0);
    EXPECT_EQ(read_bytes(bin / "current.txt"), "0.1.92");
    EXPECT_EQ(read_bytes(bin / "previous.txt"), "0.1.91");
    EXPECT_FALSE(fs::exists(bin / "staged.txt"));
    EXPECT_FALSE(fs::exists(bin / "launching.txt"));
    EXPECT_TRUE(fs::exists(bin / "healthy-0.1.92.txt"));
    EXPECT_EQ(read_bytes(bin / "runs.log"), "ran 0.1.92\n");
    EXPECT_TRUE(fs::exists(host_exe_path(bin))) << "the host stays";

    // A staged build already there is only reported again.
    write_bytes(bin / "staged.txt", "0.1.92");
    events.list.clear();
    service.clear_log();
    ASSERT_TRUE(check().value_or(false));
    EXPECT_EQ(service.requests("GET", "/files/releases/stable/0.1.92").size(), 0u);
    EXPECT_EQ(events.all<updater_event::Ready>().size(), 1u);
}

TEST_F(SelfUpdate, ABuildThatExitsBeforeItIsHealthyIsQuarantinedAndThePreviousRunsAgain) {
    publish("stable", "0.1.92");
    write_bytes(bin / "behaviour-0.1.92.txt", "crash");
    ASSERT_TRUE(check().value_or(false));
    auto target = apply_staged(site);
    ASSERT_TRUE(target);
    EXPECT_EQ(run_program({target->native()}), 0);
    ASSERT_TRUE(wait_for_text(bin / "runs.log", "ran 0.1.91"));
    EXPECT_EQ(read_bytes(bin / "runs.log"), "ran 0.1.92\nran 0.1.91\n");
    EXPECT_TRUE(is_quarantined(bin, "0.1.92"));
    EXPECT_EQ(read_bytes(bin / "current.txt"), "0.1.91");
    EXPECT_FALSE(fs::exists(bin / "healthy-0.1.92.txt"));

    // Never staged or applied again, and nothing is downloaded for it.
    service.clear_log();
    write_bytes(bin / "staged.txt", "0.1.92");
    auto again = check();
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(file_gets("/files/releases/stable/0.1.92"), 0u);
    EXPECT_FALSE(apply_staged(site, fs::file_time_type::clock::now() + 1h));
}

TEST_F(SelfUpdate, TamperedSignatureWrongHashAndOversizedBodyAreRefused) {
    struct Case {
        const char* name;
        nlohmann::json claims;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"tampered signature", {{"tamper_sig", true}}, "Ed25519 verification FAILED"},
        {"wrong hash", {{"sha256", std::string(64, 'a')}}, "sha256 mismatch"},
        {"body longer than the release", {{"body_extra", 100}}, "body larger than"},
        {"size claimed smaller than the body", {{"size", 1000}}, "body larger than 1000 bytes"},
        {"short signature",
         {{"sig", std::string(127, 'a')}},
         "sig: expected 128 hex chars, got 127"},
        {"no size", {{"size", 0}}, "carries no size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish("stable", "0.1.92", c.claims);
        auto staged = check();
        ASSERT_FALSE(staged);
        const std::string text = staged.error().to_string();
        EXPECT_TRUE(contains(text, c.error)) << text;
        EXPECT_TRUE(text.starts_with("stage 0.1.92: ")) << text;
        EXPECT_FALSE(fs::exists(bin / "staged.txt"));
        EXPECT_FALSE(fs::exists(core_exe_path(bin, "0.1.92")));
    }
}

TEST_F(SelfUpdate, ALyingOrTruncatedDeltaFallsBackToTheWholeBuild) {
    struct Case {
        const char* name;
        nlohmann::json delta;
    };
    const std::vector<Case> cases = {
        {"truncated", {{"truncate", 60}}},
        {"hash of another patch", {{"sha256", std::string(64, 'b')}}},
        {"size smaller than the patch", {{"size", 10}}},
        // A size nothing bounds would have the updater reserve or stream
        // without limit.
        {"size far beyond any build", {{"size", uint64_t{1} << 40}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json delta = {{"from", "0.1.91"}, {"from_path", site.exe.native()}};
        delta.update(c.delta);
        publish("stable", "0.1.92", {{"deltas", {delta}}});
        service.clear_log();
        (void)remove_tree(bin / "core-0.1.92");
        (void)remove_file(bin / "staged.txt");
        auto staged = check();
        ASSERT_TRUE(staged) << staged.error().to_string();
        EXPECT_EQ(file_gets("/files/releases/stable/0.1.92"), 1u);
        EXPECT_TRUE(read_bytes(core_exe_path(bin, "0.1.92")) == fake_build("0.1.92"));
    }
}

TEST_F(SelfUpdate, TheChannelIsEncodedAndAChangeOfChannelIsHandedOver) {
    // An odd channel name reaches the service as one value.
    const std::string odd = "beta&latest=9 x";
    publish(odd, "0.1.91");
    // Same version as the running one: staged only because the channel changed.
    auto staged = check({odd, "stable"});
    ASSERT_TRUE(staged) << staged.error().to_string();
    EXPECT_TRUE(*staged);
    EXPECT_EQ(read_bytes(bin / "channel.txt"), odd);
    auto handed = events.all<updater_event::LastChannel>();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].channel, odd);
    // Nothing to restart into: it is the running version.
    EXPECT_FALSE(apply_staged(site));

    // Unchanged channel, equal version: nothing; a missing last channel
    // means the configured one; a blank channel is "stable".
    EXPECT_FALSE(check({odd, odd}).value_or(true));
    EXPECT_FALSE(check({odd, std::nullopt}).value_or(true));
    EXPECT_FALSE(check({"  ", std::nullopt}).value_or(true)); // 404: no such channel
    EXPECT_EQ(read_bytes(bin / "channel.txt"), "stable");
}

TEST_F(SelfUpdate, TheRestartLoopIsStoppedByItsGuard) {
    publish("stable", "0.1.92");
    ASSERT_TRUE(check().value_or(false));
    const auto now = fs::file_time_type::clock::now();
    EXPECT_TRUE(apply_staged(site, now));
    EXPECT_EQ(read_bytes(bin / "autoupdate-restart.txt"), "0.1.92");
    // Within 120 s of an attempt, and with a guard from the future: refused.
    EXPECT_FALSE(apply_staged(site, now + 30s));
    EXPECT_FALSE(apply_staged(site, now - 10s));
    EXPECT_TRUE(apply_staged(site, now + 121s));
}

// A staged copy damaged on this disk is not the release's fault: the next
// check finds it does not match the catalogue, drops it and fetches the
// build again, and never reports the damaged copy ready.
TEST_F(SelfUpdate, ADamagedStagedBuildIsFetchedAgain) {
    publish("stable", "0.1.92");
    ASSERT_TRUE(check().value_or(false));
    const fs::path exe = core_exe_path(bin, "0.1.92");
    std::string bytes = read_bytes(exe);
    bytes[bytes.size() / 2] ^= 1;
    write_bytes(exe, bytes);

    service.clear_log();
    auto again = check();
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_TRUE(*again);
    EXPECT_EQ(file_gets("/files/releases/stable/0.1.92"), 1u);
    EXPECT_TRUE(read_bytes(exe) == fake_build("0.1.92"));
    EXPECT_FALSE(is_quarantined(bin, "0.1.92"));

    // An intact staged copy is ready without a download.
    service.clear_log();
    ASSERT_TRUE(check().value_or(false));
    EXPECT_EQ(file_gets("/files/releases/stable/0.1.92"), 0u);
}

TEST_F(SelfUpdate, AStagedBuildChangedAfterStagingIsRefusedAtApply) {
    publish("stable", "0.1.92");
    ASSERT_TRUE(check().value_or(false));
    const fs::path exe = core_exe_path(bin, "0.1.92");
    std::string bytes = read_bytes(exe);
    bytes.back() ^= 1;
    write_bytes(exe, bytes);
    // Digest side file made to match: only the signature can tell.
    write_bytes(exe.parent_path() / "launcher-core.sha256", sha256_hex(bytes));
    EXPECT_FALSE(apply_staged(site));
    // The host, started by a shortcut, refuses it too and starts the current build.
    EXPECT_EQ(run_program({host_exe_path(bin).native()}), 0);
    ASSERT_TRUE(wait_for_text(bin / "runs.log", "ran 0.1.91"));
    EXPECT_TRUE(is_quarantined(bin, "0.1.92"));
    EXPECT_EQ(read_bytes(bin / "current.txt"), "0.1.91");
}

// A shortcut click while the launcher runs: the host neither applies the
// staged build under it nor takes the started copy's quick exit (it only
// raised the running one) for a failed build. Once the launcher has gone,
// the next start applies the build as usual.
TEST_F(SelfUpdate, AShortcutClickWhileTheLauncherRunsNeitherAppliesNorJudges) {
    publish("stable", "0.1.92");
    ASSERT_TRUE(check().value_or(false));
    write_bytes(bin / "behaviour-0.1.91.txt", "second-copy");
    {
        auto running = FileLock::try_acquire(bin / "running.lock");
        ASSERT_TRUE(running && running->held());
        EXPECT_TRUE(launcher_running(bin));
        EXPECT_EQ(run_program({host_exe_path(bin).native()}), 0);
        ASSERT_TRUE(wait_for_text(bin / "runs.log", "ran 0.1.91"));
        EXPECT_EQ(read_bytes(bin / "current.txt"), "0.1.91");
        EXPECT_EQ(read_bytes(bin / "staged.txt"), "0.1.92");
        EXPECT_FALSE(is_quarantined(bin, "0.1.92"));
    }
    EXPECT_FALSE(launcher_running(bin));
    EXPECT_EQ(run_program({host_exe_path(bin).native()}), 0);
    ASSERT_TRUE(wait_for_text(bin / "runs.log", "ran 0.1.92"));
    EXPECT_EQ(read_bytes(bin / "current.txt"), "0.1.92");
    EXPECT_FALSE(is_quarantined(bin, "0.1.92"));
}

TEST_F(SelfUpdate, TheRestartOfferWaitsForTheGameAndExitsOnlyAfterTheNewBuildStarted) {
    publish("stable", "0.1.92");
    ASSERT_TRUE(check().value_or(false));
    // No host program: the build is applied in place over the running file.
    ASSERT_TRUE(remove_file(host_exe_path(bin)));
    const fs::path running = root / "run" / "launcher";
    write_bytes(running, fake_build("0.1.91"));
    fs::permissions(running, fs::perms(0755));
    site.exe = running;
    env.set("EZU_BIN_DIR", bin.native());
    env.set("EZU_LAUNCH_VERSION", "restarted");

    bool exited = false;
    auto refused = restart_to_staged(
        site, [] { return true; }, [&] { exited = true; });
    ASSERT_FALSE(refused);
    EXPECT_TRUE(contains(refused.error().to_string(), "игра запущена"));
    EXPECT_FALSE(fs::exists(bin / "autoupdate-restart.txt")) << "no attempt while a game runs";

    {
        // A download holds the bin folder: the restart gives up after its
        // wait and says the update is busy, rather than hanging.
        auto held = lock_bin_dir(bin);
        ASSERT_TRUE(held);
        auto busy = restart_to_staged(
            site, [] { return false; }, [&] { exited = true; }, 200ms);
        ASSERT_FALSE(busy);
        EXPECT_TRUE(contains(busy.error().to_string(), "обновление ещё загружается"))
            << busy.error().to_string();
        EXPECT_FALSE(exited);
    }

    auto restarted = restart_to_staged(
        site, [] { return false; }, [&] { exited = true; });
    ASSERT_TRUE(restarted) << restarted.error().to_string();
    EXPECT_TRUE(exited);
    EXPECT_TRUE(read_bytes(running) == fake_build("0.1.92"));
    EXPECT_TRUE(read_bytes(root / "run" / "launcher.old") == fake_build("0.1.91"));
    EXPECT_EQ(read_bytes(bin / "current.txt"), "0.1.92");
    EXPECT_FALSE(fs::exists(bin / "staged.txt"));
    EXPECT_TRUE(wait_for_text(bin / "runs.log", "ran restarted"));

    // A second offer finds nothing staged: an error, and this process stays.
    exited = false;
    EXPECT_FALSE(restart_to_staged(
        site, [] { return false; }, [&] { exited = true; }));
    EXPECT_FALSE(exited);
}

TEST_F(SelfUpdate, TheStartupUpdaterRestartsIntoAStagedBuildOrANewOne) {
    publish("stable", "0.1.92");
    startup_update(updater_client(), site, service.base_url() + "/", {"stable", "stable"},
                   events.sink());
    // Checked, staged, then applied in the same start through the host.
    ASSERT_FALSE(events.list.empty());
    EXPECT_EQ(events.statuses().front(), "Проверка обновлений…");
    EXPECT_EQ(events.all<updater_event::Ready>().size(), 1u);
    auto restarts = events.all<updater_event::Restart>();
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0].exe, host_exe_path(bin));
    EXPECT_TRUE(std::holds_alternative<updater_event::Restart>(events.list.back()));

    // The guard stops the next start from trying again at once.
    events.list.clear();
    startup_update(updater_client(), site, service.base_url(), {"stable", "stable"}, events.sink());
    EXPECT_TRUE(events.all<updater_event::Restart>().empty());
    EXPECT_TRUE(std::holds_alternative<updater_event::NoUpdate>(events.list.back()));

    // A build staged earlier, with the guard long past: Restart, no status.
    fs::last_write_time(bin / "autoupdate-restart.txt", fs::file_time_type::clock::now() - 10min);
    events.list.clear();
    startup_update(updater_client(), site, service.base_url(), {"stable", "stable"}, events.sink());
    ASSERT_EQ(events.list.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<updater_event::Restart>(events.list[0]));
}

TEST_F(SelfUpdate, AnUnreachableServiceEndsEachWorkerAsItShould) {
    const std::string dead = "http://127.0.0.1:1";
    startup_update(updater_client(), site, dead, {"stable", "stable"}, events.sink());
    ASSERT_FALSE(events.list.empty());
    EXPECT_TRUE(std::holds_alternative<updater_event::NoUpdate>(events.list.back()));

    events.list.clear();
    forced_update(updater_client(), site, dead, {"stable", "stable"}, events.sink());
    auto failed = events.all<updater_event::Failed>();
    ASSERT_EQ(failed.size(), 1u);
    // Said in the player's words: the address and the transport's own
    // words stay in the log.
    EXPECT_TRUE(failed[0].text.starts_with("не удалось проверить обновления: ")) << failed[0].text;
    EXPECT_EQ(failed[0].text.find("http"), std::string::npos) << failed[0].text;

    // The background loop backs off 30, 60, 120, ... (here in milliseconds).
    std::vector<std::chrono::milliseconds> expected;
    for (int i = 1; i <= 9; ++i)
        expected.push_back(bg_backoff(i));
    EXPECT_EQ(expected, (std::vector<std::chrono::milliseconds>{30s, 60s, 120s, 240s, 480s, 960s,
                                                                1920s, 3600s, 3600s}));
    std::stop_source stop;
    std::atomic<int> failures{0};
    std::thread loop([&] {
        bg_updater_loop(updater_client(), site, dead,
                        std::make_shared<ChannelSlot>(ChannelChoice{"stable", "stable"}),
                        events.sink(), stop.get_token(), {0ms, 1h, 1ms}, [&](bool ok) {
                            if (!ok && ++failures >= 3) stop.request_stop();
                        });
    });
    loop.join();
    EXPECT_GE(failures.load(), 3);
}

TEST_F(SelfUpdate, ChecksOnOneBinFolderDoNotOverlap) {
    publish("stable", "0.1.92");
    std::vector<std::thread> threads;
    std::atomic<int> staged{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            auto r = check_and_stage(updater_client(), site, service.base_url(),
                                     {"stable", "stable"}, {});
            if (r && *r) ++staged;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(staged.load(), 4);
    // One download; the others found it staged.
    EXPECT_EQ(file_gets("/files/releases/stable/0.1.92"), 1u);
    EXPECT_TRUE(read_bytes(core_exe_path(bin, "0.1.92")) == fake_build("0.1.92"));
}

} // namespace
} // namespace ezu::updater

namespace ezu::updater {
namespace {

// An old build, signed as every release is, published as the newest: its
// signature holds, but the version inside its bytes gives it away.
TEST_F(SelfUpdate, AnOldSignedBuildUnderANewerNameIsNeverStaged) {
    publish("stable", "9.9.9", nlohmann::json::object(), "0.1.50");
    auto staged = check();
    ASSERT_FALSE(staged);
    const std::string text = staged.error().to_string();
    EXPECT_TRUE(contains(text, "build carries version 0.1.50 where 9.9.9 was expected")) << text;
    EXPECT_FALSE(fs::exists(bin / "staged.txt"));
    EXPECT_FALSE(fs::exists(core_exe_path(bin, "9.9.9")));

    // Named as what it is, it is older than the running build: not staged
    // on the same channel, only after a change of channel.
    publish("stable", "0.1.50");
    EXPECT_FALSE(check().value_or(true));
    EXPECT_FALSE(fs::exists(core_exe_path(bin, "0.1.50")));
    auto changed = check({"stable", "beta"});
    ASSERT_TRUE(changed) << changed.error().to_string();
    EXPECT_TRUE(*changed);
    EXPECT_EQ(read_bytes(bin / "staged.txt"), "0.1.50");
}

// The same build placed in the bin folder by hand (side files and all) is
// refused by the build at apply and by the host at start.
TEST_F(SelfUpdate, AStagedBuildCarryingAnotherVersionIsRefusedByTheBuildAndTheHost) {
    install_build("9.9.9", "0.1.50");
    write_bytes(bin / "staged.txt", "9.9.9");
    EXPECT_FALSE(apply_staged(site));
    EXPECT_EQ(run_program({host_exe_path(bin).native()}), 0);
    ASSERT_TRUE(wait_for_text(bin / "runs.log", "ran 0.1.91"));
    EXPECT_EQ(read_bytes(bin / "runs.log"), "ran 0.1.91\n");
    EXPECT_TRUE(is_quarantined(bin, "9.9.9"));
    EXPECT_EQ(read_bytes(bin / "current.txt"), "0.1.91");
}

// The host proves the current build each time it starts it, and goes back
// to the previous one when current.txt names a build that is missing,
// changed or not the version it says.
TEST_F(SelfUpdate, TheHostFallsBackWhenTheCurrentBuildIsMissingOrBad) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& exe)> spoil;
    };
    const std::vector<Case> cases = {
        {"missing", [](const fs::path& exe) { fs::remove_all(exe.parent_path()); }},
        {"changed after it was applied",
         [](const fs::path& exe) {
             std::string bytes = read_bytes(exe);
             bytes.back() ^= 1;
             write_bytes(exe, bytes);
             write_bytes(exe.parent_path() / "launcher-core.sha256", sha256_hex(bytes));
         }},
        {"an old build under the current name",
         [](const fs::path& exe) {
             const std::string bytes = fake_build("0.1.92", "0.1.50");
             write_bytes(exe, bytes);
             write_bytes(exe.parent_path() / "launcher-core.sha256", sha256_hex(bytes));
             write_bytes(exe.parent_path() / "launcher-core.sig",
                         testing_support::demo_sign(bytes));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)remove_file(bin / "runs.log");
        (void)remove_file(bin / "quarantine.txt");
        install_build("0.1.92");
        write_bytes(bin / "current.txt", "0.1.92");
        write_bytes(bin / "previous.txt", "0.1.91");
        c.spoil(core_exe_path(bin, "0.1.92"));
        EXPECT_EQ(run_program({host_exe_path(bin).native()}), 0);
        ASSERT_TRUE(wait_for_text(bin / "runs.log", "ran 0.1.91"));
        EXPECT_EQ(read_bytes(bin / "runs.log"), "ran 0.1.91\n");
        EXPECT_EQ(read_bytes(bin / "current.txt"), "0.1.91");
        EXPECT_TRUE(is_quarantined(bin, "0.1.92"));
    }
    // Nothing proven to go back to: nothing runs.
    (void)remove_file(bin / "runs.log");
    write_bytes(bin / "current.txt", "0.1.93");
    EXPECT_NE(run_program({host_exe_path(bin).native()}), 0);
    EXPECT_FALSE(fs::exists(bin / "runs.log"));
}

// The launcher itself carries the version it runs as, once.
TEST(VersionMark, TheLauncherCarriesItsOwnVersion) {
    auto carried = carried_version(read_bytes(EZU_LAUNCHER_BIN));
    ASSERT_TRUE(carried) << carried.error().to_string();
    EXPECT_EQ(*carried, kRunningVersion);
    EXPECT_FALSE(carried_version("no mark here"));
    EXPECT_FALSE(carried_version(version_mark_bytes("1.0") + version_mark_bytes("1.0")));
    EXPECT_FALSE(carried_version(version_mark_bytes("../x")));
    EXPECT_FALSE(carried_version(version_mark_bytes("1.0").substr(0, 18)));
}

} // namespace
} // namespace ezu::updater
