// The account page's passing states in the real window against the test
// service, each left as a screenshot for a person to look at: the avatar
// spinner and the role's placeholder bar before anything arrived, wallet
// history and statistics loading, failed and empty, the cape card the page
// shows when the cape state cannot be read, an expired subscription with a
// picture the moderator hid, an active one, the rouble order getting ready,
// and a form saving, failing (with the red notice), succeeding and being
// emptied by a log-out.
#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "image/picture.h"
#include "support/devservice.h"
#include "support/test_files.h"
#include "support/test_home.h"
#include "window_run.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A 64x32 cape picture of one colour.
std::string cape_png() {
    RgbaImage pic;
    pic.width = 64;
    pic.height = 32;
    pic.pixels.resize(size_t(64) * 32 * 4);
    for (size_t i = 0; i < pic.pixels.size(); i += 4) {
        pic.pixels[i] = 40;
        pic.pixels[i + 1] = 90;
        pic.pixels[i + 2] = 200;
        pic.pixels[i + 3] = 255;
    }
    return encode_png(pic).value();
}

class AccountStates : public ::testing::Test {
protected:
    void SetUp() override {
        if (display.empty()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(service.ok());
        ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
        service.set_instances(json::array());
    }

    int64_t now() const {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    static std::pair<int, int> size_of(std::string_view shot) {
        return testing_support::png_size(fs::path(EZU_SCREENSHOT_DIR) /
                                         fmt::format("{}.png", shot));
    }

    const std::string display = testing_support::display_name();
    testing_support::TestHome home;
    testing_support::DevService service;
};

// Every fetch of the page is held at first, so what shows is what a slow
// service leaves on screen; then each answers with a failure once, and the
// retry finds nothing to list.
TEST_F(AccountStates, SectionsLoadingFailedAndEmpty) {
    // An uploaded skin whose picture is still on its way.
    service.control("PUT", "/__skin", {{"username", "player"}, {"uploaded_at", now() - 60}});
    for (const char* path : {"/api/vispa/history", "/api/account/stats", "/api/cape/me"})
        service.fault({{"path", path}, {"method", "GET"}, {"status", 503}, {"times", 1}});

    const auto result = testing_support::run_window(
        home, display, service.base_url(),
        fmt::format(R"(
        wait board=full 20000
        hold-job ezu-picture
        hold-job ezu-profile-me
        hold-job ezu-profile-history
        hold-job ezu-profile-stats
        {login}
        wait page=home 20000
        click-id sidebar_nav_btn/profile
        wait page=profile 20000
        # the skin's version known, its picture held: the avatar's spinner
        wait look_skin=loading 20000
        wait settled=yes 20000
        screenshot profile_loading
        click-id profile_tab_btn/wallet
        wait profile_tab=wallet 20000
        wait settled=yes 20000
        screenshot wallet_history_loading
        click-id profile_tab_btn/stats
        wait profile_tab=stats 20000
        wait settled=yes 20000
        screenshot stats_loading
        release-job ezu-profile-me
        release-job ezu-profile-history
        release-job ezu-profile-stats
        wait account_stats=failed 20000
        wait settled=yes 20000
        screenshot stats_failed
        click-id profile_ghost_hover/retry_stats
        wait account_stats=fetched 20000
        wait settled=yes 20000
        screenshot stats_empty
        click-id profile_tab_btn/wallet
        wait account_history=failed 20000
        wait profile_tab=wallet 20000
        wait settled=yes 20000
        screenshot wallet_history_failed
        click-id profile_ghost_hover/retry_history
        wait account_history=0 20000
        wait settled=yes 20000
        screenshot wallet_history_empty
        click-id profile_tab_btn/skins
        wait cape_loaded=yes 20000
        wait cape_busy=no 20000
        wait profile_tab=skins 20000
        wait settled=yes 20000
        screenshot cape_unavailable
        quit
)",
                    fmt::arg("login", testing_support::log_in_lines("player", "secret-pw"))),
        "account_states_sections");
    ASSERT_EQ(result.code, 0) << result.output;
    for (std::string_view shot :
         {"profile_loading", "wallet_history_loading", "stats_loading", "stats_failed",
          "stats_empty", "wallet_history_failed", "wallet_history_empty", "cape_unavailable"})
        EXPECT_EQ(size_of(shot), std::pair(1180, 700)) << shot;
    // Each failed section asked again once its retry was pressed.
    EXPECT_EQ(service.requests("GET", "/api/account/stats").size(), 2u);
    EXPECT_EQ(service.requests("GET", "/api/vispa/history").size(), 2u);
}

// The cape's states as the service reports them: unreadable at first (the
// card offers a retry), then expired with the picture hidden by a
// moderator, active once bought with vispa, shown again after a new
// picture, and a rouble order getting ready.
TEST_F(AccountStates, CapeSubscriptionAndPictureStates) {
    service.control("PUT", "/__cape",
                    {{"username", "player"},
                     {"has_cape", true},
                     {"width", 64},
                     {"height", 32},
                     {"uploaded_at", now() - 3 * 86400},
                     {"moderation", "blocked"},
                     {"blocked_reason", "надпись на плаще"},
                     {"expires_at", now() - 2 * 86400}});
    service.control(
        "POST", "/__wallet/book",
        {{"username", "player"}, {"delta", 500}, {"reason", "topup"}, {"ref_text", ""}});
    service.fault({{"path", "/api/cape/me"}, {"method", "GET"}, {"status", 503}, {"times", 1}});
    const fs::path cape = home.root() / "cape.png";
    testing_support::write_file(cape, cape_png());

    const auto result = testing_support::run_window(
        home, display, service.base_url(),
        fmt::format(R"(
        wait board=full 20000
        {login}
        wait page=home 20000
        click-id sidebar_nav_btn/profile
        click-id profile_tab_btn/skins
        wait cape_loaded=yes 20000
        wait cape_busy=no 20000
        wait settled=yes 20000
        click-id profile_ghost_hover/cape_retry
        wait cape=yes 20000
        wait cape_busy=no 20000
        hover-id profile_scroll/skins
        wheel -40
        wait settled=yes 20000
        screenshot cape_expired_blocked
        click-id profile_ghost_hover/cape_buy_vispa
        wait cape_status=Подписка 20000
        wait cape_busy=no 20000
        wait settled=yes 20000
        pick {cape}
        click-id profile_primary_hover/cape_upload
        wait cape_status=Плащ 20000
        wait cape_busy=no 20000
        wait look_cape=taken 20000
        hover-id profile_scroll/skins
        wheel -40
        wait settled=yes 20000
        screenshot cape_active
        hold-job ezu-cape-rub
        click-id profile_primary_hover/cape_buy_rub
        wait cape_busy=yes 20000
        wait settled=yes 20000
        screenshot cape_order_preparing
        quit
)",
                    fmt::arg("login", testing_support::log_in_lines("player", "secret-pw")),
                    fmt::arg("cape", cape.string())),
        "account_states_cape");
    ASSERT_EQ(result.code, 0) << result.output;
    for (std::string_view shot : {"cape_expired_blocked", "cape_active", "cape_order_preparing"})
        EXPECT_EQ(size_of(shot), std::pair(1180, 700)) << shot;
    // One renewal paid in vispa; the rouble order was held until the window
    // closed (a held job let go at the end may still send its request).
    size_t vispa_renewals = 0;
    for (const json& e : service.requests("POST", "/api/cape/subscribe"))
        vispa_renewals += e.value("body", "").find("\"vispa\"") != std::string::npos ? 1 : 0;
    EXPECT_EQ(vispa_renewals, 1u);
    EXPECT_EQ(service.requests("POST", "/api/cape/upload").size(), 1u);
}

// The password form while its answer is on the way, after the service
// refused the current password (the line under the form and the red
// notice), and after the change went through; what is typed then goes with
// the log-out.
TEST_F(AccountStates, APasswordFormSavingRefusedSavedAndForgottenAtLogOut) {
    const auto result = testing_support::run_window(
        home, display, service.base_url(),
        fmt::format(R"(
        wait board=full 20000
        {login}
        wait page=home 20000
        click-id sidebar_nav_btn/profile
        click-id profile_tab_btn/security
        wait account_sessions>=1 20000
        focus-id profile_password_current
        text wrong-pw
        focus-id profile_password_new
        text new-secret-pw
        focus-id profile_password_repeat
        text new-secret-pw
        hold-job ezu-profile-pw
        click-id profile_primary_hover/password_save
        wait password_saving=yes 20000
        wait settled=yes 20000
        screenshot form_saving
        release-job ezu-profile-pw
        wait profile_notice=Не 20000
        wait settled=yes 20000
        screenshot form_refused
        focus-id profile_password_current
        key End
        key Backspace
        key Backspace
        key Backspace
        key Backspace
        key Backspace
        key Backspace
        key Backspace
        key Backspace
        text secret-pw
        click-id profile_primary_hover/password_save
        wait profile_notice=Пароль 20000
        wait settled=yes 20000
        screenshot form_saved
        focus-id profile_email_input
        text left@mail.example
        wait profile_forms=typed 20000
        intent logout
        wait logout_dialog=open 20000
        click-id dialog_act/logout
        wait page=login 20000
        wait profile_forms=empty 20000
        quit
)",
                    fmt::arg("login", testing_support::log_in_lines("player", "secret-pw"))),
        "account_states_forms");
    ASSERT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(result.output.find("new-secret-pw"), std::string::npos) << "no password is shown";
    for (std::string_view shot : {"form_saving", "form_refused", "form_saved"})
        EXPECT_EQ(size_of(shot), std::pair(1180, 700)) << shot;
    const auto changes = service.requests("POST", "/api/account/password");
    ASSERT_EQ(changes.size(), 2u);
}

} // namespace
} // namespace ezu
