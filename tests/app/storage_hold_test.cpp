// A move of the install root and the restart it asks for: from the moment
// the move starts nothing writes into the root (its copy or rename would
// leave the write behind), and the player is told why.
#include <algorithm>
#include <mutex>

#include "app/settings.h"
#include "app_fixture.h"
#include "platform/install_location.h"
#include "updater/bin_dir.h"

namespace ezu::app {
namespace {

// A token store without a keyring that notes the folders its writes are
// asked to reach.
class ReachRecordingStore final : public TokenStore {
public:
    std::optional<std::string> load() override { return std::nullopt; }
    Result<void> save(std::string_view) override { return {}; }
    void remove() override {}
    void reach_also(std::vector<std::filesystem::path> folders) override {
        std::lock_guard lock(mutex_);
        for (auto& f : folders)
            reached_.push_back(std::move(f));
    }
    bool reached(const std::filesystem::path& folder) const {
        std::lock_guard lock(mutex_);
        return std::find(reached_.begin(), reached_.end(), folder) != reached_.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> reached_;
};

TEST_F(AppTest, NothingWritesIntoARootThatMovesOrWaitsForItsRestart) {
    publish("alpha");
    list_instances({"alpha"});
    ASSERT_TRUE(tokens->save(token).has_value());
    start_app();
    logged_in_with_list();
    // A move waits until the start-up update check has ended.
    ASSERT_TRUE(startup_update_ended());

    const fs::path root = app->settings().install_root;
    write_file(root / "game_data" / "pool.bin", std::string(1 << 16, 'p'));
    write_file(root / "bin" / "EZULauncher", "host");
    const fs::path chosen = home.root() / "games";
    fs::create_directories(chosen);

    // An update being staged holds the bin folder: the move waits for it,
    // and meanwhile the root is already off limits.
    auto staging = updater::lock_bin_dir(root / "bin");
    ASSERT_TRUE(staging) << staging.error().to_string();
    frame_with(intent::Setting{setting::ChooseFolder{chosen}});
    frame_with(intent::Setting{setting::ConfirmMove{}});
    ASSERT_TRUE(app->settings().moving) << app->settings().error.value_or("-");

    struct Case {
        std::string_view name;
        Intent intent;
    };
    const auto refused = [&](std::string_view want) {
        const Case cases[] = {
            {"play", intent::Play{}},
            {"reinstall", intent::ConfirmReinstall{}},
            {"update restart", intent::RestartForUpdate{}},
            // Opening makes a missing folder: the old root would come back.
            {"open instance folder", intent::OpenInstanceFolder{"alpha"}},
        };
        for (const Case& c : cases) {
            frame_with(c.intent);
            EXPECT_EQ(app->status_text(), want) << c.name;
            EXPECT_TRUE(is<play::Idle>(state())) << c.name << ": " << state_text();
        }
        EXPECT_FALSE(fs::exists(opened)) << read_file(opened);
        const std::string config_before = read_file(config_path(data));
        frame_with(intent::Setting{setting::Save{}});
        ASSERT_TRUE(frames_until([&] { return app->settings().save_error.has_value(); }, 10s));
        EXPECT_NE(app->settings().save_error->find(want), std::string::npos)
            << *app->settings().save_error;
        EXPECT_EQ(read_file(config_path(data)), config_before);
    };
    refused("Идёт перенос папки лаунчера — дождитесь его окончания");

    staging->release();
    ASSERT_TRUE(frames_until([&] { return app->settings().restart_needed; }, 30s))
        << app->settings().error.value_or("-");
    EXPECT_EQ(registry_install_location(), chosen / "quorvel");
    refused("Папка лаунчера перенесена — перезапустите лаунчер, чтобы продолжить");
}

// The root was renamed on its disk, but its new place cannot be recorded
// nor the folder renamed back: the data is only at the new place. The hold
// on the old root stays, the page offers the restart and says why, and a
// restart that fails says so too.
TEST_F(AppTest, AMoveLeftAtTheNewPlaceKeepsTheHoldAndTellsWhy) {
    // The token's saves and removals from here to the restart must reach
    // the data where it now lies, as after a move that ended well.
    auto reaching = std::make_shared<ReachRecordingStore>();
    token_store = reaching;
    data = updater::install_root() / "game_data";
    ASSERT_TRUE(save_config(data, testing_support::test_config()));
    start_app();
    ASSERT_TRUE(startup_update_ended());
    const fs::path root = app->settings().install_root;
    write_file(root / "game_data" / "pool.bin", std::string(1 << 16, 'p'));
    // A host the restart cannot start.
    write_file(root / "bin" / "EZULauncher", "host");
    ::chmod((root / "bin" / "EZULauncher").c_str(), 0644);
    const fs::path chosen = home.root() / "games";
    fs::create_directories(chosen);
    const fs::path away = root.parent_path().native() + "-away";
    AppParts(*owned).core.storage_move_hooks.write_record = [&](const fs::path&) -> Result<void> {
        // The way back is gone with the old root's folder.
        fs::rename(root.parent_path(), away);
        return fail("write InstallLocation: Input/output error");
    };
    frame_with(intent::Setting{setting::ChooseFolder{chosen}});
    frame_with(intent::Setting{setting::ConfirmMove{}});
    ASSERT_TRUE(frames_until([&] { return !app->settings().moving; }, 30s));
    const fs::path target = chosen / "quorvel";
    EXPECT_TRUE(app->settings().restart_needed);
    EXPECT_EQ(app->settings().storage_target, target);
    EXPECT_EQ(app->settings().error,
              "запись нового пути не удалась: write InstallLocation: Input/output error; данные "
              "уже в " +
                  target.native() + " — перезапустите лаунчер, перенос завершится при запуске");
    EXPECT_EQ(read_file(target / "game_data" / "pool.bin").size(), size_t{1} << 16);
    EXPECT_TRUE(frames_until([&] { return reaching->reached(target / "game_data"); }, 10s));
    frame_with(intent::Play{});
    EXPECT_EQ(app->status_text(),
              "Папка лаунчера перенесена — перезапустите лаунчер, чтобы продолжить");

    frame_with(intent::Setting{setting::RestartIntoNewRoot{}});
    ASSERT_TRUE(app->settings().error);
    EXPECT_EQ(*app->settings().error, "перезапуск не удался: Не удалось запустить программу. "
                                      "Проверьте, что она установлена и доступна.");
    EXPECT_TRUE(app->settings().restart_needed);
    fs::rename(away, root.parent_path());
}

} // namespace
} // namespace ezu::app
