// The pages at the widths the window can give them: from a wide page down
// to the narrow column left beside the sidebar and the account panel at the
// window's smallest size, no control runs past the page's column or over
// another control.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/frame.h"
#include "app/intent.h"
#include "app/parts.h"
#include "app_options.h"
#include "headless.h"
#include "layout_check.h"
#include "model/config.h"
#include "support/devservice.h"
#include "support/test_home.h"
#include "ui/kit/galley.h"
#include "ui/look/fit.h"
#include "ui/look/palette.h"
#include "ui/pages/friends.h"
#include "ui/pages/settings.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;

// The page areas of a window 1180, 900 and 760 wide, and one between.
constexpr float kWidths[] = {650, 470, 370, 230};

class NarrowPages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        app.emplace(
            testing_support::headless_app_options(clock, port, service.base_url(), home.data()));
    }

    void TearDown() override {
        if (!app) return;
        app::AppParts(*app).core.jobs.request_stop_all();
        EXPECT_TRUE(app::AppParts(*app).core.jobs.wait_idle(30s));
    }

    bool until(const std::function<bool()>& done, std::vector<app::Intent> first = {}) {
        app::run_frame(*app, std::move(first));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            app::run_frame(*app, {});
            (void)port.wait_for_wake(20ms);
        }
        return done();
    }

    // Draws the page in an area `width` wide (three frames, so that what
    // animates has settled) and checks its controls between the column's
    // edges, `pad` inside the area.
    void check(float width, float pad, size_t least,
               const std::function<void(ui::Ui&, const ui::Rect&)>& page) {
        SCOPED_TRACE(width);
        testing_support::Headless h;
        h.display = {width, 2400};
        const ui::Rect area{{0, 0}, {width, 2400}};
        for (int i = 0; i < 3; ++i)
            h.frame([&] { page(h.ui, area); });
        testing_support::expect_controls_apart(
            h.ui, pad, pad + std::min(area.width() - 2 * pad, 760.0f), least);
    }

    testing_support::TestHome home;
    testing_support::DevService service{{"--demo"}};
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    app::HeadlessWindow port{*clock};
    std::optional<app::LauncherApp> app;
};

TEST_F(NarrowPages, Settings) {
    // The instance list names the project the memory settings are for.
    ASSERT_TRUE(until([&] { return !app->instances().list.empty(); }));
    for (const float width : kWidths) {
        check(width, 28, 12, [&](ui::Ui& ui, const ui::Rect& area) {
            std::vector<app::Intent> intents;
            settings_page(*app, ui, nullptr, area, intents);
        });
    }
}

// Both memory sliders stand on one scale: a press at the same place of
// either track asks for the same GiB. On scales of their own "Максимум" 8
// (over 4..64) stood left of "Минимум" 4 (over 1..32).
TEST_F(NarrowPages, TheMemorySlidersShareTheirScale) {
    ASSERT_TRUE(until([&] { return !app->instances().list.empty(); }));
    const auto pressed_at = [&](std::string_view label,
                                float t) -> std::optional<app::setting::SetMemory> {
        testing_support::Headless h;
        h.ui.record_widgets();
        h.display = {650, 2400};
        std::vector<app::Intent> intents;
        const auto draw = [&] {
            settings_page(*app, h.ui, nullptr, {{0, 0}, {650, 2400}}, intents);
        };
        h.frame(draw);
        std::optional<ui::Rect> track;
        for (const ui::WidgetInfo& w : h.ui.widgets())
            if (w.name == fmt::format("settings_slider/{}", label)) track = w.rect;
        if (!track) {
            ADD_FAILURE() << "no slider " << label;
            return std::nullopt;
        }
        intents.clear();
        h.pointer = {track->min.x + 7 + t * (track->width() - 14), track->center().y};
        h.button_down = true;
        for (int i = 0; i < 3; ++i)
            h.frame(draw);
        std::optional<app::setting::SetMemory> set;
        for (const app::Intent& i : intents)
            if (const auto* s = std::get_if<app::intent::Setting>(&i))
                if (const auto* m = std::get_if<app::setting::SetMemory>(&s->command)) set = *m;
        return set;
    };
    // The scale ends at 64 GiB, or at this machine's memory when it has
    // less.
    const uint32_t top = std::min<uint32_t>(64, machine_ram_gb().value_or(64));
    for (const float t : {0.25f, 0.4f}) {
        const auto low = pressed_at("Минимум", t);
        const auto high = pressed_at("Максимум", t);
        ASSERT_TRUE(low && high) << t;
        EXPECT_EQ(low->min_gb, high->max_gb) << t;
        EXPECT_EQ(low->min_gb, uint32_t(std::lround(1 + float(top - 1) * t))) << t;
        EXPECT_FLOAT_EQ(ram_scale_position(low->min_gb, top),
                        float(low->min_gb - 1) / float(top - 1))
            << t;
    }
    // "Минимум" stops at 32 (half way along a 64 GiB track), or at the
    // machine's memory.
    const auto far = pressed_at("Минимум", 1.0f);
    ASSERT_TRUE(far);
    EXPECT_EQ(far->min_gb, std::min<uint32_t>(32, top));
    EXPECT_GE(far->max_gb, far->min_gb) << "the maximum rises with it";
    EXPECT_LE(far->max_gb, top) << "and never past the machine";
}

TEST_F(NarrowPages, FriendsWithARequestAndFriends) {
    ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    for (const char* name : {"alice", "bob", "carl"})
        ASSERT_FALSE(service.add_user(name, "pw-of-a-friend").empty());
    service.control("POST", "/__friends", {{"username", "player"}, {"friend", "alice"}});
    service.control("POST", "/__friends", {{"username", "player"}, {"friend", "bob"}});
    service.control("POST", "/__friend_requests", {{"from", "carl"}, {"to", "player"}});
    ASSERT_TRUE(until([&] { return app->session().session.has_value(); },
                      {app::intent::LogIn{"player", "secret-pw", false}}));
    ASSERT_TRUE(until(
        [&] {
            return app->friends().friends.size() == 2 && app->friends().friend_requests.size() == 1;
        },
        {app::intent::Navigate{app::Page::Friends}}));
    for (const float width : kWidths) {
        check(width, 28, 6, [&](ui::Ui& ui, const ui::Rect& area) {
            std::vector<app::Intent> intents;
            friends_page(*app, ui, AccentPalette{}, nullptr, area, intents);
        });
    }
}

// An address cut to a width keeps as much of it as fits: the cut fits, and
// the next longer one would not; a text that fits stays whole.
TEST(CutMiddle, KeepsTheLongestCutThatFits) {
    testing_support::Headless h;
    const ui::FontId font = proportional(12);
    h.frame([&] { (void)h.ui.font(font); }); // baked for the next frame
    const std::string address = "https://quorvel.example/textures/skins/0f1e2d3c-4b5a-6978.png";
    h.frame([&] {
        ImFont* f = h.ui.font(font);
        const float whole = ui::Galley::text_width(f, font.size, address);
        for (const float width : {whole + 1, whole * 0.75f, whole * 0.4f, 60.0f, 1.0f}) {
            const std::string cut = cut_middle(h.ui, font, address, width);
            if (width > whole) {
                EXPECT_EQ(cut, address);
                continue;
            }
            const size_t n = ui::utf8_count(cut);
            if (n > 8) {
                EXPECT_LE(ui::Galley::text_width(f, font.size, cut), width) << width;
            }
            // One character more on each side of the "…".
            EXPECT_GT(ui::Galley::text_width(f, font.size, ellipsize_middle(address, n + 3)), width)
                << width << ": a longer cut fits too";
        }
    });
}

} // namespace
} // namespace ezu
