// The account page at the widths the window can give it: each tab, with
// its data fetched from the test service, from a wide page down to the
// narrow column left beside the sidebar and the account panel at the
// window's smallest size; no control runs past the page's column or over
// another control.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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
#include "support/devservice.h"
#include "support/test_home.h"
#include "ui/account/profile_page.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The data is fetched once through a whole app without a window; the page alone is then laid out
// again at each width from that same state. A layout that breaks is thus tied to a tab and a
// width, with no new requests in between.
TEST(ProfilePage, ControlsStayInTheColumnAndApartOnEveryTabAtEveryWidth) {
    testing_support::TestHome home;
    testing_support::DevService service;
    ASSERT_TRUE(service.ok());
    ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    service.set_instances(json::array());
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Runs before the app is created, so the first answer to each request already holds the long
    // texts.
    auto seed = [&](std::string_view what, const json& value) {
        service.control("PUT", fmt::format("/__account/{}", what),
                        {{"username", "player"}, {"value", value}});
    };
    // Long texts where the page has them: an administrator's badge, a long
    // address and fingerprint, a long device line, long server names.
    seed("profile", {{"uuid_mc", "3f2a9c1e-7b44-4d1a-9e0f-5c6d7e8f9a0b"},
                     {"role", "admin"},
                     {"is_admin", true},
                     {"email", "a.very.long.player.address@mail.example"},
                     {"email_verified", true},
                     {"created_at", now - 400 * 86400},
                     {"last_login_at", now - 7200},
                     {"hwid_hash", "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4"},
                     {"last_platform", "linux"},
                     {"mc_sessions_week", 4},
                     {"mc_sessions_month", 17},
                     {"favorite_instance_id", "vanilla"},
                     {"favorite_instance_name", "Ванильный сервер с длинным названием"}});
    seed("sessions", json::array({{{"id", "a7f3c9e2b1d84f6a9c0e"},
                                   {"kind", "launcher"},
                                   {"user_agent", "ezu-launcher/0.1.91 (Linux x86_64; Debian)"},
                                   {"client_ip", "127.0.0.1"},
                                   {"created_at", now - 3600},
                                   {"last_used_at", now - 30},
                                   {"current", true}},
                                  {{"id", "web-5521"},
                                   {"kind", "web"},
                                   {"user_agent", "Firefox 121"},
                                   {"client_ip", "10.20.30.40"},
                                   {"created_at", now - 5 * 86400},
                                   {"last_used_at", now - 2 * 86400},
                                   {"current", false}}}));
    // The second server has an empty name, so the row for a server without a title is measured
    // next to one with a very long title.
    seed("stats", {{"total_sessions", 42},
                   {"total_playtime_seconds", 5400 * 31},
                   {"per_server", json::array({{{"instance_id", "vanilla"},
                                                {"name", "Ванильный сервер с длинным названием"},
                                                {"playtime_seconds", 5400 * 20},
                                                {"sessions", 25},
                                                {"last_seen", now - 3600}},
                                               {{"instance_id", "fabric"},
                                                {"name", ""},
                                                {"playtime_seconds", 5400 * 8},
                                                {"sessions", 12},
                                                {"last_seen", now - 3 * 86400}}})}});
    for (const auto& [delta, reason, ref] :
         std::initializer_list<std::tuple<int, std::string_view, std::string_view>>{
             {500, "topup", "ЮKassa"}, {-99, "purchase", "Плащ на 30 дней"}}) {
        service.control(
            "POST", "/__wallet/book",
            {{"username", "player"}, {"delta", delta}, {"reason", reason}, {"ref_text", ref}});
    }

    // The clock and the port are declared before the app that uses them, so they are destroyed
    // after it.
    auto clock = std::make_shared<FakeClock>();
    app::HeadlessWindow port{*clock};
    app::LauncherApp app(
        testing_support::headless_app_options(clock, port, service.base_url(), home.data()));
    // Runs frames until the condition holds or 30 seconds pass. The intents go in with the first
    // frame only, so a log-in is not sent again on each pass; the later frames are empty and just
    // take in what background work has delivered. The limit uses the real clock, since the fake
    // one is moved by the test itself. The condition is asked once more at the end, so the result
    // is true even if it came true in the last frame.
    auto frames_until = [&](const std::function<bool()>& done, std::vector<app::Intent> first) {
        (void)app::run_frame(app, std::move(first));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            (void)port.wait_for_wake(20ms);
            (void)app::run_frame(app, {});
        }
        return done();
    };
    // The account data belongs to a session, so nothing below can be fetched until the log-in has
    // gone through.
    ASSERT_TRUE(frames_until([&] { return app.session().session.has_value(); },
                             {app::intent::LogIn{"player", "secret-pw", false}}));

    // A reference and not a copy: the conditions in the table read through it and have to see what
    // later frames put there.
    const auto& v = app.account_page();
    // Each row holds a tab, the condition that its data has arrived, and the fewest controls it
    // must then show. Without that minimum an empty page would pass, since no controls means no
    // overlap. The wallet waits for both the history and the balance, skins also accepts a cape
    // request that ended without an answer to show, and achievements has nothing to wait for and
    // goes on after one frame.
    const struct {
        app::ProfileTab tab;
        std::function<bool()> fetched;
        size_t least_controls;
    } tabs[] = {
        {app::ProfileTab::Overview, [&] { return v.me.data.has_value(); }, 8},
        {app::ProfileTab::Stats, [&] { return v.stats.data.has_value(); }, 7},
        {app::ProfileTab::Wallet,
         [&] { return v.history.data.has_value() && app.wallet().balance.has_value(); }, 11},
        {app::ProfileTab::Security, [&] { return v.sessions.data.has_value(); }, 13},
        {app::ProfileTab::Skins,
         [&] { return app.capes().cape_info.has_value() || !app.capes().cape_busy; }, 10},
        {app::ProfileTab::Achievements, [] { return true; }, 6},
    };
    for (const auto& t : tabs) {
        // Together with the trace for the width, this makes a failure name the tab and the width
        // it happened at.
        SCOPED_TRACE(profile_tab_key(t.tab));
        ASSERT_TRUE(frames_until(t.fetched, {app::intent::Navigate{app::Page::Profile},
                                             app::intent::SelectProfileTab{t.tab}}));
        // Past the tab's slide-in.
        clock->advance(1s);
        (void)app::run_frame(app, {});
        // The page areas of a window 1180, 900 and 760 wide, and one between.
        for (const float width : {650.0f, 470.0f, 370.0f, 230.0f}) {
            SCOPED_TRACE(width);
            // A new one for each width, so no interface state from the wider layout is carried
            // into the narrower one.
            testing_support::Headless h;
            // Far taller than a real window, to give a long tab room in one piece.
            h.display = {width, 3000};
            const ui::Rect area{{0, 0}, {width, 3000}};
            const AssetTextures assets;
            std::vector<app::Intent> intents;
            // The check looks at the state after the third frame. The intents the page raises are
            // collected but not handed to the app, so the app does not act on them.
            for (int i = 0; i < 3; ++i)
                h.frame([&] { profile_page(app, h.ui, assets, nullptr, area, intents); });
            // The column is the area less 28 on either side: from 28 to 622 at width 650, and only
            // 174 wide, from 28 to 202, at width 230.
            testing_support::expect_controls_apart(h.ui, area.min.x + 28, area.max.x - 28,
                                                   t.least_controls);
        }
    }
    // Jobs are told to stop and then waited for, so none is still running when the app, the port
    // and the service are destroyed at the end of the test.
    app::AppParts(app).core.jobs.request_stop_all();
    EXPECT_TRUE(app::AppParts(app).core.jobs.wait_idle(30s));
}

// The chart's five: the most played first, equal times in the answer's
// order, from one pass over however many entries the service sent.
TEST(ProfilePage, TopServersAreTheMostPlayedInAStableOrder) {
    // The id is the entry's place in the input, so an expected list such as s1, s0 shows directly
    // which positions were chosen and in what order. Only the play time differs between entries.
    auto stats = [](std::vector<int64_t> times) {
        std::vector<PerServerStat> out;
        for (size_t i = 0; i < times.size(); ++i)
            out.push_back({fmt::format("s{}", i), "", times[i], 0, 0});
        return out;
    };
    // The pointers lead into the vector given to top_servers, so the callers keep that vector in a
    // named variable while the ids are read.
    auto ids = [](const std::vector<const PerServerStat*>& top) {
        std::vector<std::string> out;
        for (const auto* s : top)
            out.push_back(s->instance_id);
        return out;
    };
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<int64_t> times;
        V want;
    };
    // In the case with ties, the two sevens at places 1 and 3 come first, then the threes at 0, 2
    // and 4; the three at place 5 is the sixth and drops out. The extremes would catch a
    // comparison made by subtracting, because INT64_MAX minus INT64_MIN overflows.
    const Case cases[] = {
        {"none", {}, {}},
        {"fewer than five", {5, 9, 1}, {"s1", "s0", "s2"}},
        {"ties keep the answer's order", {3, 7, 3, 7, 3, 3}, {"s1", "s3", "s0", "s2", "s4"}},
        {"the largest last", {1, 2, 3, 4, 5, 6, 7}, {"s6", "s5", "s4", "s3", "s2"}},
        {"extremes", {INT64_MIN, INT64_MAX, 0, -1}, {"s1", "s2", "s3", "s0"}},
    };
    for (const Case& c : cases) {
        const auto all = stats(c.times);
        EXPECT_EQ(ids(top_servers(all, 5)), c.want) << c.name;
    }
    // The single larger value sits deep in the list, so it has to push its way in after five equal
    // entries were already there. It takes first place, s4 falls out, and s0 to s3 keep their
    // order.
    std::vector<int64_t> many(100'000, 10);
    many[77'777] = 11;
    const auto all = stats(many);
    EXPECT_EQ(ids(top_servers(all, 5)), (V{"s77777", "s0", "s1", "s2", "s3"}));
}

} // namespace
} // namespace ezu
