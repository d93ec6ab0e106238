// The launcher's window, driven by its script driver: the program itself as
// a child process with a home of its own, under the test run's X server,
// against the demo data of the test service. The screenshots it leaves are
// for a person to look at; the test checks their sizes and the states the
// script reached.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/fs.h"
#include "platform/process.h"
#include "support/devservice.h"
#include "support/own_x_server.h"
#include "support/test_files.h"
#include "support/test_home.h"
#include "window_run.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_support::display_name;
using testing_support::finish_window;
using testing_support::log_in_lines;
using testing_support::png_size;
using testing_support::run_window;
using testing_support::start_window;
using testing_support::StartedWindow;
using testing_support::WindowRun;

class WindowScript : public ::testing::Test {
protected:
    void SetUp() override {
        if (display.empty()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(service.ok());
        ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    }
    const std::string display = display_name();
    testing_support::TestHome home;
    testing_support::DevService service{{"--demo"}};
};

TEST_F(WindowScript, PillSwitchesToTheLogInWindowAndALogInOpensHome) {
    const WindowRun run = run_window(home, display, service.base_url(),
                                     fmt::format(R"(
        screenshot startup_pill
        wait board=full 20000
        wait page=login 20000
        wait still=yes 20000
        screenshot login_window
        {}
        wait page=home 20000
        wait still=yes 20000
        screenshot home_placeholder
        dump
        quit
    )",
                                                 log_in_lines("player", "secret-pw")));
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("state: session=player"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("secret-pw"), std::string::npos) << "the password is never shown";
    const fs::path dir = EZU_SCREENSHOT_DIR;
    EXPECT_EQ(png_size(dir / "startup_pill.png"), std::pair(420, 64));
    EXPECT_EQ(png_size(dir / "login_window.png"), std::pair(1180, 700));
    EXPECT_EQ(png_size(dir / "home_placeholder.png"), std::pair(1180, 700));
}

TEST_F(WindowScript, ARefusedDeviceSeesOnlyTheBanScreenAndItsButtonQuits) {
    ASSERT_TRUE(
        service.control("PUT", "/__devices", {{"hwid", "*"}, {"reason", "мультиаккаунт\x1b[31m"}})
            .is_object());
    // The refusal comes while the home page's pictures are on their way:
    // the ban screen draws none of them, and they must not keep it from
    // being at rest (nor keep their memory) for good.
    const WindowRun run = run_window(home, display, service.base_url(),
                                     fmt::format(R"(
        wait board=full 20000
        hold-job ezu-hwid
        hold-job ezu-picture
        {}
        wait page=home 20000
        wait still_waits_for=pictures 20000
        release-job ezu-hwid
        wait ban=yes 20000
        wait still=yes 20000
        screenshot ban_screen
        click-id ban_close_launcher
        # The program ends as soon as it quits; one still there after this
        # long dumps its state.
        idle 20000
        dump
    )",
                                                 log_in_lines("player", "secret-pw")));
    // The button quits before the script's end.
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(run.output.find("state: page="), std::string::npos) << run.output;
    EXPECT_EQ(png_size(fs::path(EZU_SCREENSHOT_DIR) / "ban_screen.png"), std::pair(1180, 700));
}

TEST_F(WindowScript, ASecondCopyRaisesTheFirstAndEnds) {
    StartedWindow first = start_window(home, display, service.base_url(), R"(
        wait board=full 20000
        wait raised=yes 60000
        dump
        quit
    )",
                                       "first");
    // The first copy has claimed its place once its window is up.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (testing_support::read_file(first.out_file).find("[endpoint-race]") ==
               std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    StartedWindow second = start_window(home, display, service.base_url(), "quit\n", "second");
    const WindowRun second_run = finish_window(second, 30s);
    EXPECT_EQ(second_run.code, 0) << second_run.output;
    EXPECT_NE(second_run.output.find("asked to come to the front"), std::string::npos)
        << second_run.output;
    const WindowRun first_run = finish_window(first, 60s);
    EXPECT_EQ(first_run.code, 0) << first_run.output;
    EXPECT_NE(first_run.output.find("raised by a second copy"), std::string::npos)
        << first_run.output;
}

TEST_F(WindowScript, WithoutATrayTheCloseButtonQuits) {
    // The test home has no session bus, so no tray: with no quit in a tray
    // menu, and maybe no window manager to minimise, closing is the way out.
    const WindowRun run = run_window(home, display, service.base_url(), R"(
        wait board=full 20000
        hover-id title_bar_close
        wait settled=yes 20000
        click-id title_bar_close
        # The program ends as soon as it quits; one still there after this
        # long dumps its state.
        idle 20000
        dump

        quit
    )");
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("no tray"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("state: "), std::string::npos) << "the window stayed: " << run.output;
}

TEST_F(WindowScript, AScriptThatCannotRunEndsWithCode3AndSaysWhy) {
    struct Case {
        std::string_view name;
        std::string_view script;
        std::vector<std::string_view> wants;
    };
    const Case cases[] = {
        // Refused when read: nothing of it runs, not even the first line.
        {"an unknown command",
         "screenshot never_taken\nclick\n",
         {"UI script line 2: unknown command \"click\""}},
        // A widget that never comes: the failure lists what was drawn.
        {"a wait for a widget never drawn",
         "wait board=full 20000\nwait-id login_submit 20000\nwait-id login_nothing 300\n",
         {"ui script line 3 (wait-id): no widget \"login_nothing\" is drawn",
          "widgets drawn:", " login_submit", " login_username"}},
    };
    for (const Case& c : cases) {
        const WindowRun run = run_window(home, display, service.base_url(), std::string(c.script));
        EXPECT_EQ(run.code, 3) << c.name << "\n" << run.output;
        for (std::string_view want : c.wants)
            EXPECT_NE(run.output.find(want), std::string::npos) << c.name << ": " << want << "\n"
                                                                << run.output;
    }
    EXPECT_FALSE(fs::exists(fs::path(EZU_SCREENSHOT_DIR) / "never_taken.png"));
}

// How many requests the service's log holds for `path`.
size_t requests_to(testing_support::DevService& service, std::string_view path) {
    size_t n = 0;
    for (const auto& entry : service.log())
        if (entry.value("path", "") == path) ++n;
    return n;
}

// The controls of the log-in and registration cards.
constexpr std::string_view kClickLoginSubmit = "click-id login_submit";
constexpr std::string_view kClickToRegister = "click-id login_to_register";
constexpr std::string_view kClickLoginPassword = "click-id login_password";
constexpr std::string_view kClickLoginRetry = "click-id login_status/error_banner_retry";
constexpr std::string_view kClickBackToLogin = "click-id register_to_login";
constexpr std::string_view kClickRegisterRetry = "click-id register_status/error_banner_retry";

TEST_F(WindowScript, ALogInFailureShowsTheBannerAndItsRetryLogsIn) {
    service.fault({{"path", "/api/auth/login"}, {"status", 503}, {"times", 1}});
    const WindowRun run = run_window(home, display, service.base_url(),
                                     fmt::format(R"(
        wait board=full 20000
        wait page=login 20000
        wait-id login_username 20000
        wait settled=yes 20000
        key Tab
        text player
        key Tab
        text secret-pw
        key Enter
        wait login_error= 20000
        move 900 650
        wait still=yes 20000
        screenshot login
        {}
        wait page=home 20000
        dump
        quit
    )",
                                                 kClickLoginRetry));
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("state: session=player"), std::string::npos) << run.output;
    EXPECT_EQ(requests_to(service, "/api/auth/login"), 2u) << "the fault, then the retry";
    EXPECT_EQ(png_size(fs::path(EZU_SCREENSHOT_DIR) / "login.png"), std::pair(1180, 700));
}

TEST_F(WindowScript, WrongPasswordShortRegistrationAndBackToALogIn) {
    const WindowRun run = run_window(home, display, service.base_url(),
                                     fmt::format(R"(
        wait board=full 20000
        wait page=login 20000
        wait-id login_username 20000
        wait settled=yes 20000
        key Tab
        text player
        key Tab
        text wrong
        key Enter
        wait login_error=Неверный логин или пароль 20000
        {}
        wait page=register 20000
        wait settled=yes 20000
        key Enter
        wait register_error=Пароль: минимум 8 символов 2000
        dump
        wait still=yes 20000
        screenshot register_local_check
        {}
        wait page=login 20000
        wait settled=yes 20000
        {}
        key End
        key Backspace
        key Backspace
        key Backspace
        key Backspace
        key Backspace
        text secret-pw
        wait settled=yes 20000
        {}
        wait page=home 20000
        dump
        quit
    )",
                                                 kClickToRegister, kClickBackToLogin,
                                                 kClickLoginPassword, kClickLoginSubmit));
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("state: register_busy=no"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("state: session=player"), std::string::npos) << run.output;
    EXPECT_EQ(requests_to(service, "/api/auth/register"), 0u) << "the local check sent nothing";
    EXPECT_EQ(run.output.find("secret-pw"), std::string::npos) << "typed passwords stay unshown";
    EXPECT_EQ(requests_to(service, "/api/auth/login"), 2u);
}

TEST_F(WindowScript, ARegistrationFailureShowsTheBannerAndItsRetryRegisters) {
    service.fault({{"path", "/api/auth/register"}, {"status", 500}, {"times", 1}});
    const WindowRun run = run_window(home, display, service.base_url(),
                                     fmt::format(R"(
        wait board=full 20000
        wait page=login 20000
        wait settled=yes 20000
        {}
        wait page=register 20000
        wait settled=yes 20000
        key Tab
        text fresh_user
        key Tab
        key Tab
        text long-enough
        key Tab
        text long-enough
        key Enter
        wait register_error= 20000
        move 900 650
        wait still=yes 20000
        screenshot register
        {}
        wait page=home 20000
        dump
        quit
    )",
                                                 kClickToRegister, kClickRegisterRetry));
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("state: session=fresh_user"), std::string::npos) << run.output;
    EXPECT_EQ(requests_to(service, "/api/auth/register"), 2u);
    EXPECT_EQ(png_size(fs::path(EZU_SCREENSHOT_DIR) / "register.png"), std::pair(1180, 700));
}

// The demo service signing what the test publishes, as the demo's own packs.
class ShellWindow : public WindowScript {
protected:
    void SetUp() override {
        WindowScript::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(signing.ok());
        ASSERT_FALSE(signing.add_user("player", "secret-pw").empty());
    }
    testing_support::DevService signing{{"--demo", "--manifest-key", EZU_DEMO_MANIFEST_KEY}};

    // One pack whose only file arrives at 64 KB/s, for about three minutes:
    // the download is still under way when the script cancels it, however
    // slowly a busy machine runs the script. One that ends sooner goes on to
    // start the game, and the script then waits for states of a play that
    // has ended.
    void publish_slow_pack(const nlohmann::json& instance) {
        signing.control(
            "PUT", "/__packs/slow",
            {{"mc_version", "1.20.1"},
             {"loader", {{"type", "vanilla"}, {"version", ""}}},
             {"files", {{{"path", "big.bin"}, {"content", std::string(12 << 20, 'x')}}}}});
        signing.set_instances(nlohmann::json::array({instance}));
        for (const char* path : {"cdn:/slow/big.bin", "/api/launcher/instances/slow/files/big.bin"})
            signing.fault({{"path", path}, {"chunk_bytes", 16384}, {"chunk_delay_ms", 250}});
    }
};

// The shell's layers in the real window: the full layout with the sidebar,
// the account panel and the status pill during a slow download, the
// sidebar's narrowing on the frozen driver clock, scripted clicks between
// pages, both confirmation dialogs and the in-game overlay.
TEST_F(ShellWindow, ShellLayersAroundThePages) {
    auto& service = signing;
    // Eleven players ask to be friends: the badge reads "9+".
    httplib::Client client("127.0.0.1", uint16_t(std::stoi(service.base_url().substr(17))));
    for (int i = 0; i < 11; ++i) {
        const std::string token = service.add_user(fmt::format("fan{}", i), "fan-password");
        ASSERT_FALSE(token.empty());
        auto r = client.Post("/api/friends/request",
                             httplib::Headers{{"Authorization", "Bearer " + token}},
                             R"({"username":"player"})", "application/json");
        ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    }
    publish_slow_pack({{"id", "slow"},
                       {"name", "Медленный"},
                       {"server_display_name", "  Долгая загрузка с очень длинным названием  "}});

    const WindowRun run = run_window(home, display, service.base_url(),
                                     fmt::format(R"(
        wait board=full 20000
        {}
        wait page=home 20000
        intent friends
        wait incoming=11 20000
        click-id sidebar_nav_btn/friends
        wait page=friends 20000
        click-id sidebar_nav_btn/settings
        wait page=settings 20000
        click-id sidebar_nav_btn/home
        wait page=home 20000
        intent play
        wait-seen play=загрузка 30000
        # The download moves the pill's bar on all the time: the clock
        # jumps past the pill's fade instead, and the frame of the shot is
        # drawn at the new time.
        advance 400
        screenshot pill_downloading

        screenshot home_shell
        freeze
        intent open slow
        screenshot sidebar_t0
        advance 110
        screenshot sidebar_t05
        advance 110
        screenshot sidebar_t1
        thaw
        wait server_page=slow 20000
        intent close
        advance 400
        wait detail_drawn=no 20000
        intent reinstall
        wait reinstall_dialog=open 20000
        wait settled=yes 20000
        screenshot dialog_reinstall
        key Escape
        wait reinstall_dialog=closed 20000
        intent logout
        wait logout_dialog=open 20000
        wait settled=yes 20000
        screenshot dialog_logout
        click-id dialog_stay/logout
        wait logout_dialog=closed 20000
        intent overlay
        wait overlay=on 20000
        wait size=380x520 20000
        wait settled=yes 20000
        screenshot overlay
        dump
        intent cancel
        wait play=idle 20000
        idle 500
        quit
    )",
                                                 log_in_lines("player", "secret-pw")));
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("state: session=player"), std::string::npos) << "still logged in";
    const fs::path dir = EZU_SCREENSHOT_DIR;
    for (const char* name : {"home_shell", "pill_downloading", "sidebar_t0", "sidebar_t05",
                             "sidebar_t1", "dialog_reinstall", "dialog_logout"})
        EXPECT_EQ(png_size(dir / (std::string(name) + ".png")), std::pair(1180, 700)) << name;
    EXPECT_EQ(png_size(dir / "overlay.png"), std::pair(380, 520));
}

// The numbers after each "state: KEY=" line of a run's dumps, in order.
std::vector<uint64_t> dumped(const std::string& output, const std::string& key) {
    std::vector<uint64_t> values;
    const std::string prefix = "state: " + key + "=";
    for (size_t at = output.find(prefix); at != std::string::npos; at = output.find(prefix, at + 1))
        values.push_back(std::stoull(output.substr(at + prefix.size())));
    return values;
}

// An idle home page over a still picture draws nothing: once the page has
// settled (its list in, the log-in's status line gone) the window sleeps
// until something changes. Frames are counted by the window itself, not
// timed; a loaded machine can only draw fewer. The page is waited for until
// it is still (its pictures in), and a quiet second lets the rest land; over
// the next two seconds a few turns for the list's timers are fine, while a
// window that asks for a frame every 16 or 33 ms while nothing changes
// draws 60 to 120.
TEST_F(WindowScript, AnIdleHomePageDrawsNoFrames) {
    service.no_default_video();
    const WindowRun run = run_window(home, display, service.base_url(),
                                     fmt::format(R"(
        wait board=full 20000
        {}
        wait page=home 20000
        wait instances=5 20000
        advance 8000
        wait status_line=none 20000
        wait still=yes 60000
        idle 1000
        dump
        idle 2000
        dump
        quit
    )",
                                                 log_in_lines("player", "secret-pw")));
    ASSERT_EQ(run.code, 0) << run.output;
    const auto drawn = dumped(run.output, "frames_drawn");
    ASSERT_EQ(drawn.size(), 2u) << run.output;
    EXPECT_LE(drawn[1] - drawn[0], 30u) << "frames drawn by an idle home page\n" << run.output;
}

// A minimised window draws nothing while a download runs: for two seconds
// the state update goes on (the download's progress keeps arriving) and
// not one frame is drawn. Frames are counted by the window itself, not
// timed. The window is drawn again once it is shown. The download is
// cancelled before the end, as in the test above, so that the program's
// exit never cuts a transfer short (the sanitizer's leak check would count
// what the cut-off thread's TLS library still held).
TEST_F(ShellWindow, AMinimisedWindowDrawsNoFrameWhileASyncRuns) {
    auto& service = signing;
    publish_slow_pack({{"id", "slow"}, {"name", "Медленный"}});

    // Other tests' windows on a shared server would focus or expose this
    // one, which reads as it being shown again.
    const testing_support::OwnXServer own;
    ASSERT_FALSE(own.display().empty()) << "Xvfb did not start";
    const WindowRun run = run_window(home, own.display(), service.base_url(),
                                     fmt::format(R"(
        wait board=full 20000
        {}
        wait page=home 20000
        intent play
        wait-seen play=загрузка 30000
        click-id title_bar_minimise
        wait minimised=yes 20000
        dump
        idle 2000
        dump
        intent show
        wait drawing=yes 20000
        dump

        intent cancel
        wait play=idle 20000
        idle 500
        quit
    )",
                                                 log_in_lines("player", "secret-pw")));
    ASSERT_EQ(run.code, 0) << run.output;
    const auto drawn = dumped(run.output, "frames_drawn");
    const auto unseen = dumped(run.output, "updates_unseen");
    ASSERT_EQ(drawn.size(), 3u) << run.output;
    ASSERT_EQ(unseen.size(), 3u) << run.output;
    EXPECT_EQ(drawn[1], drawn[0]) << "frames drawn while minimised\n" << run.output;
    EXPECT_GT(unseen[1], unseen[0]) << "the state update went on";
    EXPECT_GT(drawn[2], drawn[1]) << "shown again, it draws";
    EXPECT_NE(run.output.find("state: play=загрузка"), std::string::npos);
}

} // namespace
} // namespace ezu
