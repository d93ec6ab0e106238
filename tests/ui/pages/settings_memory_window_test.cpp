// The memory card in the real window when the settings file keeps more
// memory than the machine has: the sliders come down to the machine, a
// line says so, and "Сохранить" stores what the machine can give.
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

// The line is there only while the stored memory is more than the
// machine's, and says both figures.
TEST(SettingsMemoryLine, OnlyWhenTheStoredMemoryPassesTheMachine) {
    struct Case {
        std::string_view name;
        uint32_t stored;
        std::optional<uint32_t> machine;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"the sliders' top on 23 GiB", 64, 23,
         "Сохранено 64 ГБ, а в компьютере всего 23 ГБ — значения снижены до 23 ГБ."},
        {"one over", 9, 8, "Сохранено 9 ГБ, а в компьютере всего 8 ГБ — значения снижены до 8 ГБ."},
        {"at the machine", 23, 23, std::nullopt},
        {"below the machine", 8, 23, std::nullopt},
        {"machine not known", 64, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(memory_lowered_line(c.stored, c.machine), c.want) << c.name;
}

TEST(SettingsMemoryWindow, StoredMemoryAboveTheMachineIsLoweredAndSaid) {
    const std::string display = testing_support::display_name();
    if (display.empty()) GTEST_SKIP() << "no display";
    const std::optional<uint32_t> machine = machine_ram_gb();
    ASSERT_TRUE(machine) << "the system tells its memory";
    if (*machine >= 64) GTEST_SKIP() << "this machine has all the sliders offer";
    testing_support::TestHome home;
    testing_support::DevService service{{"--demo"}};
    ASSERT_TRUE(service.ok());
    ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    // What the sliders allowed before they knew the machine.
    testing_support::write_file(home.data() / "config.json",
                                R"({"min_ram_gb": 32, "max_ram_gb": 64})");

    const auto run =
        testing_support::run_window(home, display, service.base_url(),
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
        screenshot settings_memory_lowered
        hover-id settings_segment/stable
        wheel -40
        wait-id settings_primary/settings_save 20000
        wait settled=yes 20000
        click-id settings_primary/settings_save
        wait settings_save=saved 20000
        dump
        quit
    )",
                                        testing_support::log_in_lines("player", "secret-pw"))),
                                    "settings-memory");
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(testing_support::low_contrast_lines(run.output), "");
    EXPECT_EQ(testing_support::png_size(std::filesystem::path(EZU_SCREENSHOT_DIR) /
                                        "settings_memory_lowered.png"),
              std::pair(1180, 700));

    // The save stored the machine's memory for the page's server.
    const std::string selected = dumped_state(run.output, "selected");
    ASSERT_FALSE(selected.empty()) << run.output;
    const Config saved = load_config(home.data()).config;
    const auto entry = saved.instances.find(selected);
    ASSERT_NE(entry, saved.instances.end()) << run.output;
    EXPECT_EQ(entry->second.min_ram_gb, *machine);
    EXPECT_EQ(entry->second.max_ram_gb, *machine);
    EXPECT_EQ(instance_ram_gb(saved, selected), std::pair(*machine, *machine));
}

} // namespace
} // namespace ezu
