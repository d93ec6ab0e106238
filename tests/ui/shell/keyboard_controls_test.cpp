// The window buttons and the error banner's link and retry act on Enter and
// Space once they have the keyboard focus, as every other button does, and
// Tab reaches them; the window buttons, invisible until the pointer comes
// near, show themselves while one of them has the focus.
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "app/parts.h"
#include "app_options.h"
#include "support/devservice.h"
#include "support/test_home.h"
#include "ui/headless.h"
#include "ui/look/error_banner.h"
#include "ui/shell/status_pill.h"
#include "ui/shell/title_bar.h"

namespace ezu {
namespace {

using testing_support::Headless;

bool has_close(const std::vector<app::Intent>& intents) {
    return std::any_of(intents.begin(), intents.end(), [](const app::Intent& i) {
        return std::holds_alternative<app::intent::CloseWindow>(i);
    });
}

class TitleBarKeys : public ::testing::Test {
protected:
    // One frame of the title bar alone; whether a button's glyph was drawn
    // at full strength (the controls' layer lies in the frame's draw data).
    bool frame() {
        intents.clear();
        commands = {};
        h.frame([&] { title_bar(h.ui, {{0, 0}, h.display}, intents, commands); });
        const ImDrawData* data = ImGui::GetDrawData();
        if (data == nullptr) return false;
        for (int n = 0; n < data->CmdListsCount; ++n)
            for (const ImDrawVert& v : data->CmdLists[n]->VtxBuffer)
                if (v.pos.x > h.display.x - 88 && v.pos.y < 32 &&
                    (v.col >> IM_COL32_A_SHIFT) == 255)
                    return true;
        return false;
    }

    Headless h;
    std::vector<app::Intent> intents;
    ViewportCommands commands;
};

TEST_F(TitleBarKeys, FocusedWindowButtonsActOnEnterAndSpaceAndShowThemselves) {
    using namespace std::chrono_literals;
    h.display = {1180, 700};
    h.pointer = {500, 400};
    frame();
    struct Case {
        const char* id;
        ui::Key key;
        bool minimise;
        bool close;
    };
    const Case cases[] = {
        {"title_bar_minimise", ui::Key::Enter, true, false},
        {"title_bar_minimise", ui::Key::Space, true, false},
        {"title_bar_close", ui::Key::Enter, false, true},
        {"title_bar_close", ui::Key::Space, false, true},
    };
    for (const Case& c : cases) {
        h.ui.set_focus(ui::uid(c.id));
        frame();
        h.ui.input_queue().key(c.key);
        frame();
        EXPECT_EQ(commands.minimise, c.minimise) << c.id;
        EXPECT_EQ(has_close(intents), c.close) << c.id;
        frame();
        EXPECT_FALSE(commands.minimise || has_close(intents)) << c.id << ": acted twice";
    }

    // Without the focus the keys do nothing; the glyphs stay in view at
    // rest, so a player finds the buttons without hovering them.
    h.ui.clear_focus();
    for (int i = 0; i < 3; ++i) {
        h.advance(200ms);
        frame();
    }
    h.ui.input_queue().key(ui::Key::Enter);
    EXPECT_TRUE(frame()) << "the glyphs are hidden at rest";
    EXPECT_FALSE(commands.minimise || has_close(intents));

    // Focused, the controls fade in although the pointer is far away.
    h.ui.set_focus(ui::uid("title_bar_close"));
    bool shown = false;
    for (int i = 0; i < 3; ++i) {
        h.advance(200ms);
        shown = frame();
    }
    EXPECT_TRUE(shown);
}

TEST_F(TitleBarKeys, TabReachesTheWindowButtons) {
    h.display = {1180, 700};
    frame();
    std::vector<ui::Id> seen;
    for (int i = 0; i < 3; ++i) {
        h.ui.input_queue().key(ui::Key::Tab);
        frame();
        seen.push_back(h.ui.focused());
    }
    EXPECT_NE(std::find(seen.begin(), seen.end(), ui::uid("title_bar_minimise")), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), ui::uid("title_bar_close")), seen.end());
}

TEST(ErrorBannerKeys, LinkUnfoldsAndRetryAnswersOnTheKeyboard) {
    Headless h;
    const ui::Rect banner{{100, 100}, {500, 176}};
    const ErrorText text{"Сервис временно недоступен", std::string("HTTP 503: upstream down")};
    const ui::Id place = ui::uid("login_error");
    bool retried = false;
    // One frame; the count of vertices the banner drew.
    auto frame = [&] {
        Headless::Capture cap;
        h.frame([&] {
            cap = Headless::capture(
                [&] { retried = error_banner(h.ui, place, nullptr, banner, text, true); });
        });
        return cap.vertices.size();
    };
    const ui::Id link = place.with("error_banner_link");
    const ui::Id retry = place.with("error_banner_retry");
    frame();

    for (ui::Key key : {ui::Key::Enter, ui::Key::Space}) {
        h.ui.set_focus(retry);
        frame();
        EXPECT_FALSE(retried);
        h.ui.input_queue().key(key);
        frame();
        EXPECT_TRUE(retried);
        frame();
        EXPECT_FALSE(retried) << "answered twice";
    }

    // The link: the detail shows from the frame after the key, and the
    // other key folds it again.
    h.ui.set_focus(link);
    const size_t folded = frame();
    h.ui.input_queue().key(ui::Key::Enter);
    frame();
    const size_t open = frame();
    EXPECT_GT(open, folded) << "the detail's glyphs are drawn";
    h.ui.input_queue().key(ui::Key::Space);
    frame();
    EXPECT_LT(frame(), open) << "folded again";
    EXPECT_FALSE(retried);
}

// The status pill of a launch under way against a real application object.
class PillKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
        service.set_instances({{{"id", "vanilla"}, {"name", "Ванильный"}}});
        app.emplace(
            testing_support::headless_app_options(clock, window, service.base_url(), home.data()));
    }
    void TearDown() override {
        if (!app) return;
        app::AppParts(*app).core.jobs.request_stop_all();
        EXPECT_TRUE(app::AppParts(*app).core.jobs.wait_idle(std::chrono::seconds(30)));
        app.reset();
    }

    // Runs the state update until `done`, following the repaints it asks for.
    bool until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const app::NextFrame next = app::run_frame(*app);
            if (done()) return true;
            if (window.wait_for_wake(std::chrono::milliseconds(20))) continue;
            if (next.due && *next.due > clock->now()) clock->advance(*next.due - clock->now());
        }
        return false;
    }

    std::vector<app::Intent> pill_frame() {
        std::vector<app::Intent> intents;
        h.frame([&] { status_pill(*app, h.ui, {{0, 0}, h.display}, intents); });
        return intents;
    }

    testing_support::TestHome home;
    testing_support::DevService service;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    app::HeadlessWindow window{*clock};
    std::optional<app::LauncherApp> app;
    Headless h;
};

TEST_F(PillKeys, EnterOrSpaceOnTheFocusedPillOpensItsServer) {
    using namespace std::chrono_literals;
    h.display = {1180, 700};
    (void)app::run_frame(*app, {app::intent::LogIn{"player", "secret-pw", false}});
    ASSERT_TRUE(until(
        [&] { return app->session().session.has_value() && !app->instances().list.empty(); }));
    (void)app::run_frame(*app, {app::intent::Select{"vanilla"}, app::intent::Play{}});
    ASSERT_TRUE(until([&] { return app::play_state(*app).index() != 0; }));

    for (ui::Key key : {ui::Key::Enter, ui::Key::Space}) {
        // The pill slides in.
        for (int i = 0; i < 3; ++i) {
            h.advance(200ms);
            (void)pill_frame();
        }
        h.ui.set_focus(ui::uid("status_pill_area"));
        EXPECT_TRUE(pill_frame().empty());
        h.ui.input_queue().key(key);
        const auto intents = pill_frame();
        ASSERT_EQ(intents.size(), 1u);
        const auto* open = std::get_if<app::intent::OpenServer>(&intents[0]);
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->id, "vanilla");
        EXPECT_TRUE(pill_frame().empty()) << "answered twice";
    }
}

// A failed play's pill says what failed and has a cross: the cross closes
// the pill (and opens no server page); the next play's failure shows it
// again.
TEST_F(PillKeys, AFailedPlaysPillClosesOnItsCrossUntilTheNextPlay) {
    using namespace std::chrono_literals;
    h.display = {1180, 700};
    service.fault({{"path", "/api/launcher/instances/vanilla/manifest"}, {"status", 503}});
    (void)app::run_frame(*app, {app::intent::LogIn{"player", "secret-pw", false}});
    ASSERT_TRUE(until(
        [&] { return app->session().session.has_value() && !app->instances().list.empty(); }));
    const auto drawn = [&](std::string_view id) {
        const auto& areas = h.ui.interactions().last_areas();
        return std::any_of(areas.begin(), areas.end(),
                           [&](const auto& a) { return a.id == ui::uid(id); });
    };
    const auto settle = [&] {
        for (int i = 0; i < 4; ++i) {
            h.advance(200ms);
            EXPECT_TRUE(pill_frame().empty());
        }
    };

    for (int play = 0; play < 2; ++play) {
        SCOPED_TRACE(play);
        (void)app::run_frame(*app, {app::intent::Select{"vanilla"}, app::intent::Play{}});
        (void)pill_frame();
        ASSERT_TRUE(until([&] { return app::is<app::play::Failed>(app::play_state(*app)); }));
        settle();
        EXPECT_TRUE(drawn("status_pill_area"));
        EXPECT_TRUE(drawn("status_pill_failure")) << "the failure's line";
        ASSERT_TRUE(drawn("status_pill_close"));

        h.ui.set_focus(ui::uid("status_pill_close"));
        EXPECT_TRUE(pill_frame().empty());
        h.ui.input_queue().key(ui::Key::Enter);
        EXPECT_TRUE(pill_frame().empty()) << "the cross opens no server page";
        settle();
        EXPECT_FALSE(drawn("status_pill_area")) << "closed";
        EXPECT_TRUE(app::is<app::play::Failed>(app::play_state(*app)));
    }
}

} // namespace
} // namespace ezu
