// The shell's layers headless: the sidebar's geometry and badge, the account
// panel's width (and its absence in a narrow window), fade and skin
// address, the status pill's texts, progress and place beside the server
// page, the overlay's friend rows, and the confirmation dialogs' clicks
// and Escape against a real application object.
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "app/parts.h"
#include "app_options.h"
#include "backend/token_store.h"
#include "headless.h"
#include "support/devservice.h"
#include "support/test_home.h"
#include "ui/catalogue/server_page.h"
#include "ui/shell/account_panel.h"
#include "ui/shell/dialogs.h"
#include "ui/shell/overlay.h"
#include "ui/shell/root_layout.h"
#include "ui/shell/sidebar.h"
#include "ui/shell/status_pill.h"
#include "ui/shell/title_bar.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;

// The badge counts exactly up to 9 and turns to "9+" from 10 on; with no requests the text is
// empty. The width's argument runs from 0 (full, 220 px) to 1 (narrow, 68 px).
TEST(Sidebar, BadgeAndWidthFollowTheTable) {
    struct Case {
        size_t incoming;
        std::string_view badge;
    };
    for (const Case& c :
         {Case{0, ""}, Case{1, "1"}, Case{9, "9"}, Case{10, "9+"}, Case{11, "9+"}, Case{250, "9+"}})
        EXPECT_EQ(request_badge_text(c.incoming), c.badge) << c.incoming;
    EXPECT_FLOAT_EQ(sidebar_width(0), 220);
    EXPECT_FLOAT_EQ(sidebar_width(1), 68);
    // The blend is cubic, not linear: at 0.5 the wide share is 0.5³ = 0.125, so 27.5 + 59.5 = 87
    // px instead of the 144 px of a straight line.
    EXPECT_FLOAT_EQ(sidebar_width(0.5f), 220 * 0.125f + 68 * 0.875f);
    EXPECT_FLOAT_EQ(sidebar_width(7), 68) << "clamped";
}

TEST(AccountPanel, WidthFadeNameAndSkinAddress) {
    EXPECT_FLOAT_EQ(account_panel_width(0), 310);
    // The same cubic curve as the sidebar's, down to nothing: 310 * 0.125 = 38.75.
    EXPECT_FLOAT_EQ(account_panel_width(0.5f), 38.75f);
    EXPECT_FLOAT_EQ(account_panel_width(1), 0);
    // In a narrow window the panel stays away, leaving the page its column
    // beside the 220 px sidebar: at 760 px a 310 px panel left it 230.
    for (const float content : {760.0f, 900.0f, kAccountPanelLeastContent - 1})
        EXPECT_FLOAT_EQ(account_panel_width(0, content), 0) << content;
    // With enough content width the second argument changes nothing: the results equal those of
    // the calls without it.
    EXPECT_FLOAT_EQ(account_panel_width(0, 1180), 310);
    EXPECT_FLOAT_EQ(account_panel_width(0.5f, 1180), 38.75f);
    // The limit must leave the page at least 420 px once the sidebar (220) and the panel (310) are
    // taken off, so it cannot go below 950 without failing here.
    EXPECT_GE(kAccountPanelLeastContent - 220 - 310, 420) << "the page column beside the panel";
    EXPECT_EQ(account_status_text(true), "Онлайн");
    EXPECT_EQ(account_status_text(false), "Вход не выполнен") << "nobody is on line";
    // Opacity follows the panel's current width: zero up to 24 px, full at 174, and linear
    // between, so 99 px gives (99 - 24) / 150 = 0.5.
    EXPECT_FLOAT_EQ(account_panel_opacity(24), 0);
    EXPECT_FLOAT_EQ(account_panel_opacity(20), 0);
    EXPECT_FLOAT_EQ(account_panel_opacity(174), 1);
    EXPECT_FLOAT_EQ(account_panel_opacity(99), 0.5f);

    const std::string want = "http://h/textures/skins/u-1.png?v=3";
    // The version goes into the query, so a new skin version makes a new address. Without a user
    // id or a non-zero version there is no address at all.
    EXPECT_EQ(skin_url("http://h", "u-1", 3), want);
    EXPECT_EQ(skin_url("http://h///", "u-1", 3), want) << "trailing slashes dropped";
    EXPECT_FALSE(skin_url("http://h", "u-1", 0)) << "version 0: the default head";
    EXPECT_FALSE(skin_url("http://h", "u-1", std::nullopt));
    EXPECT_FALSE(skin_url("http://h", "", 3));
}

// Through its fade the pill stays inside the window, and the server page's
// side column (news, reviews) ends above it, at the sizes the window takes,
// with the update toast and without.
TEST(StatusPill, StaysInTheWindowAndClearOfTheServerPage) {
    const auto overlap = [](const ui::Rect& a, const ui::Rect& b) {
        return a.intersect(b).is_positive();
    };
    for (const ImVec2 size : {ImVec2{1180, 700}, ImVec2{1180, 540}, ImVec2{900, 600},
                              ImVec2{760, 700}, ImVec2{1600, 1000}}) {
        const ui::Rect frame{{0, 0}, size};
        for (const bool toast : {false, true}) {
            SCOPED_TRACE(testing::Message() << size.x << "x" << size.y << " toast " << toast);
            // Nine steps of 1/8 cover the whole fade with both ends, so a position that slips out
            // only halfway is caught too.
            for (int i = 0; i <= 8; ++i) {
                const ui::Rect pill = status_pill_rect(frame, float(i) / 8, toast);
                EXPECT_GE(pill.min.y, frame.min.y) << i;
                EXPECT_LE(pill.max.y, frame.max.y - 4) << i << ": the progress bar leaves";
                EXPECT_LE(pill.max.x, frame.max.x) << i;
            }
            for (const float v : {1.0f, 0.5f, 0.05f}) {
                // The pill's rectangle and the room reserved for it must be asked with the same
                // fade and toast values; the page is laid out around that room, and a mismatch
                // would compare two different moments.
                const ui::Rect pill = status_pill_rect(frame, v, toast);
                // The server page's rectangle in the full layout.
                const ServerPageLayout l =
                    server_page_layout({{frame.min.x + 68, frame.min.y + 18}, frame.max}, 1,
                                       status_pill_room(v, toast));
                EXPECT_FALSE(overlap(l.body, pill)) << v;
                // Either side block may be absent from a layout; then there is nothing for the
                // pill to cover.
                for (const auto& side : {l.news, l.reviews}) {
                    if (side) {
                        EXPECT_FALSE(overlap(*side, pill)) << v;
                    }
                }
            }
        }
    }
    // Fade 0 is left out of the overlap loop above, because the page gets the whole space back
    // once the pill is gone.
    EXPECT_EQ(status_pill_room(0, true), 0) << "a hidden pill takes no room";
}

TEST(StatusPill, LabelsProgressAndNames) {
    using namespace app;
    struct Case {
        PlayState state;
        std::string_view label;
        bool warning;
    };
    const Case cases[] = {
        {play::Idle{}, "Готов", false},
        {play::Preparing{"x"}, "Подготовка", false},
        {play::Downloading{}, "Скачивание", false},
        {play::Verifying{}, "Проверка", false},
        {play::Launching{}, "Запуск", false},
        {play::Running{7}, "Играет", false},
        {play::Failed{"x", {}}, "Ошибка", true},
    };
    for (const Case& c : cases) {
        const PillLook look = pill_look(c.state);
        EXPECT_EQ(look.label, c.label);
        // Comparing two booleans checks both directions: a failure must use the warning colour,
        // and the other states listed must not.
        EXPECT_EQ(look.color == colors::warning, c.warning) << c.label;
    }
    auto downloading = [](uint64_t done, uint64_t total) {
        play::Downloading d;
        d.progress.bytes_done = done;
        d.progress.bytes_total = total;
        return PlayState{d};
    };
    // A total of zero must not be divided by; the result is a plain 0.
    EXPECT_EQ(pill_progress(downloading(5, 0)), 0) << "no total shows 0 %";
    EXPECT_EQ(int(std::floor(100 * pill_progress(downloading(1, 3)))), 33);
    // 9 of 3 bytes would be 3.0 and is held at 1, so a count that overruns its total cannot push
    // progress past the end.
    EXPECT_EQ(pill_progress(downloading(9, 3)), 1) << "never past the end";
    EXPECT_EQ(pill_progress(play::Verifying{}), 0);

    // The steps build on each other to show the order of choice: the server's display name if it
    // has more than blanks, trimmed; then the instance name; then the id.
    InstanceInfo inst;
    inst.id = "id-1";
    EXPECT_EQ(instance_display_name(inst), "id-1");
    inst.name = "Имя";
    EXPECT_EQ(instance_display_name(inst), "Имя");
    inst.server_display_name = "   ";
    EXPECT_EQ(instance_display_name(inst), "Имя") << "blank server name";
    inst.server_display_name = "  Сервер  ";
    EXPECT_EQ(instance_display_name(inst), "Сервер");
}

TEST(StatusPill, ALongNameIsCutToFitWithAnEllipsisAtAWord) {
    testing_support::Headless h;
    // The checks run inside the frame, where the fonts are at hand. An ASSERT here leaves only
    // this lambda, not the whole test.
    h.frame([&] {
        const ui::FontId font = proportional(14);
        for (const std::string name : {"Очень длинное название сервера, которое не помещается",
                                       "Долгая загрузка с очень длинным названием"}) {
            const std::string fitted = fit_with_ellipsis(h.ui, name, font, 200);
            EXPECT_TRUE(fitted.ends_with("…")) << fitted;
            EXPECT_LE(ui::Galley::text_width(h.ui.font(font), 14, fitted), 200);
            // The ellipsis is one character but three bytes in UTF-8, so dropping three bytes
            // leaves the part kept from the name.
            const std::string kept = fitted.substr(0, fitted.size() - 3);
            EXPECT_TRUE(name.starts_with(kept)) << fitted;
            // Cut where a word ends, never inside one.
            ASSERT_LT(kept.size(), name.size()) << fitted;
            // Looks at the first byte that was cut off: if it is a space or a comma, the kept part
            // ends with a whole word.
            EXPECT_TRUE(name[kept.size()] == ' ' || name[kept.size()] == ',') << fitted;
        }
        EXPECT_EQ(fit_with_ellipsis(h.ui, "Коротко", font, 200), "Коротко");
    });
}

TEST(Overlay, FriendRowsOrderCountAndStatusTexts) {
    auto f = [](std::string name, std::string status, std::string instance = {}) {
        Friend x;
        x.username = std::move(name);
        x.status = std::move(status);
        x.instance_id = std::move(instance);
        return x;
    };
    // Playing comes first, then online, then the rest, by name within each group: "zed" stands
    // before "amy" because status outranks the name, and "away" shares the last group with
    // "offline".
    const std::vector<Friend> list = {f("zed", "online"), f("amy", "offline"),
                                      f("bob", "playing", "sky"), f("ann", "away"),
                                      f("abe", "playing", "x")};
    std::vector<std::string> order;
    for (const auto& x : overlay_friend_order(list))
        order.push_back(x.username);
    EXPECT_EQ(order, (std::vector<std::string>{"abe", "bob", "zed", "amy", "ann"}));
    // Of the five only amy is left out, so ann counts here although "away" is sorted and worded
    // like offline.
    EXPECT_EQ(overlay_online_count(list), 4u) << "only exactly \"offline\" is off";

    struct Case {
        Friend in;
        std::string_view text;
    };
    // An instance id is shown whole up to 14 bytes, not letters. "fifteen-bytes!!" has 15 and
    // loses its last one; seven Cyrillic letters fill 14 exactly; with an "a" in front only six
    // fit, 13 bytes.
    const Case cases[] = {
        {f("a", "online"), "в лаунчере"},
        {f("a", "away"), "оффлайн"},
        {f("a", "playing", "fourteen-bytes"), "играет · fourteen-bytes"},
        {f("a", "playing", "fifteen-bytes!!"), "играет · fifteen-bytes!…"},
        // Byte 14 falls inside a two-byte letter: the cut goes before it.
        {f("a", "playing", "aсервердлинный"), "играет · aсервер…"},
        {f("a", "playing", "сервердлинный"), "играет · серверд…"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(overlay_friend_status(c.in), c.text) << c.in.instance_id;
}

// A real application object behind the dialogs.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        app::AppOptions options =
            testing_support::headless_app_options(clock, window, service.base_url(), home.data());
        // Built here and not as a plain member, because its options need the address of a service
        // already known to be up.
        app.emplace(std::move(options));
    }
    // Runs even when SetUp stopped early, hence the check for an app. Jobs are told to stop and
    // waited for before the app is destroyed; the wait is an EXPECT, so the reset follows even
    // after a timeout.
    void TearDown() override {
        if (!app) return;
        app::AppParts(*app).core.jobs.request_stop_all();
        EXPECT_TRUE(app::AppParts(*app).core.jobs.wait_idle(30s));
        app.reset();
    }

    // Draws the dialogs once with the pointer and keys as given; returns
    // the intents they handed in, after applying them.
    std::vector<app::Intent> draw(ImVec2 click, bool escape = false) {
        std::vector<app::Intent> intents;
        auto once = [&] {
            h.frame([&] {
                confirmation_dialogs(*app, h.ui, nullptr, {{0, 0}, h.display}, intents);
            });
        };
        // Three frames make one click: pointer in place with the button up, then pressed, then
        // released.
        h.pointer = click;
        once();
        if (escape) h.ui.input_queue().key(ui::Key::Escape);
        // With Escape the button stays up, so whatever closes the dialog is the key and not a
        // click.
        h.button_down = !escape;
        once();
        h.button_down = false;
        once();
        // Copied because the next call takes the list by move. Intents are applied only after all
        // three frames, so the app's state does not change in the middle of a click.
        std::vector<app::Intent> copy = intents;
        (void)app::run_frame(*app, std::move(intents));
        return copy;
    }

    testing_support::TestHome home;
    testing_support::DevService service;
    // Order matters from here: the window is built from the clock, and the app is given both, so
    // it is declared after them and destroyed before them.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    app::HeadlessWindow window{*clock};
    std::optional<app::LauncherApp> app;
    testing_support::Headless h;
};

TEST_F(Dialogs, ReinstallClosesOnEscapeOrOutsideAndConfirmsOnItsButton) {
    h.display = {1180, 700};
    // The centre of the 1180 x 700 display; the click points below are offsets from it, with the
    // two buttons 97 px to either side and 60 px down.
    const ImVec2 c{590, 350};
    struct Case {
        std::string_view name;
        ImVec2 click;
        bool escape;
        bool still_open;
    };
    // The Escape case keeps its pointer on the card, where the first case shows that a click
    // closes nothing.
    const Case cases[] = {
        {"a click on the card", {c.x, c.y - 60}, false, true},
        {"a click on the dimmed area", {40, 40}, false, false},
        {"Escape", {c.x, c.y - 60}, true, false},
        {"Отмена", {c.x - 97, c.y + 60}, false, false},
    };
    for (const Case& k : cases) {
        (void)app::run_frame(*app, {app::intent::Reinstall{}});
        // Each case reopens the dialog; were this not checked, the cases that expect it closed
        // would pass without it ever opening.
        ASSERT_TRUE(app->window_state().reinstall_confirm_open);
        (void)draw(k.click, k.escape);
        EXPECT_EQ(app->window_state().reinstall_confirm_open, k.still_open) << k.name;
    }
    (void)app::run_frame(*app, {app::intent::Reinstall{}});
    const auto intents = draw({c.x + 97, c.y + 60});
    // The whole press and release must hand in the confirmation once, not once per frame.
    ASSERT_EQ(intents.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<app::intent::ConfirmReinstall>(intents[0]));
    EXPECT_FALSE(app->window_state().reinstall_confirm_open);
}

// A modal covers every layer of the window but the title bar: an area of the
// server page's layer (its back button sits above the pages) under the
// dimmed part never answers a click through it, while the window's close
// button above everything still does.
TEST_F(Dialogs, NothingUnderTheModalButTheTitleBarTakesAClick) {
    h.display = {1180, 700};
    (void)app::run_frame(*app, {app::intent::Reinstall{}});
    ASSERT_TRUE(app->window_state().reinstall_confirm_open);
    bool behind_clicked = false;
    std::vector<app::Intent> intents;
    ViewportCommands commands;
    // Each of the three frames draws the area, the dialog and the title bar together, as all three
    // must be present to compete for the same click.
    auto click = [&](ImVec2 at) {
        h.pointer = at;
        for (bool down : {false, true, false}) {
            h.button_down = down;
            h.frame([&] {
                {
                    // The scope ends before the dialog is drawn, so only the test's own area goes
                    // into this layer.
                    const auto scope = h.ui.layer_scope(ui::Layer::Overlay);
                    if (h.ui.interact({{20, 40}, {140, 80}}, ui::uid("behind_back")).clicked)
                        behind_clicked = true;
                }
                confirmation_dialogs(*app, h.ui, nullptr, {{0, 0}, h.display}, intents);
                title_bar(h.ui, {{0, 0}, h.display}, intents, commands);
            });
        }
    };
    // This point lies inside the area, (20, 40) to (140, 80), and outside the card. The intents
    // gathered here are not applied, so the dialog is still open for the next click.
    click({60, 60});
    EXPECT_FALSE(behind_clicked);
    click({h.display.x - 22, 16});
    // Searched for rather than counted, since the list also keeps what the first click handed in.
    EXPECT_TRUE(std::any_of(intents.begin(), intents.end(), [](const app::Intent& i) {
        return std::holds_alternative<app::intent::CloseWindow>(i);
    }));
}

TEST(LogOutDialog, CardShrinksOnlyInANarrowWindow) {
    // 460 px is the width with room to spare; a 480 px window brings the card down to 440, leaving
    // 40 px of the window free.
    EXPECT_FLOAT_EQ(logout_card_width(1180), 460);
    EXPECT_FLOAT_EQ(logout_card_width(480), 440);
}

} // namespace
} // namespace ezu
