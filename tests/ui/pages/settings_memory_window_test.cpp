// The memory card in the real window when the settings file keeps memory
// the game is not given as it stands (more than the machine has, a minimum
// above the maximum): the sliders come down, a line says so, and
// "Сохранить" stores what the game is given.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/config.h"
#include "support/devservice.h"
#include "support/test_files.h"
#include "support/test_home.h"
#include "ui/pages/settings.h"
#include "window_run.h"

namespace ezu {
namespace {

// The value of "state: KEY=..." in a window's output.
std::string dumped_state(const std::string& output, std::string_view key) {
    const std::string mark = fmt::format("state: {}=", key);
    const size_t at = output.rfind(mark);
    if (at == std::string::npos) return {};
    const size_t from = at + mark.size();
    return output.substr(from, output.find('\n', from) - from);
}

// The line is there only while the memory the settings keep is not what
// the game is given, says each reason with its figures, and that the file
// keeps its values until a save.
TEST(SettingsMemoryLine, OnlyWhenTheStoredMemoryIsLowered) {
    constexpr std::string_view kFile =
        " В файле настроек прежние значения останутся до нажатия «Сохранить».";
    struct Case {
        std::string_view name;
        uint32_t min, max;
        std::optional<uint32_t> machine;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"the sliders' top on 23 GiB", 32, 64, 23,
         fmt::format("Сохранено 64 ГБ, а в компьютере всего 23 ГБ — значения снижены до 11 ГБ, "
                     "половины его памяти.{}",
                     kFile)},
        {"one over", 4, 9, 8,
         fmt::format("Сохранено 9 ГБ, а в компьютере всего 8 ГБ — значения снижены до 4 ГБ, "
                     "половины его памяти.{}",
                     kFile)},
        {"a minimum above the maximum", 32, 2, 23,
         fmt::format("Сохранённый минимум больше максимума — минимум снижен до 2 ГБ.{}", kFile)},
        {"a minimum above the maximum, machine not known", 32, 2, std::nullopt,
         fmt::format("Сохранённый минимум больше максимума — минимум снижен до 2 ГБ.{}", kFile)},
        {"both", 32, 30, 23,
         fmt::format("Сохранено 30 ГБ, а в компьютере всего 23 ГБ — значения снижены до 11 ГБ, "
                     "половины его памяти. Сохранённый минимум больше максимума — минимум "
                     "снижен до 11 ГБ.{}",
                     kFile)},
        {"at the machine", 4, 23, 23, std::nullopt},
        {"below the machine", 4, 8, 23, std::nullopt},
        {"machine not known", 32, 64, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        Config config = default_config();
        config.min_ram_gb = c.min;
        config.max_ram_gb = c.max;
        EXPECT_EQ(memory_lowered_line(resolve_ram_gb(config, "main", c.machine), c.machine), c.want)
            << c.name;
    }
}

// The memory card with `stored` as the settings file: the line under the
// sliders shows (a screenshot `shot` is left of it); with `save` the page's
// "Сохранить" is pressed. Returns the run's output.
std::string run_memory_card(testing_support::TestHome& home, const std::string& display,
                            std::string_view stored, std::string_view shot, bool save) {
    testing_support::DevService service{{"--demo"}};
    EXPECT_TRUE(service.ok());
    EXPECT_FALSE(service.add_user("player", "secret-pw").empty());
    testing_support::write_file(home.data() / "config.json", std::string(stored));
    const std::string save_lines = R"(
        hover-id settings_segment/stable
        wheel -40
        wait-id settings_primary/settings_save 20000
        wait settled=yes 20000
        click-id settings_primary/settings_save
        wait settings_save=saved 20000
    )";
    const auto run = testing_support::run_window(
        home, display, service.base_url(),
        testing_support::with_contrast_checks(fmt::format(
            R"(
        wait board=full 20000
        {}
        wait page=home 20000
        wait instances>=1 20000
        click-id sidebar_nav_btn/settings
        wait page=settings 20000
        wait-id settings_memory_note 20000
        wait settled=yes 20000
        screenshot {}
        {}
        dump
        quit
    )",
            testing_support::log_in_lines("player", "secret-pw"), shot, save ? save_lines : "")),
        "settings-memory");
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(testing_support::low_contrast_lines(run.output), "");
    EXPECT_EQ(testing_support::png_size(std::filesystem::path(EZU_SCREENSHOT_DIR) /
                                        fmt::format("{}.png", shot)),
              std::pair(1180, 700));
    return run.output;
}

// What the sliders allowed before they knew the machine: the page lowers
// it as the memory rule does for this machine, says so, and "Сохранить"
// stores what the game is given. The figures are the rule's for this
// machine's memory, whatever it is.
TEST(SettingsMemoryWindow, StoredMemoryAboveTheMachineIsLoweredAndSaid) {
    const std::string display = testing_support::display_name();
    if (display.empty()) GTEST_SKIP() << "no display";
    const std::optional<uint32_t> machine = machine_ram_gb();
    ASSERT_TRUE(machine) << "the system tells its memory";
    if (*machine >= 64) GTEST_SKIP() << "this machine has all the sliders offer";
    testing_support::TestHome home;
    constexpr std::string_view kStored = R"({"min_ram_gb": 32, "max_ram_gb": 64})";
    const std::string output =
        run_memory_card(home, display, kStored, "settings_memory_lowered", true);

    const std::string selected = dumped_state(output, "selected");
    ASSERT_FALSE(selected.empty()) << output;
    const Config stored = parse_config(kStored).value();
    const std::pair<uint32_t, uint32_t> want = instance_ram_gb(stored, selected, machine);
    EXPECT_LE(want.second, *machine);
    const Config saved = load_config(home.data()).config;
    const auto entry = saved.instances.find(selected);
    ASSERT_NE(entry, saved.instances.end()) << output;
    EXPECT_EQ(entry->second.min_ram_gb, want.first);
    EXPECT_EQ(entry->second.max_ram_gb, want.second);
    // Saved, the values are the game's as they stand: no line, nothing
    // lowered.
    const RamResolution now = resolve_ram_gb(saved, selected, machine);
    EXPECT_EQ(std::pair(now.min, now.max), want);
    EXPECT_EQ(memory_lowered_line(now, machine), std::nullopt);
}

// A minimum above the maximum comes down to the maximum on any machine, is
// said, and the file keeps what the player wrote until a save.
TEST(SettingsMemoryWindow, AMinimumAboveTheMaximumIsLoweredAndSaid) {
    const std::string display = testing_support::display_name();
    if (display.empty()) GTEST_SKIP() << "no display";
    testing_support::TestHome home;
    constexpr std::string_view kStored = R"({"min_ram_gb": 32, "max_ram_gb": 2})";
    const std::string output =
        run_memory_card(home, display, kStored, "settings_memory_min_above_max", false);
    // Other saves of the run (the log-in's) keep the player's values too.
    const Config kept =
        parse_config(testing_support::read_file(home.data() / "config.json")).value();
    EXPECT_EQ(kept.min_ram_gb, 32u) << output;
    EXPECT_EQ(kept.max_ram_gb, 2u) << output;
    EXPECT_TRUE(kept.instances.empty()) << output;
    const Config stored = parse_config(kStored).value();
    const auto [min, max] = instance_ram_gb(stored, "any", machine_ram_gb());
    EXPECT_EQ(min, max);
    EXPECT_LE(max, 2u);
}

} // namespace
} // namespace ezu
