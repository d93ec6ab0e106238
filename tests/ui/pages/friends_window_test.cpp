// The friends page and the cape-expiry reminder in the real window against
// the test service. The friends page: empty for an account without friends;
// with friends, their presence orders the list (and re-orders it when it
// changes); adding, accepting, rejecting and removing through the page's own
// controls reach the service as the right requests. The reminder: it opens
// once per log-in and at most once in 24 hours on the window's clock, and
// "Позже" and Escape do nothing while a renewal from it runs. The
// screenshots are for a person to look at.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/devservice.h"
#include "support/test_files.h"
#include "support/test_home.h"
#include "window_run.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::log_in_lines;

// The blocks of "state: " lines the script's dump commands printed, in order.
std::vector<std::vector<std::string>> dumps_in(const std::string& output) {
    // Goes through the output line by line and gathers neighbouring state lines into one block. A
    // block ends at any other line, or at the next "page=" line, which keeps two dumps apart when
    // nothing was printed between them.
    std::vector<std::vector<std::string>> out;
    bool in_block = false;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        // The last line may have no line break yet, as when the file is read while the window
        // still writes it; it is then taken up to the end, and the step past it ends the loop.
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        if (line.starts_with("state: ")) {
            // Every dump starts with the page.
            if (!in_block || line.starts_with("state: page=")) out.emplace_back();
            // Seven is the length of "state: ", so "state: page=home" is stored as "page=home".
            out.back().push_back(line.substr(7));
            in_block = true;
        } else {
            in_block = false;
        }
    }
    return out;
}

// The value of `key` in one dump; "?" when it is not there.
std::string value_of(const std::vector<std::string>& dump, std::string_view key) {
    // The "=" belongs to the prefix, so that "friends" does not match "friends_load=" and
    // "cape_reminder" does not match "cape_reminder_decided=".
    const std::string prefix = std::string(key) + "=";
    for (const std::string& line : dump)
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    // Differs from an empty string, which is what a key printed with nothing after its "=" gives.
    return "?";
}

// The name is the one given to the script's `screenshot` command, so the two must be spelled
// alike.
fs::path shot(std::string_view name) {
    return fs::path(EZU_SCREENSHOT_DIR) / fmt::format("{}.png", name);
}

// Logs in again after a log-out: the form keeps the last user name, which
// is cleared first.
std::string relog_lines(std::string_view user) {
    // Sixteen presses are more than the five letters of "loner" or "caped", the names left in the
    // field in these tests. A longer user name would need more, or its first letters would stay in
    // front of the new one.
    std::string clear;
    for (int i = 0; i < 16; ++i)
        clear += "        key Backspace\n";
    // End puts the caret behind the old name, since Backspace deletes what is before it. The lines
    // in `clear` bring their own indent and line break, which is why their placeholder stands at
    // the start of a line. The password must be the one add_user sets.
    return fmt::format(R"(
        wait-id login_username 20000
        focus-id login_username
        key End
{}        text {}
        focus-id login_password
        text secret-pw
        click-id login_submit
)",
                       clear, user);
}

// The intent only asks; the button in the dialog confirms it. Waiting for the log-in page lets
// relog_lines follow directly.
std::string logout_lines() {
    return R"(
        intent logout
        click-id dialog_act/logout
        wait page=login 20000
)";
}

class FriendsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the service is checked, so a machine without a display skips the test
        // instead of failing it.
        if (display.empty()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(service.ok());
        service.set_instances(json::array());
    }

    // Every account gets the password that the scripts type, and the display name is sent only
    // when there is one. A refused account stops add_user with a fatal failure, but not the test
    // that called it.
    void add_user(const std::string& name, const std::string& display_name = {}) {
        json user = {{"username", name}, {"password", "secret-pw"}};
        if (!display_name.empty()) user["display_username"] = display_name;
        ASSERT_TRUE(service.control("POST", "/__users", user).is_object()) << name;
    }
    // Returns the friend's user id, which the page's remove controls and the DELETE path carry. A
    // reply without one gives -1, for the caller to check.
    int64_t befriend(const std::string& a, const std::string& b) {
        return service.control("POST", "/__friends", {{"username", a}, {"friend", b}})
            .value("user_id", int64_t{-1});
    }
    // Returns the id of the request, not of a user: accepting and rejecting go by this number,
    // removing goes by the user id from befriend.
    int64_t ask(const std::string& from, const std::string& to) {
        return service.control("POST", "/__friend_requests", {{"from", from}, {"to", to}})
            .value("id", int64_t{-1});
    }
    // Replaces the status on the service only; a running window learns of it at its next refresh.
    void presence(const std::string& who, const std::string& status,
                  const std::string& instance = {}) {
        service.control("PUT", "/__presence",
                        {{"username", who}, {"status", status}, {"instance_id", instance}});
    }

    const std::string display = testing_support::display_name();
    testing_support::TestHome home;
    testing_support::DevService service;
};

TEST_F(FriendsWindow, TheListFollowsPresenceAndEveryActionReachesTheService) {
    // The cast to string_view makes the comparison look at the letters; two plain char pointers
    // would be compared by address. Carl alone has a display name, so the removal notice must say
    // "Карл" while the list in the state still says "carl".
    for (const char* name : {"player", "loner", "alice", "Bob", "carl", "dave", "erin", "fred"})
        add_user(name, std::string_view(name) == "carl" ? "Карл" : "");
    const int64_t alice = befriend("player", "alice");
    befriend("player", "Bob");
    const int64_t carl = befriend("player", "carl");
    // Dave's request will be accepted and fred's rejected. Erin starts with no tie to the player,
    // so that the page can send her a request.
    const int64_t dave_request = ask("dave", "player");
    const int64_t fred_request = ask("fred", "player");
    // An id of -1 would go into the script's control names and show up much later as a wait that
    // never ends, so the set-up is checked first.
    ASSERT_GT(carl, 0);
    ASSERT_GT(alice, 0);
    ASSERT_GT(dave_request, 0);
    ASSERT_GT(fred_request, 0);
    // Set before the window starts, so its first list is already Bob, alice, carl: playing,
    // online, offline.
    presence("alice", "online");
    presence("Bob", "playing", "skyblock");

    // Started without waiting for its end, because the test has to change the presence while the
    // script runs. The first `dump` is the signal for that, and the script then waits for the new
    // order. Removing alice is called off half way, which must send nothing; removing carl is
    // confirmed.
    testing_support::StartedWindow window = testing_support::start_window(
        home, display, service.base_url(),
        testing_support::with_contrast_checks(fmt::format(
            R"(
        wait board=full 20000
        {loner}
        wait page=home 20000
        click-id sidebar_nav_btn/friends
        wait friends_load=loaded 20000
        wait settled=yes 20000
        screenshot friends_empty
        {logout}
        {player}
        wait page=home 20000
        click-id sidebar_nav_btn/friends
        wait friends=Bob:playing,alice:online,carl:offline 20000
        wait incoming=2 20000
        wait settled=yes 20000
        click-id friends_reject/{fred}
        wait friends_notice=Заявка отклонена 20000
        wait incoming=1 20000
        wait settled=yes 20000
        # the notice's time over on a clock that stands, for the shots
        freeze
        advance 4500
        screenshot friends
        resize 900 600
        wait size=900x600 20000
        screenshot friends_narrow
        resize 760 540
        wait size=760x540 20000
        screenshot friends_smallest
        resize 1180 700
        wait size=1180x700 20000
        thaw
        focus-id friends_nick
        text   erin  
        key Enter
        wait friends_notice=Заявка отправлена: erin 20000
        wait settled=yes 20000
        click-id friends_accept/{dave}
        wait friends=Bob:playing,alice:online,carl:offline,dave:offline 20000
        wait incoming=0 20000
        wait settled=yes 20000
        click-id unfriend/{alice}
        wait-id unfriend_cancel/{alice} 20000
        click-id unfriend_cancel/{alice}
        wait-id unfriend/{alice} 20000
        click-id unfriend/{carl}
        wait-id unfriend_confirm/{carl} 20000
        wait settled=yes 20000
        screenshot friends_remove_ask
        click-id unfriend_confirm/{carl}
        wait friends_notice=Удалён из друзей: Карл 20000
        wait friends=Bob:playing,alice:online,dave:offline 20000
        dump
        wait friends=dave:playing,alice:online,Bob:offline 60000
        wait settled=yes 20000
        screenshot friends_reordered
        dump
        quit
)",
            fmt::arg("loner", log_in_lines("loner", "secret-pw")),
            fmt::arg("player", relog_lines("player")), fmt::arg("logout", logout_lines()),
            fmt::arg("fred", fred_request), fmt::arg("dave", dave_request), fmt::arg("carl", carl),
            fmt::arg("alice", alice))));

    // Once the removal is seen, the presence changes; the window's next
    // refresh must re-order the list.
    const auto deadline = std::chrono::steady_clock::now() + 150s;
    // The script prints its first dump only after the removal is over. Changing the presence
    // earlier could spoil the waits before it, which still expect Bob to be playing. The deadline
    // keeps a stuck window from holding the test for good.
    while (dumps_in(testing_support::read_file(window.out_file)).empty() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    // Reads the file again, since the loop also ends when the time runs out; the output then tells
    // how far the script came.
    ASSERT_FALSE(dumps_in(testing_support::read_file(window.out_file)).empty())
        << testing_support::read_file(window.out_file);
    // Bob and dave change places while alice stays online between them: from Bob, alice, dave to
    // dave, alice, Bob.
    presence("alice", "online");
    presence("Bob", "offline");
    presence("dave", "playing", "survival");

    const testing_support::WindowRun run = testing_support::finish_window(window, 180s);
    ASSERT_EQ(run.code, 0) << run.output;

    // Gives one entry for each matching request, in the log's order, so the size of the result
    // also tells how often a control sent its request.
    auto bodies = [&](std::string_view method, std::string_view path) {
        std::vector<std::string> out;
        for (const json& e : service.requests(method, path))
            out.push_back(e.value("body", ""));
        return out;
    };
    EXPECT_EQ(bodies("POST", "/api/friends/request"),
              std::vector<std::string>{R"({"username":"erin"})"})
        << "the typed nickname without the spaces around it";
    EXPECT_EQ(bodies("POST", fmt::format("/api/friends/reject/{}", fred_request)).size(), 1u);
    EXPECT_EQ(bodies("POST", fmt::format("/api/friends/accept/{}", dave_request)).size(), 1u);
    EXPECT_EQ(bodies("DELETE", fmt::format("/api/friends/{}", carl)).size(), 1u);
    // Nothing else was accepted, rejected or removed.
    size_t actions = 0;
    // Goes through the whole log and not just the expected paths, so a request with a wrong id is
    // counted too. One accept, one reject and one removal make three; a cancelled removal of alice
    // that was sent all the same would make four.
    for (const json& e : service.log()) {
        const std::string path = e.value("path", "");
        if (path.starts_with("/api/friends/accept/") || path.starts_with("/api/friends/reject/") ||
            (e.value("method", "") == "DELETE" && path.starts_with("/api/friends/")))
            ++actions;
    }
    EXPECT_EQ(actions, 3u);

    const auto dumps = dumps_in(run.output);
    // The first dump is the signal used above, the second shows the list after the new presence
    // arrived.
    ASSERT_EQ(dumps.size(), 2u) << run.output;
    EXPECT_EQ(value_of(dumps[1], "friends"), "dave:playing,alice:online,Bob:offline");
    // The two shots at other sizes are checked apart. The script goes back to 1180x700 after them,
    // so the later shots have the full size again.
    for (std::string_view name :
         {"friends_empty", "friends", "friends_remove_ask", "friends_reordered"})
        EXPECT_EQ(testing_support::png_size(shot(name)), std::pair(1180, 700)) << name;
    EXPECT_EQ(testing_support::png_size(shot("friends_narrow")), std::pair(900, 600));
    EXPECT_EQ(testing_support::png_size(shot("friends_smallest")), std::pair(760, 540));
    // Every shot read, the request count's badge in the sidebar included.
    for (std::string_view name : {"friends_empty", "friends", "friends_narrow", "friends_smallest",
                                  "friends_remove_ask", "friends_reordered"})
        EXPECT_TRUE(testing_support::contrast_checked(run.output, name)) << name;
    // An empty result means something only together with the loop above, which makes sure that
    // each shot was really examined.
    EXPECT_EQ(testing_support::low_contrast_lines(run.output), "");
}

// The service's own refusal is what the player reads, and the notice that
// comes with it moves nothing: the pointer left on the send button presses
// it again with no move in between. The refused nickname stays in the field
// for a correction, and the refusal goes as soon as the next request does.
TEST_F(FriendsWindow, AnUnknownNicknameIsSaidAsTheServiceSaysAndTheFormStaysPut) {
    if (display.empty()) GTEST_SKIP() << "no display";
    // No account is called "nobody", so the service has a reason to refuse that name.
    for (const char* name : {"loner", "erin"})
        add_user(name);
    // The pointer goes to the send button once and the later presses have no move before them, so
    // a button shifted by the notice would be missed. Holding the job keeps the request under way
    // for as long as the dump and the screenshot need; otherwise "sending" could be over before
    // either. Six presses of Backspace clear the six letters of "nobody", which shows that the
    // refused name was still there.
    const testing_support::WindowRun run = testing_support::run_window(
        home, display, service.base_url(),
        testing_support::with_contrast_checks(fmt::format(R"(
        wait board=full 20000
        {}
        wait page=home 20000
        click-id sidebar_nav_btn/friends
        wait friends_load=loaded 20000
        focus-id friends_nick
        text nobody
        hover-id friends_send
        press
        release
        wait friends_notice=Пользователь не найден 20000
        wait settled=yes 20000
        screenshot friends_not_found
        hold-job ezu-friends-act
        press
        release
        wait friends_sending=yes 20000
        wait settled=yes 20000
        dump
        screenshot friends_resending
        release-job ezu-friends-act
        wait friends_notice=Пользователь не найден 20000
        focus-id friends_nick
        key Backspace
        key Backspace
        key Backspace
        key Backspace
        key Backspace
        key Backspace
        text erin
        wait settled=yes 20000
        hold-job ezu-friends-act
        press
        release
        wait friends_sending=yes 20000
        wait settled=yes 20000
        screenshot friends_sending
        release-job ezu-friends-act
        wait friends_notice=Заявка отправлена: erin 20000
        wait friends_sending=no 20000
        wait settled=yes 20000
        screenshot friends_sent
        hover-id friends_send
        press
        release
        # a press on an empty field's button sends nothing over these frames
        frames 10
        quit
)",
                                                          log_in_lines("loner", "secret-pw"))),
        "friends-not-found");
    ASSERT_EQ(run.code, 0) << run.output;
    std::vector<std::string> bodies;
    for (const json& e : service.requests("POST", "/api/friends/request"))
        bodies.push_back(e.value("body", ""));
    // The refused nickname stays in the field and goes again as it was; the
    // one the service took leaves an empty field, whose button sends nothing.
    EXPECT_EQ(bodies,
              (std::vector<std::string>{R"({"username":"nobody"})", R"({"username":"nobody"})",
                                        R"({"username":"erin"})"}));
    const auto dumps = dumps_in(run.output);
    // The one dump is taken while the second request is held, after the first refusal was shown.
    ASSERT_EQ(dumps.size(), 1u) << run.output;
    EXPECT_EQ(value_of(dumps[0], "friends_sending"), "yes");
    // "?" is what value_of gives for a key that is not in the dump, so the notice is gone and not
    // merely empty.
    EXPECT_EQ(value_of(dumps[0], "friends_notice"), "?")
        << "the last refusal is not left beside the new request";
    EXPECT_EQ(testing_support::low_contrast_lines(run.output), "");
    EXPECT_EQ(testing_support::png_size(shot("friends_not_found")), std::pair(1180, 700));
    EXPECT_EQ(testing_support::png_size(shot("friends_sending")), std::pair(1180, 700));
    EXPECT_EQ(testing_support::png_size(shot("friends_resending")), std::pair(1180, 700));
    EXPECT_EQ(testing_support::png_size(shot("friends_sent")), std::pair(1180, 700));
}

TEST_F(FriendsWindow, TheCapeReminderOpensOncePerLogInAndAtMostOnceADay) {
    add_user("caped");
    // Read before the window starts, so it is a lower bound for the time at which the reminder can
    // open, and it is the base for the cape's dates.
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The cape has four days and an hour left. The script moves the clock on by about a day, so at
    // the second reminder the cape is still close to its end but not expired.
    service.control("PUT", "/__cape",
                    {{"username", "caped"},
                     {"has_cape", true},
                     {"width", 64},
                     {"height", 32},
                     {"uploaded_at", now - 86400},
                     {"expires_at", now + 4 * 86400 + 3600}});
    // The run ends with a renewal, so the account gets a balance before the window starts.
    service.control("PUT", "/__wallet", {{"username", "caped"}, {"balance", 500}});

    const std::string login = log_in_lines("caped", "secret-pw");
    // The two long advances add up to the limit: 3600000 + 82800000 = 86400000 milliseconds, which
    // is 24 hours. The second log-in comes after the first of them, one hour on, and must stay
    // without a reminder; the third comes after both and must get one. The held job keeps the
    // renewal from finishing, so that Escape and the button are tried while the reminder is busy.
    const testing_support::WindowRun run = testing_support::run_window(
        home, display, service.base_url(),
        fmt::format(R"(
        wait board=full 20000
        {login}
        wait cape_reminder=open 20000
        # opened all the way on a clock that stands
        freeze
        advance 400
        frames 2
        contrast cape_reminder
        screenshot cape_reminder
        thaw
        click-id cape_nag_later
        wait cape_reminder=none 20000
        # an hour on, it stays closed over these frames
        advance 3600000
        frames 20
        dump
        {logout}
        {relog}
        wait page=home 20000
        wait cape_reminder_decided=yes 20000
        # decided at this log-in: it does not open over these frames
        frames 20
        dump
        advance 82800000
        {logout}
        {relog}
        wait cape_reminder=open 20000
        # the renewal held at its start, so that the reminder stays busy
        hold-job cape-sub-vispa
        click-id cape_nag_vispa
        wait cape_reminder=busy 20000
        key Escape
        frames 2
        click-id cape_nag_later
        # neither closes it over these frames
        frames 5
        dump
        release-job cape-sub-vispa
        wait cape_reminder=none 20000
        dump
        quit
)",
                    fmt::arg("login", login), fmt::arg("relog", relog_lines("caped")),
                    fmt::arg("logout", logout_lines())),
        "window", 180s);
    ASSERT_EQ(run.code, 0) << run.output;
    const auto dumps = dumps_in(run.output);
    // In order: an hour after closing, after the second log-in, during the held renewal, and after
    // it.
    ASSERT_EQ(dumps.size(), 4u) << run.output;
    EXPECT_EQ(value_of(dumps[0], "cape_reminder"), "none")
        << "closed with \"Позже\", it stays closed for the rest of the log-in, even an hour on";
    EXPECT_EQ(value_of(dumps[1], "cape_reminder"), "none")
        << "a new log-in within 24 hours of the last reminder";
    // Shows that "none" is a decision already made and not the state before the window has got
    // round to it.
    EXPECT_EQ(value_of(dumps[1], "cape_reminder_decided"), "yes");
    EXPECT_EQ(value_of(dumps[2], "cape_reminder"), "busy")
        << "Escape and \"Позже\" do nothing while the renewal runs";
    EXPECT_EQ(value_of(dumps[3], "cape_reminder"), "none") << "the renewal closed it";
    // The click made while the renewal ran did not start a second one.
    EXPECT_EQ(service.requests("POST", "/api/cape/subscribe").size(), 1u);
    // The second reminder came 24 hours after the first on the window's clock.
    const int64_t first = std::strtoll(value_of(dumps[0], "cape_nag_at").c_str(), nullptr, 10);
    // A missing key would read "?", which strtoll turns into 0, so this check fails for it as
    // well.
    EXPECT_GE(first, now) << "stamped when it opened";
    // The dump comes after the clock went on by 3600 seconds, so a stamp renewed on closing or
    // later would be past these 300.
    EXPECT_LT(first, now + 300);
    const int64_t second = std::strtoll(value_of(dumps[3], "cape_nag_at").c_str(), nullptr, 10);
    // The stamp in the last dump is that of the second opening; were it still the first one, the
    // difference would be 0.
    EXPECT_GE(second - first, 86400);
    // The 600 seconds leave room for the real time the script takes between the two openings, on
    // top of what it adds to the clock.
    EXPECT_LT(second - first, 86400 + 600);
    EXPECT_EQ(testing_support::png_size(shot("cape_reminder")), std::pair(1180, 700));
    // The card and its figure read over the dimmed page.
    EXPECT_TRUE(testing_support::contrast_checked(run.output, "cape_reminder")) << run.output;
    EXPECT_EQ(testing_support::low_contrast_lines(run.output), "");
}

} // namespace
} // namespace ezu
