// The window backgrounds in the real window, driven by its script driver
// against the test service: the smoke preset, the custom picture, an
// instance colour, an instance picture, the default video at two times of
// the fake clock, and an unsafe instance address that falls back to the
// preset. The screenshots are for a person to look at; the test checks that
// each was taken and that the video visibly moves between two of them.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/fs.h"
#include "platform/process.h"
#include "support/devservice.h"
#include "support/test_files.h"
#include "support/test_home.h"
#include "ui/kit/image.h"
#include "window_run.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_support::display_name;

class BackgroundWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (display.empty()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(service.ok());
        ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    }

    // Runs the program with the script; its exit code and output.
    std::pair<int, std::string> run(const std::string& name, const std::string& script) {
        auto done = testing_support::run_window(home, display, service.base_url(), script, name);
        return {done.code, std::move(done.output)};
    }

    void no_video() { service.no_default_video(); }

    void one_instance(const nlohmann::json& background, const nlohmann::json& theme) {
        nlohmann::json inst = {{"id", "bgtest"},
                               {"name", "Фон"},
                               {"description", "Сервер с фоном"},
                               {"mc_version", "1.20.1"},
                               {"loader", {{"type", "vanilla"}, {"version", ""}}},
                               {"server_addr", service.mc_address()},
                               {"order", 0},
                               {"official", true},
                               {"play_state", "open"}};
        if (!background.is_null()) inst["background"] = background;
        if (!theme.is_null()) inst["theme"] = theme;
        service.set_instances(nlohmann::json::array({inst}));
    }

    // Logs in (a later start of the same home restores the session), waits
    // for the home page and for the background it names ("smoke",
    // "custom", "instance_picture", ... as the window tells what it drew)
    // and shoots.
    void shoot_home(const std::string& name, const std::string& drawn) {
        auto [code, output] =
            run(name, fmt::format(R"(
            wait board=full 20000
            {}
            wait page=home 20000
            wait background={} 60000
            wait still=yes 20000
            screenshot {}
            quit
        )",
                                  logged_in ? std::string()
                                            : testing_support::log_in_lines("player", "secret-pw"),
                                  drawn, name));
        ASSERT_EQ(code, 0) << output;
        logged_in = true;
        EXPECT_TRUE(fs::exists(fs::path(EZU_SCREENSHOT_DIR) / (name + ".png")));
    }

    const std::string display = display_name();
    bool logged_in = false;
    testing_support::TestHome home;
    testing_support::DevService service{{"--demo"}};
};

TEST_F(BackgroundWindow, SmokePresetAndUnsafeAddressFallback) {
    no_video();
    one_instance(nullptr, nullptr);
    shoot_home("bg_smoke", "smoke");
    one_instance({{"kind", "image"}, {"url", "https://127.0.0.1/bg.png"}}, nullptr);
    shoot_home("bg_unsafe_fallback", "smoke");
}

TEST_F(BackgroundWindow, CustomPicture) {
    no_video();
    one_instance(nullptr, nullptr);
    service.control(
        "POST", "/__content",
        {{"path", "/api/launcher/background"}, {"png", {1280, 720, 11}}, {"etag", "c1"}});
    fs::create_directories(home.data());
    ASSERT_TRUE(write_atomic(home.data() / "config.json", R"({"background_id":"custom"})"));
    shoot_home("bg_custom", "custom");
}

TEST_F(BackgroundWindow, InstanceColourAndPicture) {
    no_video();
    one_instance({{"kind", "color"}}, {{"base_bg", "#1B2A4A"}, {"primary", "#E0A030"}});
    shoot_home("bg_instance_theme", "instance_colour");
    // A path resolves against the service, which draws this picture.
    one_instance({{"kind", "IMAGE "}, {"url", "/pictures/1280x720-7.png"}}, nullptr);
    shoot_home("bg_image", "instance_picture");
}

// The demo video loops six frames at 60 a second: with the clock running,
// the real time between the two shots could land on the same frame. Frozen,
// 450 ms is 27 frames on, never a multiple of six. Two shots alone came out
// the same on a loaded machine now and then, so the clock moves on a few
// times: the video plays when one of the later shots differs from the first.
TEST_F(BackgroundWindow, DefaultVideoAtTwoTimes) {
    one_instance(nullptr, nullptr);
    std::string later;
    for (int i = 1; i <= 4; ++i)
        // The clock stands still between the advances: one frame after each
        // draws the video at the new time, whatever the machine's pace.
        later += fmt::format(R"(
        advance 450
        frames 1
        wait video_current=yes 20000
        screenshot bg_video_b{})",
                             i == 1 ? std::string() : std::to_string(i));
    auto [code, output] =
        run("video", fmt::format(R"(
        wait board=full 20000
        {}
        wait page=home 20000
        wait video=frames 60000
        freeze
        frames 1
        wait video_current=yes 20000
        screenshot bg_video_a{}
        quit

    )",
                                 testing_support::log_in_lines("player", "secret-pw"), later));
    ASSERT_EQ(code, 0) << output;
    const fs::path dir = EZU_SCREENSHOT_DIR;
    auto picture = [&](const std::string& name) {
        const std::string bytes = testing_support::read_file(dir / (name + ".png"));
        return ui::decode_png({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    };
    const auto a = picture("bg_video_a");
    ASSERT_TRUE(a);
    // A drifting cloud changes whole blocks of the backdrop by more than a
    // person overlooks; a change of a level or two in the shade is no play.
    size_t most_changed = 0;
    for (const char* name : {"bg_video_b", "bg_video_b2", "bg_video_b3", "bg_video_b4"}) {
        const auto b = picture(name);
        ASSERT_TRUE(b) << name;
        ASSERT_EQ(b->pixels.size(), a->pixels.size()) << name;
        size_t changed = 0;
        for (size_t i = 0; i + 3 < a->pixels.size(); i += 4) {
            int most = 0;
            for (size_t c = 0; c < 3; ++c)
                most = std::max(most, std::abs(int(a->pixels[i + c]) - int(b->pixels[i + c])));
            changed += most > 12 ? 1 : 0;
        }
        most_changed = std::max(most_changed, changed);
    }
    EXPECT_GT(most_changed, 2000u) << "the video hardly moved between five times";
}

} // namespace
} // namespace ezu
